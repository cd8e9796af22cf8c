#!/usr/bin/env bash
# Builds the Hub in release mode (build-release/) and measures it beside a reference for each
# row, in the same run and on the same input, best of several runs each. Prints one Markdown
# table and writes it, with the machine's core count and the date, to docs/performance.md.
# Needs the README's set-up; starts its own X server and session buses. About 10 minutes.
#
#   QUOR_JOBS=N       parallel build jobs (default: all cores)
#   QUOR_BENCH_RUNS=N runs of each start-up measurement (default 7; memory takes 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${QUOR_JOBS:-$(nproc)}
runs=${QUOR_BENCH_RUNS:-7}
build=$root/build-release
bench=$build/bench

echo "Building in release mode…" >&2
buildLog=$(mktemp "${TMPDIR:-/tmp}/quor-bench-build-XXXXXX")
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_TESTS=OFF &&
  cmake --build "$build" -j"$jobs"; } >"$buildLog" 2>&1; then
  cat "$buildLog" >&2
  rm -f "$buildLog"
  exit 1
fi
rm -f "$buildLog"

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-bench-XXXXXX")
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Benchmarks reach loopback only.
export NO_PROXY="*" no_proxy="*"

# ——— helpers ————————————————————————————————————————————————————————————————

# runs JSON: one line per run of a Google Benchmark JSON report: name, real time in
# milliseconds, and the peak_RSS_MiB counter when the run has one.
runs() {
  awk '
    /"name":/ { n = $0; sub(/^[^:]*: *"/, "", n); sub(/",?$/, "", n); t = ""; u = ""; pk = "" }
    /"real_time":/ { t = $2; sub(/,$/, "", t) }
    /"time_unit":/ { u = $2; gsub(/[",]/, "", u) }
    /"peak_RSS_MiB":/ { pk = $2; sub(/,$/, "", pk) }
    /^ *}/ && n != "" {
      t += 0
      if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3
      print n, t, pk
      n = ""
    }' "$1"
}

# best JSON NAME: a row's best run in milliseconds: its "_min" aggregate, or else the lowest
# of its repetitions.
best() {
  runs "$1" | awk -v name="$2" '
    index($1, name) != 1 || $1 ~ /_(mean|median|stddev|cv)$/ { next }
    $1 ~ /_min$/ { fromMin = $2; next }
    low == "" || $2 < low { low = $2 }
    END { if (fromMin != "") print fromMin; else if (low != "") print low }'
}

# peak JSON NAME: the peak_RSS_MiB counter of a run, rounded to a tenth.
peak() {
  runs "$1" | awk -v name="$2" '$1 == name { printf "%.1f", $3; exit }'
}

minimum() { sort -g | head -1; }

rows=()
# row LABEL HUB REF UNIT GOAL: one line of the table; a figure of "" means it was not measured.
row() {
  local label=$1 hub=$2 ref=$3 unit=$4 goal=$5 ratio verdict
  if [ -z "$hub" ] || [ -z "$ref" ]; then
    rows+=("| $label | ${hub:-not measured} | ${ref:-not measured} | – | ≤ ${goal}× | – |")
    return
  fi
  ratio=$(awk -v a="$hub" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "met" : "missed") }')
  rows+=("| $label | $(printf '%.1f' "$hub") $unit | $(printf '%.1f' "$ref") $unit | ${ratio}× | ≤ ${goal}× | $verdict |")
}

# ——— the desktop rows: start-up, memory, bridge ————————————————————————————————

. scripts/xvfb.sh
start_xvfb 1920x1200

# The Hub as installed, with a catalogue of 50 products in its demo data; local mode, and a
# website that answers nothing at once, so no row waits for the network.
hubPrefix=$work/hub
mkdir -p "$hubPrefix/bin" "$hubPrefix/share/quordsp-hub/dev"
cp "$build/bin/quordsp-hub" "$build/bin/quorhub" "$hubPrefix/bin/"
ln -s "$build/share/quordsp-hub/ui" "$hubPrefix/share/quordsp-hub/ui"
ln -s "$build/share/icons" "$hubPrefix/share/icons"
cp "$build/share/quordsp-hub/dev/hub.json" "$hubPrefix/share/quordsp-hub/dev/"
{
  echo "["
  for i in $(seq 1 50); do
    [ "$i" -gt 1 ] && echo ","
    printf '{"id": "bench%d", "name": "Bench %d", "sub": "Plug-in number %d", "price": "$%d", ' "$i" "$i" "$i" $((20 + i))
    printf '"bundleId": "com.quordsp.bench%d", "version": "1.%d.0", "formats": {' "$i" "$i"
    printf '"au": {"url": "quor-bench%d-au.zip", "sha256": "", "size": 0}, ' "$i"
    printf '"vst3": {"url": "quor-bench%d-vst3.zip", "sha256": "", "size": 0}}}' "$i"
  done
  echo "]"
} >"$hubPrefix/share/quordsp-hub/dev/catalog.json"
export QUOR_API=local QUOR_SITE=http://127.0.0.1:9

cat >"$work/mini.html" <<'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Minimal</title></head>
<body style="background:#e8e8e8;font-family:sans-serif"><h1>A small local page</h1></body></html>
EOF
miniUrl="file://$work/mini.html"

# The caches a desktop keeps between starts (shaders, GStreamer's registry, fonts) stay; the
# Hub's data and settings are new for every start.
export XDG_CACHE_HOME=$work/cache
fresh() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
}

