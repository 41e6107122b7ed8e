#!/usr/bin/env bash
# `corvane trim` on a one-hour 48 kHz 16-bit stereo capture framed by the
# sync tone, beside `sox in.wav out.wav trim <start>s <len>s` copying the same
# stretch; and the working memory of one sync search over a 45 s window of a
# 192 kHz stereo file. MINUTES in the environment shortens the capture.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${MINUTES:-60}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j3 --target corvane sync_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

./build/bench/bench/sync_bench memory
./build/bench/bench/sync_bench capture "$work/in.wav" "$minutes"
sync 2>/dev/null || true

ours=$( { /usr/bin/time -f '%e %M' ./build/bench/cli/corvane trim --input "$work/in.wav" --out "$work/ours.wav" \
          --report "$work/report.json" >"$work/out"; } 2>&1 | tail -1)
cat "$work/out"
read -r start end < <(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(d['sync_point'], d['trim_point'])" "$work/report.json")
theirs=$( { /usr/bin/time -f '%e' sox "$work/in.wav" "$work/sox.wav" trim "${start}s" "$((end - start))s"; } 2>&1 | tail -1)
same=$(python3 - "$work/ours.wav" "$work/sox.wav" <<'PY'
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
def data(x):
    pos = 12
    while pos + 8 <= len(x):
        size = int.from_bytes(x[pos + 4:pos + 8], 'little')
        if x[pos:pos + 4] == b'data':
            return x[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
print('identical' if data(a) == data(b) else 'DIFFERENT')
PY
)
set -- $ours
python3 - "$1" "$2" "$theirs" "$start" "$end" "$same" <<'PY'
import sys
t, rss_kib, s = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
start, end, same = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
rss = rss_kib / 1024
print(f"corvane trim: {t:.2f} s, peak RSS {rss:.0f} MiB; sox trim of the same {end - start} frames: {s:.2f} s; "
      f"samples {same}")
print(f"time ratio {t / max(s, 1e-9):.2f} (target < 1.0)")
PY
