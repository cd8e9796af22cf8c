#!/usr/bin/env bash
# Builds everything and runs every test: the core, the tools, the desktop app under Xvfb
# with a session bus, and the page. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# Every fuzz target on its seeds and what it finds in about 30 seconds, side by side; a crash
# fails the run (after the tests, so that the output still ends with ctest's summary).
# QUOR_FUZZ_SECONDS=0 leaves them out.
fuzz_status=0
if [ "${QUOR_FUZZ_SECONDS:-30}" != 0 ]; then
  scripts/fuzz.sh --all "${QUOR_FUZZ_SECONDS:-30}" || fuzz_status=$?
fi

# The desktop tests get a private X server and session bus; the network is loopback only.
status=0
scripts/ctest-desktop.sh -j"${QUOR_JOBS:-$(nproc)}" || status=$?
[ "$status" -ne 0 ] || status=$fuzz_status
exit "$status"
