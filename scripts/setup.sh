#!/usr/bin/env bash
# Installs what the Hub's build and tests need on Debian 12. Idempotent: apt-get runs only
# when a package is missing, npm only when the page tests' modules are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/packages.txt)
missing=()
for p in "${wanted[@]}"; do
  # A Node.js from elsewhere (with its own npm) serves as well as Debian's, which would conflict.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Also when a module the lock file names is missing (one added since the last install).
for dir in tests/page; do
  [ -f "$dir/package.json" ] || continue
  if ! (cd "$dir" && node -e '
      const fs = require("fs");
      const deps = Object.keys(require("./package.json").devDependencies || {});
      process.exit(deps.every((d) => fs.existsSync("node_modules/" + d + "/package.json")) ? 0 : 1);'); then
    (cd "$dir" && npm install --no-audit --no-fund --loglevel=error)
  fi
done
