#!/usr/bin/env bash
# Runs the libFuzzer targets (clang-14, AddressSanitizer and UBSan; built in build-fuzz/):
#   scripts/fuzz.sh TARGET [SECONDS]   one target, 60 seconds unless told, its output shown
#   scripts/fuzz.sh --all SECONDS      every target side by side, one line each (what CI runs)
#   scripts/fuzz.sh --list             the targets
# Each starts from its seeds in fuzz/corpus/TARGET (left as they are); what it adds goes to
# build-fuzz/corpus/TARGET, a crashing input to build-fuzz/findings/TARGET/. Fails when any
# target finds a crash, a leak, a hang or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(bridge_request settings_file accounts_file info_plist archive manifest)
jobs=${QUOR_JOBS:-$(nproc)}

usage() {
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] | --all SECONDS | --list" >&2
  exit 2
}

build() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_FUZZ=ON \
    -DQUOR_DESKTOP=OFF -DQUOR_TESTS=OFF -DQUOR_BENCHMARKS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target "$@" >/dev/null
}

# Runs one target for $2 seconds; its libFuzzer output goes to stdout.
fuzz() {
  local target=$1 seconds=$2
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$target/" "build-fuzz/corpus/$target" "fuzz/corpus/$target" 2>&1
}

# "TARGET: N runs, coverage C, F features, corpus K" from a finished run's output.
summary() {
  local target=$1 log=$2
  local runs cov ft corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  echo "fuzz $target: ${runs:-?} runs, coverage ${cov:-?}, ${ft:-?} features, corpus ${corpus:-?}"
}

case "${1:-}" in
  --list)
    printf '%s\n' "${targets[@]}"
    ;;
  --all)
    [ $# -eq 2 ] || usage
    seconds=$2
    build "${targets[@]}"
    logs=$(mktemp -d)
    trap 'rm -rf "$logs"' EXIT
    pids=()
    for t in "${targets[@]}"; do
      fuzz "$t" "$seconds" >"$logs/$t.log" &
      pids+=($!)
    done
    failed=0
    for i in "${!targets[@]}"; do
      t=${targets[$i]}
      if wait "${pids[$i]}"; then
        summary "$t" "$logs/$t.log"
      else
        failed=1
        echo "fuzz $t: FAILED"
        grep -A40 -m1 -E '^==[0-9]+==|ERROR: libFuzzer|runtime error:|deadly signal|Test unit written' \
          "$logs/$t.log" || tail -40 "$logs/$t.log"
      fi
    done
    exit "$failed"
    ;;
  "" | -*)
    usage
    ;;
  *)
    target=$1
    seconds=${2:-60}
    [[ " ${targets[*]} " == *" $target "* ]] || { echo "unknown target: $target (see --list)" >&2; exit 2; }
    build "$target"
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    status=0
    fuzz "$target" "$seconds" | tee "$log" || status=$?
    summary "$target" "$log"
    exit "$status"
    ;;
esac
