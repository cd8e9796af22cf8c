#!/usr/bin/env bash
# Builds the Hub and starts it in local mode: a mock server inside the process answers every
# account call from files, with a demo account and catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
export QUOR_API=local
hub=build/bin/quorhub
"$hub" signin demo@quordsp.com hub-demo-2026 >/dev/null 2>&1 ||
  "$hub" signup "Demo User" demo@quordsp.com hub-demo-2026
exec "$hub" library
