#!/usr/bin/env bash
# Frames drawn per second while the veil changes in the real Hub, beside its frame clock's rate.
# The Hub runs in local mode under a private Xvfb with openbox and xcompmgr, its window at its
# default 1040 × 680 points; the page asks "veil" "pic", "in", "out", "end" several times (through
# WebKitWebDriver) and the Hub, started with QUOR_FX_STATS, reports every blur change: the
# frames it drew, the frame clock's own frames and refresh rate, and the time a frame's effects
# took to draw. Once at GDK_SCALE=1 and once at 2. Prints one line per scale.
#
#   bench/veil-fps.sh [BUILD_DIR]   (default build/, as scripts/build.sh makes it)
#   QUOR_VEIL_ROUNDS=N              veil rounds per scale (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/xvfb.sh
build=$(realpath "${1:-build}")
rounds=${QUOR_VEIL_ROUNDS:-6}
hub=$build/bin/quordsp-hub
[ -x "$hub" ] || {
  echo "no $hub: build first (scripts/build.sh)" >&2
  exit 1
}

# One scale, inside a session bus of its own: the desktop's managers, the driver, the rounds.
inner() {
  local scale=$1 work=$2 port=$3
  openbox >/dev/null 2>&1 &
  local wm=$!
  xcompmgr >/dev/null 2>&1 &
  local comp=$!
  WebKitWebDriver --port="$port" >/dev/null 2>&1 &
  local driver=$!
  trap 'kill $driver $comp $wm 2>/dev/null || true' RETURN
  local url=http://127.0.0.1:$port
  for _ in $(seq 1 100); do curl -sf "$url/status" >/dev/null && break; sleep 0.1; done
  local caps session
  caps='{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"'$hub'","args":["--automation"]}}}}'
  session=$(curl -sf -X POST -H 'Content-Type: application/json' -d "$caps" "$url/session" |
    sed -n 's/.*"sessionId" *: *"\([^"]*\)".*/\1/p')
  [ -n "$session" ] || {
    echo "no WebDriver session" >&2
    return 1
  }
  # run SCRIPT: the script's value, as JSON text.
  run() {
    curl -sf -X POST -H 'Content-Type: application/json' \
      -d "{\"script\": \"$1\", \"args\": []}" "$url/session/$session/execute/sync"
  }
  until run "return document.readyState === 'complete' && typeof window.__hubEmit === 'function'" |
    grep -q '"value" *: *true'; do sleep 0.2; done
  run "return window.webkit.messageHandlers.hub.postMessage({fn: 'ready', args: []})" >/dev/null
  until run "return document.getElementById('app').classList.contains('shown')" | grep -q '"value" *: *true'; do
    sleep 0.2
  done
  sleep 1
  veil() { run "return window.webkit.messageHandlers.hub.postMessage({fn: 'veil', args: ['$1']})"; }
  for _ in $(seq 1 "$rounds"); do
    veil pic >/dev/null
    veil in >/dev/null
    sleep 0.8 # "in" answers at once; its change lasts 0.6 s
    veil out >/dev/null
    veil end >/dev/null
    sleep 0.4
  done
  curl -sf -X DELETE "$url/session/$session" >/dev/null || true
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-veil-XXXXXX")
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export NO_PROXY="*" no_proxy="*" QUOR_API=local QUOR_SITE=http://127.0.0.1:9

for scale in 1 2; do
  start_xvfb "$((1600 * scale))x$((1000 * scale))"
  rm -rf "$work/home"
  mkdir -p "$work/home"
  stats=$work/stats-$scale.txt
  port=$((20000 + RANDOM % 20000))
  export GDK_SCALE=$scale QUOR_FX_STATS=$stats HOME=$work/home \
    XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
  export -f inner
  export hub rounds
  dbus-run-session -- bash -c "inner $scale $work $port" || echo "scale $scale: the run failed" >&2
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  [ -s "$stats" ] || {
    echo "scale $scale: no figures (the Hub reported no veil change)"
    continue
  }
  # The veil's changes only, not the entrance: the median and range of the drawn rate, the
  # means of the rest.
  changes=$(grep -E '^quor-fx veil-(in|out) ' "$stats" | sed 's/[a-z_-]*=//g')
  median=$(echo "$changes" | awk '{ print $5 }' | sort -g | awk '{ v[NR] = $1 }
    END { printf "%.1f (median of %d changes, %.1f to %.1f)", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, NR, v[1], v[NR] }')
  echo "$changes" | awk -v scale="$scale" -v median="$median" '{ clock += $7; hz += $8; ms += $9 }
    END { printf "veil at GDK_SCALE=%d: %s frames drawn per second; frame clock %.1f frames per second " \
      "(refresh %.0f Hz); %.2f ms to draw the effects of a frame\n", scale, median, clock / NR, hz / NR, ms / NR }'
done
