#!/usr/bin/env bash
# Builds the Hub and starts the desktop app in local mode: a mock server inside the process
# answers every account call from files, with a demo account (signed in) and catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
export QUOR_API=local
cli=build/bin/quorhub
# The demo account of the local mock, from the build's settings, which the Hub's sign-in screen
# offers as well; the password goes through standard input, not argv, so the command line's
# prompt for it is not shown; only a failure's reason is.
demo_email="${QUOR_DEMO_EMAIL:-$(sed -n 's/^QUOR_DEMO_EMAIL:STRING=//p' build/CMakeCache.txt)}"
demo_password="${QUOR_DEMO_PASSWORD:-$(sed -n 's/^QUOR_DEMO_PASSWORD:STRING=//p' build/CMakeCache.txt)}"
demo() {
  local said
  if said=$(printf '%s\n' "$demo_password" | "$cli" "$@" 2>&1 >/dev/null); then return 0; fi
  printf '%s\n' "${said#Password: }" >&2
  return 1
}
demo signin "$demo_email" 2>/dev/null || demo signup "Demo User" "$demo_email"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop session here (DISPLAY is not set), so this is the demo library on the command line:"
  exec "$cli" library
fi
exec build/bin/quordsp-hub "$@"
