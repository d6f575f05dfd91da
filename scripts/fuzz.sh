#!/usr/bin/env bash
# Builds the fuzz preset (every libFuzzer target, and the console program, which
# must link under the fuzzer option too) and runs each target in turn for the
# given seconds (default 600), starting from its seeds in fuzz/<target>/corpus/.
# What a run learns goes to build/fuzz/work/<target>/, a crash input to
# build/fuzz/artifacts/; any crash, leak or time-out fails the script.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

failed=()
for dir in fuzz/*/; do
  target=$(basename "$dir")
  [ -d "$dir/corpus" ] || continue
  work=build/fuzz/work/$target
  mkdir -p "$work" build/fuzz/artifacts
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="build/fuzz/artifacts/$target-")
  for dict in "$dir"/*.dict; do
    [ -e "$dict" ] && options+=(-dict="$dict")
  done
  echo "== fuzz_$target: $seconds s"
  if ! "build/fuzz/fuzz/fuzz_$target" "${options[@]}" "$work" "$dir/corpus" > "build/fuzz/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 40 "build/fuzz/$target.log"
  fi
  grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units)' "build/fuzz/$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that found a fault: ${failed[*]} (inputs in build/fuzz/artifacts/)" >&2
  exit 1
fi
