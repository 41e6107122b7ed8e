#!/usr/bin/env bash
# Fine alignment of a 10-minute 48 kHz 16-bit stereo pair (the DUT delayed by
# 300 frames): corvane's fine_align beside `ffmpeg -af ebur128` measuring the
# loudness of the same two files. Prints the time of both and the memory the
# alignment needed beyond the decoded audio.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make sox ffmpeg time
cmake -S . -B build/align-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/align-bench -j"$(nproc)" --target align_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 16 "$work/ref.wav" synth 600 pinknoise vol 0.5
sox "$work/ref.wav" "$work/dut.wav" pad 300s
./build/align-bench/bench/align_bench "$work/ref.wav" "$work/dut.wav" | tee "$work/out"
ours=$(sed -n 's/^ALIGN_SECONDS //p' "$work/out")
theirs=$( { /usr/bin/env time -f '%e' sh -c \
  'ffmpeg -nostdin -hide_banner -nostats -i "$1" -af ebur128 -f null - 2>/dev/null &&
   ffmpeg -nostdin -hide_banner -nostats -i "$2" -af ebur128 -f null - 2>/dev/null' sh \
  "$work/ref.wav" "$work/dut.wav"; } 2>&1 )
ratio=$(python3 -c "print(round($ours/max($theirs,1e-9),3))")
echo "wall time: corvane fine_align ${ours} s, ffmpeg ebur128 on both files ${theirs} s, ratio ${ratio}"
