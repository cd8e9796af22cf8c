#!/usr/bin/env bash
# Runs ctest on the built suite under a private X server and a session bus (each keychain test
# starts its own bus and keyring), with the network reachable on loopback only. Arguments go
# to ctest: scripts/test.sh passes -j; repeated runs that look for tests failing only now and
# then pass, say, --repeat until-fail:20 -j"$(nproc)", also under `taskset -c 0,1` with -j2.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/xvfb.sh
start_xvfb 1920x1200
trap 'kill $xvfb 2>/dev/null || true' EXIT

export NO_PROXY="*" no_proxy="*"
dbus-run-session -- ctest --test-dir build --output-on-failure --no-label-summary --timeout 600 "$@"