# probe [--settle S] -- PROGRAM…: one start, in a session bus of its own.
probe() {
  dbus-run-session -- "$bench/LaunchProbe" "$@" 2>/dev/null
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

echo "Start-up…" >&2
fresh
probe -- "$hubPrefix/bin/quordsp-hub" >/dev/null || true  # warms the caches for both
probe -- "$bench/MiniWebView" "$miniUrl" >/dev/null || true
hubStarts=() miniStarts=()
for _ in $(seq 1 "$runs"); do
  fresh
  hubStarts+=("$(probe -- "$hubPrefix/bin/quordsp-hub" | field paint_ms)")
  fresh
  miniStarts+=("$(probe -- "$bench/MiniWebView" "$miniUrl" | field paint_ms)")
done
row "Launch to the first drawn window (fresh data folder)" \
  "$(printf '%s\n' "${hubStarts[@]}" | grep . | minimum)" \
  "$(printf '%s\n' "${miniStarts[@]}" | grep . | minimum)" ms 1.1

echo "Memory…" >&2
signIn() {
  printf '%s\n' "bench-password-1" | "$hubPrefix/bin/quorhub" signup "Bench User" "bench@example.com" >/dev/null 2>&1
}
hubRss=() miniRss=()
for _ in 1 2 3; do
  fresh
  signIn
  hubRss+=("$(probe --settle 10 -- "$hubPrefix/bin/quordsp-hub" | field rss_kib)")
  fresh
  miniRss+=("$(probe --settle 10 -- "$bench/MiniWebView" "$miniUrl" | field rss_kib)")
done
toMiB() { awk '{ printf "%.1f\n", $1 / 1024 }'; }
row "Resident memory, all processes, 10 s after the first paint, 50 products" \
  "$(printf '%s\n' "${hubRss[@]}" | grep . | minimum | toMiB)" \
  "$(printf '%s\n' "${miniRss[@]}" | grep . | minimum | toMiB)" MiB 1.1

echo "Bridge round trips…" >&2
fresh
bridgeLine=$(dbus-run-session -- "$bench/BridgePageBench" 5 2>/dev/null || true)
row "Bridge round trip from the page (settings, 1,000 calls)" \
  "$(echo "$bridgeLine" | field hub_ms)" "$(echo "$bridgeLine" | field ref_ms)" ms 1.5

kill "$xvfb" 2>/dev/null || true
xvfb=""
unset DISPLAY

# ——— downloads and installs ————————————————————————————————————————————————————

echo "Downloads and installs (a few minutes)…" >&2
"$bench/InstallBench" --benchmark_format=json >"$work/install.json" 2>/dev/null
i=$work/install.json
row "Download + SHA-256 of 1 GiB over loopback" \
  "$(best "$i" BM_FetchAndHash_1GiB)" "$(best "$i" BM_CurlTeeSha256sum_1GiB)" ms 1.0
row "Install of a 200 MB plug-in archive, local mode" \
  "$(best "$i" BM_Install_200MB)" "$(best "$i" BM_Sha256sumBsdtarCpA_200MB)" ms 0.5
row "Remote install over loopback HTTPS, signature checked" \
  "$(best "$i" BM_RemoteInstall_200MB)" "$(best "$i" BM_CurlSha256sumBsdtarCpA_200MB)" ms 0.8

# ——— scan, library, blur ———————————————————————————————————————————————————————

echo "Scan and library…" >&2
"$bench/ScanBench" --benchmark_format=json >"$work/scan.json" 2>/dev/null
row "Scan of 2,000 installed bundles (half binary plists)" \
  "$(best "$work/scan.json" BM_ScanInstalled)" "$(best "$work/scan.json" BM_CatInfoPlists)" ms 0.8

fresh
"$bench/BridgeBench" --benchmark_format=json --benchmark_filter='AssembleLibrary|ParseAndDump' \
  >"$work/library.json" 2>/dev/null
row "Library assembly of 500 products" \
  "$(best "$work/library.json" BM_AssembleLibrary)" "$(best "$work/library.json" BM_ParseAndDumpCatalogue)" ms 2

if [ -x "$bench/BlurBench" ]; then
  "$bench/BlurBench" --benchmark_format=json --benchmark_filter='BlurLevels|FullSizeBoxBlur' \
    --benchmark_repetitions=5 >"$work/blur.json" 2>/dev/null || true
  row "Blur.levels for a 2080 × 1360 snapshot" \
    "$(best "$work/blur.json" BM_BlurLevels)" "$(best "$work/blur.json" BM_FullSizeBoxBlur)" ms 0.1
else
  rows+=("| Blur.levels for a 2080 × 1360 snapshot | not built yet | not built yet | – | ≤ 0.1× | – |")
fi

# ——— the veil's frame rate in the app —————————————————————————————————————————————

echo "Veil frames…" >&2
veilLines=$(bench/veil-fps.sh "$build" 2>/dev/null | grep '^veil at' || true)

# ——— peak memory against archive size ————————————————————————————————————————————

peaks=(
  "| Download of 64 MiB | $(peak "$i" BM_PeakMemory_Fetch/64/iterations:1/real_time) MiB |"
  "| Download of 256 MiB | $(peak "$i" BM_PeakMemory_Fetch/256/iterations:1/real_time) MiB |"
  "| Download of 1 GiB | $(peak "$i" BM_PeakMemory_Fetch/1024/iterations:1/real_time) MiB |"
  "| Install of a 64 MiB archive | $(peak "$i" BM_PeakMemory_Install/0/iterations:1/real_time) MiB |"
  "| Install of a 1 GiB archive | $(peak "$i" BM_PeakMemory_Install/1/iterations:1/real_time) MiB |"
)

# ——— the report ————————————————————————————————————————————————————————————————

report=$work/performance.md
{
  echo "# Performance"
  echo
  echo "Produced by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores" \
    "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)), release build."
  echo "Each figure is the best of several runs; the reference runs in the same script on the"
  echo "same input. Ratio = Hub ÷ reference, lower is better."
  echo
  echo "| Row | Hub | Reference | Ratio | Goal | |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "References: a minimal WebKitGTK 4.1 window (bench/MiniWebView) showing a small local page,"
  echo "started and watched the same way (bench/LaunchProbe: until the middle of the screen shows"
  echo "drawn pixels; memory is the resident set of the program and every process it started);"
  echo "a bare WebKitGTK reply handler answering the same JSON; \`curl -s URL | tee FILE | sha256sum\`;"
  echo "\`sha256sum\` + \`bsdtar -x\` + \`cp -a\` (with \`curl\` first for the remote install);"
  echo "\`cat\` of the 2,000 Info.plist files; one nlohmann parse and dump of the 500-product catalogue."
  echo
  echo "Peak resident memory of a fresh process against archive size:"
  echo
  echo "| Work | Peak RSS |"
  echo "|---|---|"
  printf '%s\n' "${peaks[@]}"
  echo
  echo "Frames drawn while the veil changes in the app (bench/veil-fps.sh: Xvfb, openbox, xcompmgr,"
  echo "no GPU), beside the frame clock's own rate:"
  echo
  if [ -n "$veilLines" ]; then echo "$veilLines" | sed 's/^/- /'; else echo "- not measured"; fi
  if [ -f bench/notes.md ]; then
    echo
    cat bench/notes.md
  fi
} >"$report"
mkdir -p docs
cp "$report" docs/performance.md
cat "$report"
