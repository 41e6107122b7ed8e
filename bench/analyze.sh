#!/usr/bin/env bash
# A whole `corvane analyze` run (default checks) on a 10-minute 48 kHz 24-bit
# stereo pair, the DUT delayed by 300 frames and 0.1 dB quieter, beside
# `ffmpeg -af ebur128=peak=true` measuring the loudness of the same two files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target corvane >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -b 24 -c 2 "$work/ref.wav" synth 600 pinknoise pinknoise vol 0.3 \
  synth 600 sine mix 997 sine mix 3000
sox "$work/ref.wav" "$work/dut.wav" pad 300s trim 0 600 vol -0.1dB
decoded_mib=$(python3 -c "print(2 * 600 * 48000 * 2 * 8 / 1048576)")

ours=$( { /usr/bin/time -f '%e %M' ./build/bench/cli/corvane analyze --ref "$work/ref.wav" --dut "$work/dut.wav" \
          --out "$work/report.html" --quiet >"$work/out"; } 2>&1 | tail -1)
cat "$work/out"
theirs=$( { /usr/bin/time -f '%e' sh -c "ffmpeg -nostats -hide_banner -i '$work/ref.wav' -af ebur128=peak=true -f null - 2>/dev/null;
                                         ffmpeg -nostats -hide_banner -i '$work/dut.wav' -af ebur128=peak=true -f null - 2>/dev/null"; } 2>&1 | tail -1)
set -- $ours
python3 - "$1" "$2" "$theirs" "$decoded_mib" <<'PY'
import sys
t, rss_kib, f, dec = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rss = rss_kib / 1024
print(f"corvane analyze: {t:.2f} s, peak RSS {rss:.0f} MiB")
print(f"ffmpeg ebur128=peak=true on both files: {f:.2f} s")
print(f"time ratio {t / f:.2f} (target <= 2.0); memory {rss / dec:.2f} x the two decoded files ({dec:.0f} MiB, target <= 2.0)")
PY
