#!/usr/bin/env bash
# Builds the three programs, generates a demo reference/DUT pair and runs
# `corvane analyze` on it, a `corvpeek` query of the reference at 5 s and a
# `corvtally` summary of the report folder, leaving the report, the query
# page and the summary in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make libgtest-dev python3
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target corvane corvpeek corvtally
mkdir -p build/demo/reports
python3 tools/make_demo_pair.py build/demo/reference.wav build/demo/dut.wav
./build/release/cli/corvane analyze --ref build/demo/reference.wav --dut build/demo/dut.wav \
  --out build/demo/reports/report.html --json
./build/release/peek/corvpeek --input build/demo/reference.wav --at 5 --html build/demo/peek.html
# The summary's exit code says whether every report passed; the demo goes on either way.
./build/release/tally/corvtally --input build/demo/reports -o build/demo/summary.html --json || true
echo "open build/demo/reports/report.html, build/demo/peek.html and build/demo/summary.html in a browser"
