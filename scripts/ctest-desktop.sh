#!/usr/bin/env bash
# Runs ctest on the built suite under a private X server and a session bus (each keychain test
# starts its own bus and keyring), with the network reachable on loopback only. Arguments go
# to ctest: scripts/test.sh passes -j; repeated runs that look for tests failing only now and
# then pass, say, --repeat until-fail:20 -j"$(nproc)", also under `taskset -c 0,1` with -j2.
set -euo pipefail
cd "$(dirname "$0")/.."

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY="$display"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

export NO_PROXY="*" no_proxy="*"
dbus-run-session -- ctest --test-dir build --output-on-failure --no-label-summary --timeout 600 "$@"
