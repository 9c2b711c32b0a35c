#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a given time, several at once, each on a copy
# of its corpus in fuzz/corpus/<target>/, and reports per target: executions, executions a
# second, coverage (edges), corpus size and findings. A finding is kept as
# <build folder>/findings/<target>-<kind>-<hash> until that target's next run; copy it into
# fuzz/corpus/<target>/ as a regression seed once it is mended. Exit status 1 when any target found something.
#
#   scripts/fuzz.sh [-t seconds per target] [-j targets at once] [-b build folder] [target...]
#
# The build folder (default build-fuzz-rel) is configured and built first: clang, libFuzzer,
# ASan+UBSan, optimised with debug information (KESTREL_FUZZ_BUILD_TYPE, RelWithDebInfo by
# default; the CI's bounded run in scripts/test.sh uses its own Debug build).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
parallel=4
build=build-fuzz-rel
while getopts "t:j:b:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${KESTREL_FUZZ_BUILD_TYPE:-RelWithDebInfo}" -DKESTREL_FUZZ=ON \
  -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"${KESTREL_BUILD_JOBS:-6}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
mkdir -p "$build/findings" "$build/fuzz-logs"

run_one() {
  local name=$1 work
  rm -f "$build/findings/$name"-*  # this run's findings only
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name"/. "$work"/ 2>/dev/null || true
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 "./$build/$name" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "$work" >"$build/fuzz-logs/$name.log" 2>&1 || true
  echo "$(ls "$work" | wc -l)" >"$build/fuzz-logs/$name.corpus"
  rm -rf "$work"
}
export -f run_one
export build seconds

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'

found=0
printf '%-16s %12s %9s %8s %8s  %s\n' target executions exec/s edges corpus findings
for name in "${targets[@]}"; do
  log=$build/fuzz-logs/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  corpus=$(cat "$build/fuzz-logs/$name.corpus" 2>/dev/null || echo 0)
  findings=$(ls "$build/findings" | grep -c "^$name-" || true)
  if grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |deadly signal|Test unit written' "$log"; then
    findings=$((findings > 0 ? findings : 1))
  fi
  [ "$findings" -gt 0 ] && found=1
  printf '%-16s %12s %9s %8s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "${edges:-?}" "$corpus" "$findings"
done
[ "$found" -eq 0 ]
