#!/usr/bin/env bash
# Builds the programs and tests twice, optimised and under AddressSanitizer +
# UndefinedBehaviorSanitizer, with warnings as errors, and runs every test in
# both; runs the threaded tests under ThreadSanitizer and the Windows table
# under wine; then builds the fuzz targets with clang and runs each for a
# bounded time.
#
#   bash tools/test.sh           the whole run (the README's test command; CI)
#   bash tools/test.sh --quick   the optimised build and its tests only
#
# A step whose tools cannot be installed here fails the run under CI (.ci/run
# sets CI) and is skipped with one line elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bash tools/test.sh [--quick]" >&2; exit 2 ;;
esac
corvane_need_packages cmake g++ make libgtest-dev python3 jq
jobs=$(nproc)

# sox writes the fixtures of some tests; those tests fail under CI and skip
# elsewhere without it.
corvane_have_packages sox || corvane_step_unavailable "tests that need sox" "sox cannot be installed here"
# numpy, for Debian's python3, reads the codes of sox's files as an oracle of
# the bit comparison; that test fails under CI and skips elsewhere without it.
corvane_have_packages python3-numpy || corvane_step_unavailable "tests that need numpy" "python3-numpy cannot be installed here"
# strace shows the order of a run's syncs and renames, and counts the calls of
# the chunk walk and of corvtally's folder walk; those tests fail under CI and
# skip elsewhere without it.
corvane_have_packages strace || corvane_step_unavailable "tests that need strace" "strace cannot be installed here"

# Browser tests: playwright-core as the lock file pins it, installed once into
# tests/browser/node_modules (it drives Debian's Chromium; nothing downloads a browser).
browsers=true
if ! corvane_have_packages chromium || ! { command -v npm >/dev/null || corvane_have_packages nodejs npm; }; then
  corvane_step_unavailable "browser tests" "chromium, Node.js or npm cannot be installed here"
  browsers=false
fi
if $browsers; then
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$node_major" -lt 18 ]; then
    corvane_step_unavailable "browser tests" "they need Node.js 18 or later; found $(node --version)"
  elif ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.corvane-lock; then
    (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund >/dev/null &&
       cp package-lock.json node_modules/.corvane-lock)
  fi
fi

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  local status=0
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --output-junit "$PWD/$dir/ctest-results.xml" || status=$?
  # Printed whether or not the run passed, so a test that grew slow is seen.
  python3 tools/slowest_tests.py "$dir/ctest-results.xml" 10
  return "$status"
}

build_and_test build/release -DCMAKE_BUILD_TYPE=Release
if $quick; then
  echo "quick run: the sanitizer, ThreadSanitizer, Windows and fuzz steps are left out"
  exit 0
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON

# ThreadSanitizer on the worker threads of analyze and trim, kept to a few
# minutes: only corvane and the tests that run analyze with one worker beside
# many and trim in-process, then the Python end-to-end tests of analyze.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON -DCORVANE_TSAN=ON >/dev/null
cmake --build build/tsan -j"$jobs" --target corvane tsan_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/tsan_tests --gtest_brief=1 \
  --gtest_filter='AnalyzeWorkers.OneWorkerAndMany*:TrimRun.*:XcorrBestLag.*Workers*:WorkPool.*'
(cd tests/e2e && TSAN_OPTIONS=halt_on_error=1 CORVANE_BUILD_DIR="$PWD/../../build/tsan" \
   CORVANE_SOURCE_DIR="$PWD/../.." python3 -m unittest -q test_analyze)

# The Windows build of the three programs, run under wine against build/release.
bash tools/windows.sh build/release

# Fuzzing: every tests/fuzz/<name>_fuzz.cpp, built with clang under ASan/UBSan,
# runs from its seed corpus tests/fuzz/corpus/<name>/ for CORVANE_FUZZ_SECONDS
# (all targets side by side). New inputs go to build/fuzz/corpus/<name>/, never
# into the repository; a finding is saved under build/fuzz/findings/ and fails
# the run.
fuzz_seconds=${CORVANE_FUZZ_SECONDS:-75}
if ! corvane_have_packages clang libclang-rt-dev; then
  corvane_step_unavailable fuzzing "clang and libclang-rt-dev cannot be installed here"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$jobs"
mkdir -p build/fuzz/findings
fuzz_names=()
fuzz_pids=()
for src in tests/fuzz/*_fuzz.cpp; do
  target=$(basename "$src" .cpp)
  name=${target%_fuzz}
  mkdir -p "build/fuzz/corpus/$name" "tests/fuzz/corpus/$name"
  # -close_fd_mask=3: the targets' own messages are not findings; libFuzzer
  # keeps a stream of its own for its reports.
  "build/fuzz/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=4096 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$name-" \
    "build/fuzz/corpus/$name" "tests/fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1 &
  fuzz_names+=("$name")
  fuzz_pids+=($!)
done
fuzz_failed=0
for i in "${!fuzz_pids[@]}"; do
  name=${fuzz_names[$i]}
  if wait "${fuzz_pids[$i]}"; then
    echo "fuzz $name: $(grep -m1 '^stat::number_of_executed_units' "build/fuzz/$name.log" | awk '{print $2}') inputs, no finding"
  else
    echo "fuzz $name: FINDING (build/fuzz/$name.log, build/fuzz/findings/$name-*)" >&2
    tail -n 40 "build/fuzz/$name.log" >&2
    fuzz_failed=1
  fi
done
exit "$fuzz_failed"
