#!/usr/bin/env bash
# Builds the programs, generates a demo reference/DUT pair and runs
# `corvane analyze` on it and a `corvpeek` query of the reference at 5 s,
# leaving the report and the query page in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make libgtest-dev python3
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target corvane corvpeek
mkdir -p build/demo
python3 tools/make_demo_pair.py build/demo/reference.wav build/demo/dut.wav
./build/release/cli/corvane analyze --ref build/demo/reference.wav --dut build/demo/dut.wav \
  --out build/demo/report.html --json
./build/release/peek/corvpeek --input build/demo/reference.wav --at 5 --html build/demo/peek.html
echo "open build/demo/report.html and build/demo/peek.html in a browser"
