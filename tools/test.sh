#!/usr/bin/env bash
# Builds the programs and tests twice, optimised and under AddressSanitizer +
# UndefinedBehaviorSanitizer, with warnings as errors, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make libgtest-dev python3 sox chromium
jobs=$(nproc)

# Browser tests: playwright-core as the lock file pins it, installed once into
# tests/browser/node_modules (it drives Debian's Chromium; nothing downloads a browser).
command -v npm >/dev/null || corvane_need_packages nodejs npm
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 18 ]; then
  echo "the browser tests need Node.js 18 or later; found $(node --version)" >&2
  exit 1
fi
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.corvane-lock; then
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund >/dev/null &&
     cp package-lock.json node_modules/.corvane-lock)
fi

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
}

build_and_test build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON
