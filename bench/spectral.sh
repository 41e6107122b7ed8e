#!/usr/bin/env bash
# Continuous spectral scan (fft_size 8192, overlap 0.5) of a 10-minute 48 kHz
# 24-bit stereo pair, beside `ffmpeg -af ebur128` measuring the same two files.
# The figure that counts is the scan's own time against ffmpeg's wall time
# for both files; corvane's whole process (reading both files too) follows.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SPECTRAL_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target spectral_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# A tone per channel over a quiet noise bed; the DUT is 0.2 dB quieter with
# noise of its own.
sox -n -r 48000 -c 2 -b 24 "$work/tones.wav" synth 600 sine 997 sine 1499 vol 0.4
sox -n -r 48000 -c 2 -b 24 "$work/bed.wav" synth 600 whitenoise whitenoise vol 0.001
sox -n -r 48000 -c 2 -b 24 "$work/hiss.wav" synth 600 whitenoise whitenoise vol 0.0003
sox -m -v 1 "$work/tones.wav" -v 1 "$work/bed.wav" "$work/ref.wav"
sox -m -v 0.977 "$work/ref.wav" -v 1 "$work/hiss.wav" "$work/dut.wav"
rm -f "$work/tones.wav" "$work/bed.wav" "$work/hiss.wav"
ours=$( { /usr/bin/env time -f '%e' "$build"/bench/spectral_bench "$work/ref.wav" "$work/dut.wav" >"$work/out"; } 2>&1 )
cat "$work/out"
theirs=$( { /usr/bin/env time -f '%e' sh -c "ffmpeg -nostats -hide_banner -i '$work/ref.wav' -af ebur128 -f null - 2>/dev/null && ffmpeg -nostats -hide_banner -i '$work/dut.wav' -af ebur128 -f null - 2>/dev/null"; } 2>&1 )
scan=$(sed -n 's/.*scan \([0-9.]*\) s.*/\1/p' "$work/out")
echo "corvane spectral scan ${scan} s, ffmpeg ebur128 (both files) ${theirs} s, ratio $(python3 -c "print(round($scan/max($theirs,1e-9),3))")"
echo "whole process with both reads: corvane ${ours} s, ratio $(python3 -c "print(round($ours/max($theirs,1e-9),3))")"
