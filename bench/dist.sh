#!/usr/bin/env bash
# Distortion (continuous, FFT 8192, no overlap), time-domain and
# impulse-template checks on a 10-minute 48 kHz stereo pair, beside
# `ffmpeg -af ebur128` measuring the loudness of the same two files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target dist_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 24 "$work/ref.wav" synth 600 sine 997 sine 1499 vol 0.5
# The DUT: a little quieter, softly clipped and dithered, so every check has work.
sox "$work/ref.wav" "$work/dut.wav" vol 0.98 overdrive 2 dither
./build/bench/bench/dist_bench "$work/ref.wav" "$work/dut.wav" | tee "$work/out"
ours=$(sed -n 's/^checks .* with reading \([0-9.]*\) s$/\1/p' "$work/out")
checks=$(sed -n 's/^checks \([0-9.]*\) s,.*/\1/p' "$work/out")
cpu_checks=$(sed -n 's/^cpu checks \([0-9.]*\) s,.*/\1/p' "$work/out")
cpu_ours=$(sed -n 's/^cpu checks .* with reading \([0-9.]*\) s$/\1/p' "$work/out")
start=$(date +%s.%N)
cpu_theirs=0
for f in ref dut; do
  /usr/bin/env time -o "$work/time" -f '%U %S' ffmpeg -hide_banner -nostats -i "$work/$f.wav" -af ebur128 -f null - 2>/dev/null
  t=$(tail -1 "$work/time")
  cpu_theirs=$(python3 -c "print(round($cpu_theirs + sum(map(float, '$t'.split())), 3))")
done
theirs=$(python3 -c "import time; print(round(time.time() - $start, 3))")
ratio() { python3 -c "print(round($1/max($2,1e-9),3))"; }
echo "wall time: corvane checks ${checks} s, ffmpeg ebur128 on both files ${theirs} s, ratio $(ratio "$checks" "$theirs")" \
     "(with reading the WAV files ${ours} s, ratio $(ratio "$ours" "$theirs"))"
echo "cpu time: corvane checks ${cpu_checks} s, ffmpeg ebur128 on both files ${cpu_theirs} s, ratio $(ratio "$cpu_checks" "$cpu_theirs")" \
     "(with reading ${cpu_ours} s, ratio $(ratio "$cpu_ours" "$cpu_theirs"))"
