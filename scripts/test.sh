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

# A private X server for the desktop tests; each keychain test starts its own bus and keyring.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY="$display"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# Tests that need the network must only ever reach loopback.
export NO_PROXY="*" no_proxy="*"
status=0
dbus-run-session -- ctest --test-dir build --output-on-failure --no-label-summary -j"${QUOR_JOBS:-$(nproc)}" --timeout 600 ||
  status=$?
[ "$status" -ne 0 ] || status=$fuzz_status
exit "$status"
