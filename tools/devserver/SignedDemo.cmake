# The developer server's signed demo data, run with cmake -P:
#   OUT/dev-key.pem, OUT/dev-key.pub   a developer key pair, made once and then kept
#   OUT/dev/                           signed demo archives and their catalog.json, the signed
#                                      Hub package and its hub.json (written last)
# The private key stays outside dev/, which the server hands out.
#
# Variables: SIGN (quor-sign), DEMO (quor-demo), HELPER (quordsp-hub-install), HUB (the Hub's
# executable, empty when the desktop application is not built), SOURCE (source tree), OUT.
cmake_minimum_required(VERSION 3.25)

foreach(v SIGN DEMO HELPER SOURCE OUT)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "SignedDemo.cmake needs -D${v}=…")
  endif()
endforeach()

set(key ${OUT}/dev-key.pem)
set(dev ${OUT}/dev)
file(MAKE_DIRECTORY ${OUT} ${dev})

# A new key would leave every earlier signature and every exported QUOR_SIGNING_KEY stale.
if(EXISTS ${key})
  execute_process(COMMAND ${SIGN} pubkey ${key} OUTPUT_VARIABLE public COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND ${SIGN} keygen ${key} OUTPUT_VARIABLE public COMMAND_ERROR_IS_FATAL ANY)
endif()
string(STRIP "${public}" public)
file(WRITE ${OUT}/dev-key.pub "${public}\n")

execute_process(COMMAND ${DEMO} build --catalog ${SOURCE}/dev/catalog.json --out ${dev} --sign ${key}
  COMMAND_ERROR_IS_FATAL ANY)

# The Hub package: a gzip tar of an install tree, as the install helper unpacks it.
file(READ ${SOURCE}/dev/hub.json record)
string(JSON version GET "${record}" version)
set(package QuorDSP-Hub-${version}.pkg)
set(stage ${OUT}/hub-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/bin ${stage}/libexec/quordsp-hub ${stage}/share/quordsp-hub)
if(HUB)
  file(COPY_FILE ${HUB} ${stage}/bin/quordsp-hub)
else()
  file(WRITE ${stage}/bin/quordsp-hub "#!/bin/sh\necho \"QuorDSP Hub ${version} (developer package)\"\n")
endif()
file(CHMOD ${stage}/bin/quordsp-hub PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY ${HELPER} DESTINATION ${stage}/libexec/quordsp-hub)
file(COPY ${SOURCE}/ui DESTINATION ${stage}/share/quordsp-hub)

file(REMOVE ${dev}/${package})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${dev}/${package} --format=pax --mtime=2026-01-01 --
    bin libexec share
  WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${SIGN} package ${key} ${dev}/${package} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# A bare package name, which the server offers at its own address.
file(SHA256 ${dev}/${package} sha256)
file(SIZE ${dev}/${package} size)
string(JSON record SET "${record}" pkg url "\"${package}\"")
string(JSON record SET "${record}" pkg sha256 "\"${sha256}\"")
string(JSON record SET "${record}" pkg size "${size}")
file(WRITE ${dev}/hub.json "${record}\n")
