#!/usr/bin/env bash
# Builds the Hub and starts the desktop app in local mode: a mock server inside the process
# answers every account call from files, with a demo account (signed in) and catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
export QUOR_API=local
cli=build/bin/quorhub
# The demo account of the local mock; the password goes through standard input, not argv.
demo_email="${QUOR_DEMO_EMAIL:-demo@quordsp.com}"
demo_password="${QUOR_DEMO_PASSWORD:-hub-demo-2026}"
printf '%s\n' "$demo_password" | "$cli" signin "$demo_email" >/dev/null 2>&1 ||
  printf '%s\n' "$demo_password" | "$cli" signup "Demo User" "$demo_email"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop session here (DISPLAY is not set), so this is the demo library on the command line:"
  exec "$cli" library
fi
exec build/bin/quordsp-hub "$@"
