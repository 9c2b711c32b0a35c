#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${KESTREL_FUZZ_SECONDS:-15}

# Tests that need a window run on one virtual X server with Mesa's software renderer.
export LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 SDL_AUDIODRIVER=dummy KESTREL_NO_MESSAGE_BOX=1
# -noreset: the server must not reset between test clients (SDL would fall back to offscreen).
run_under_x() { xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"; }

echo "== build (RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
run_under_x ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== build (ASan+UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF -DKESTREL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_under_x ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600

echo "== fuzz targets (${fuzz_seconds} s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKESTREL_FUZZ=ON \
  -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
# One target: its corpus copied to a scratch folder, run for the bounded time; the verdict
# goes to build-fuzz/NAME.verdict. Several run at once, each on one core.
fuzz_one() {
  name=$1
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name"/. "$work"/ 2>/dev/null || true
  if ASAN_OPTIONS=detect_leaks=0 ./build-fuzz/"$name" -max_total_time="$fuzz_seconds" \
       -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build-fuzz/"$name"- "$work" >build-fuzz/"$name".log 2>&1; then
    echo ok >build-fuzz/"$name".verdict
  else
    echo FAILED >build-fuzz/"$name".verdict
  fi
  rm -rf "$work"
}
export -f fuzz_one
export fuzz_seconds
names=()
for src in fuzz/*.cpp; do
  [ -e "$src" ] && names+=("$(basename "$src" .cpp)")
done
rm -f build-fuzz/*.verdict
printf '%s\n' "${names[@]}" | xargs -P "$(( (jobs + 1) / 2 ))" -I{} bash -c 'fuzz_one {}'
fuzz_passed=0
fuzz_failed=0
for name in "${names[@]}"; do
  if [ "$(cat build-fuzz/"$name".verdict 2>/dev/null)" = ok ]; then
    echo "fuzz $name: ok"; fuzz_passed=$((fuzz_passed + 1))
  else
    echo "fuzz $name: FAILED"; tail -n 40 build-fuzz/"$name".log; fuzz_failed=$((fuzz_failed + 1))
  fi
done
echo "fuzz: ${fuzz_passed} passed, ${fuzz_failed} failed"
[ "$fuzz_failed" -eq 0 ]
