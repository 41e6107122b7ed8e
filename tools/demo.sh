#!/usr/bin/env bash
# Builds the programs and shows what corvane does.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make libgtest-dev python3
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target corvane
./build/release/cli/corvane --help
