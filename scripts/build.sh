#!/usr/bin/env bash
# Configures and builds into build/ (every executable in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUOR_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_WERROR=ON "$@" >/dev/null
cmake --build build -j"$jobs"
