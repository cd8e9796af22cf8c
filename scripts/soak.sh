#!/usr/bin/env bash
# Runs the built suite again and again under a private X server and session bus, as
# scripts/test.sh does, to find tests that fail only now and then. Arguments go to ctest,
# e.g. scripts/soak.sh --repeat until-fail:20 -j15, or under `taskset -c 0,1` with -j2.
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
