#!/usr/bin/env bash
# Builds the programs, generates a demo reference/DUT pair and runs
# `corvane analyze` on it, leaving the report in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make libgtest-dev python3
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target corvane
mkdir -p build/demo
python3 tools/make_demo_pair.py build/demo/reference.wav build/demo/dut.wav
./build/release/cli/corvane analyze --ref build/demo/reference.wav --dut build/demo/dut.wav \
  --out build/demo/report.html --json
echo "open build/demo/report.html in a browser"
