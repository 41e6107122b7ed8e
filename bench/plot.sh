#!/usr/bin/env bash
# `corvane plot --json` on a one-hour 48 kHz 24-bit stereo file beside
# `sox FILE -n stats` on the same file, in one run: wall time, peak memory
# against the decoded file (frames x channels x 8 bytes) and the page's size.
# Targets: faster than sox stats, at most 1.3 x the decoded file, page < 10 MB.
# The file is read in blocks, so the peak memory stays a few MiB however long
# the file is.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j3 --target corvane >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
seconds=${PLOT_BENCH_SECONDS:-3600}
sox -n -r 48000 -b 24 -c 2 "$work/take.wav" synth "$seconds" pinknoise synth "$seconds" sine mix 997 \
  tremolo 0.5 60 vol 0.5
decoded_mib=$(python3 -c "print($seconds * 48000 * 2 * 8 / 1048576)")

/usr/bin/time -o "$work/ours" -f '%e %M' ./build/bench/cli/corvane plot --input "$work/take.wav" --out "$work/" --json
/usr/bin/time -o "$work/theirs" -f '%e' sox "$work/take.wav" -n stats 2>/dev/null
ours=$(tail -1 "$work/ours")
theirs=$(tail -1 "$work/theirs")
page_bytes=$(stat -c %s "$work/take.html")
set -- $ours
python3 - "$1" "$2" "$theirs" "$decoded_mib" "$page_bytes" <<'PY'
import sys
t, rss_kib, s, dec, page = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
rss = rss_kib / 1024
print(f"corvane plot: {t:.2f} s, peak RSS {rss:.0f} MiB, page {page / 1e6:.2f} MB")
print(f"sox -n stats: {s:.2f} s")
print(f"time ratio {t / s:.2f} (target < 1.0); memory {rss / dec:.3f} x the decoded file ({dec:.0f} MiB, target <= 1.3);"
      f" page {page / 1e6:.2f} MB (target < 10)")
PY
uptime
