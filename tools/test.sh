#!/usr/bin/env bash
# Builds the programs and tests twice, optimised and under AddressSanitizer +
# UndefinedBehaviorSanitizer, with warnings as errors, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make libgtest-dev python3 sox
jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
}

build_and_test build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON
