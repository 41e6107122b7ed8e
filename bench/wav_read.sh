#!/usr/bin/env bash
# Reading a 10-minute 48 kHz 24-bit stereo file: corvane's reader beside
# `sox FILE -t f64 /dev/null` on the same file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target wav_read_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 24 "$work/long.wav" synth 600 sine 997 sine 1499 vol 0.5
ours=$( { /usr/bin/env time -f '%e' ./build/bench/bench/wav_read_bench "$work/long.wav" >"$work/out"; } 2>&1 )
cat "$work/out"
theirs=$( { /usr/bin/env time -f '%e' sox "$work/long.wav" -t f64 /dev/null; } 2>&1 )
echo "wall time: corvane ${ours} s, sox ${theirs} s, ratio $(python3 -c "print(round($ours/max($theirs,1e-9),3))")"
