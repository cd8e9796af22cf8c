# Copies the folder FROM into TO, skipping files whose copy has the source's time already.
file(COPY ${FROM} DESTINATION ${TO})
