#!/bin/sh
# Starts the developer server over HTTPS on a free loopback port with the build's signed demo
# data, and prints the environment that runs the Hub in remote mode against it. The server
# runs until Ctrl+C; its certificate lives in a temporary folder removed on the way out.
#
#   tools/devserver/remote-hub.sh [--build DIR] [--port N] [--data DIR]
set -eu

repo=$(cd "$(dirname "$0")/../.." && pwd)
build="$repo/build"
port=0
data=""

usage() {
  echo "usage: $0 [--build DIR] [--port N] [--data DIR]" >&2
  echo "  --build DIR  the build tree (default: $repo/build)" >&2
  echo "  --port N     port on 127.0.0.1 (default: a free one)" >&2
  echo "  --data DIR   accounts file (default: the server's own, ~/.local/share/QuorDSP Dev Server)" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --build) build=$2 ;;
    --port) port=$2 ;;
    --data) data=$2 ;;
    *) usage ;;
  esac
  shift 2
done

build=$(cd "$build" 2>/dev/null && pwd) || { echo "$0: no build tree at $build" >&2; exit 1; }
server="$build/bin/quor-devserver"
signed="$build/devserver"
for f in "$server" "$signed/dev/hub.json" "$signed/dev-key.pub"; do
  if [ ! -e "$f" ]; then
    echo "$0: $f is missing; build first: cmake --build $build --target quor-devserver quor_devserver_data" >&2
    exit 1
  fi
done
command -v openssl >/dev/null || { echo "$0: openssl is needed for the test certificate" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-remote-hub.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# Every way out goes through cleanup, so the server never outlives the script: a signal
# without a trap of its own would end the shell without running the EXIT trap.
traps() {
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 141' PIPE
  trap 'exit 143' TERM
}
traps

# A certificate for "localhost" that only this run's Hub trusts (through QUOR_CA_BUNDLE).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
  -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" ||
  { cat "$work/openssl.log" >&2; exit 1; }

set -- --port "$port" --dev "$signed/dev" --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
[ -z "$data" ] || set -- "$@" --data "$data"
# The file is there before anything reads it: the background job opens it in its own time.
: >"$work/server.out"
# A signal caught by the shell's traps while the job is on its way to becoming the server
# would be lost with them, and the server would run on; without the traps it ends the job.
trap - HUP INT PIPE TERM
"$server" "$@" >"$work/server.out" &
pid=$!
traps

# The server's first line names its address. A busy machine may take a while to get there.
origin=""
tries=0
while [ -z "$origin" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    pid=""
    echo "$0: the developer server did not start" >&2
    exit 1
  fi
  origin=$(sed -n 's/^listening on //p' "$work/server.out")
  if [ -z "$origin" ]; then
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "$0: the developer server did not answer" >&2; exit 1; }
    sleep 0.1
  fi
done

# The server's demo password: the environment's, else the build's setting.
demo_password=${QUOR_DEMO_PASSWORD:-$(sed -n 's/^QUOR_DEMO_PASSWORD:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)}

cat <<EOF
# QuorDSP developer server on $origin (Ctrl+C stops it).
# Paste these lines into another shell, then start the Hub there, e.g. $build/bin/quordsp-hub
export QUOR_API=$origin
export QUOR_SITE=$origin
export QUOR_DOMAIN=localhost
export QUOR_SIGNING_KEY=$(cat "$signed/dev-key.pub")
export QUOR_CA_BUNDLE=$work/cert.pem
# To let the self-update install into a scratch folder instead of /opt/quordsp-hub, without pkexec:
# export QUOR_PREFIX=$work/prefix QUOR_ELEVATE=
# Demo accounts: demo@quordsp.com and demo+2fa@quordsp.com (two-step code 730914), password $demo_password.
EOF

wait "$pid"
