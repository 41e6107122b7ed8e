#!/usr/bin/env bash
# Loudness of a 10-minute 48 kHz 24-bit stereo reference and DUT: corvane's
# measurement of both files beside `ffmpeg -af ebur128=peak=true` run on the
# same two files, with the ratio of the times and the extra memory.
# CORVANE_BENCH_DIR names the build folder (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CORVANE_BENCH_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target loudness_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# Pink noise whose level swings slowly, and the same 0.5 dB quieter.
sox -n -r 48000 -c 2 -b 24 "$work/ref.wav" synth 600 pinknoise vol -12dB tremolo 0.02 60
sox "$work/ref.wav" "$work/dut.wav" vol -0.5dB

now() { date +%s.%N; }
"$build/bench/loudness_bench" "$work/ref.wav" "$work/dut.wav" >"$work/ours"
head -n -1 "$work/ours"
read -r ours_measure ours_total ours_mib < <(tail -n 1 "$work/ours")

t0=$(now)
for f in ref dut; do
  ffmpeg -nostdin -nostats -hide_banner -i "$work/$f.wav" -af ebur128=peak=true -f null - 2>"$work/ff_$f"
done
t1=$(now)
for f in ref dut; do
  echo "ffmpeg $f: $(grep -E '^ +(I|LRA|Peak):' "$work/ff_$f" | tail -n 3 | tr -s ' ' | tr '\n' ',' | sed 's/,$//')"
done
python3 - "$ours_measure" "$ours_total" "$ours_mib" "$t0" "$t1" <<'PY'
import sys
measure, total, mib, t0, t1 = map(float, sys.argv[1:])
ff = t1 - t0
print(f"time for both files: corvane {total:.3f} s (read {total - measure:.3f} s + loudness {measure:.3f} s), "
      f"ffmpeg ebur128=peak=true {ff:.3f} s, ratio {total / ff:.3f} (loudness alone {measure / ff:.3f})")
print(f"extra memory beyond the decoded audio: {mib:.1f} MiB (target under 64 MiB)")
PY
