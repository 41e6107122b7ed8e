#!/usr/bin/env bash
# `corvane trim` on one-hour 48 kHz stereo captures framed by the sync tone,
# 16-bit and 32-bit float, beside `sox in.wav out.wav trim <start>s <len>s`
# copying the same stretch (the samples are compared); and the working
# memory of one sync search over a 45 s window of a 192 kHz stereo file.
# MINUTES in the environment shortens the captures; ROUNDS (default 3) runs
# the two programs in turn and reports the median time ratio, so load from
# elsewhere on the machine touches both alike.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${MINUTES:-60}
rounds=${ROUNDS:-3}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j3 --target corvane sync_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

./build/bench/bench/sync_bench memory
./build/bench/bench/sync_bench capture "$work/in16.wav" "$minutes"
sox "$work/in16.wav" -e floating-point -b 32 "$work/inf32.wav"
sync 2>/dev/null || true

same_samples() {
  python3 - "$1" "$2" <<'PY'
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
}

for format in 16 f32; do
  in="$work/in$format.wav"
  ratios=()
  for _ in $(seq "$rounds"); do
    ours=$( { /usr/bin/time -f '%e %M' ./build/bench/cli/corvane trim --input "$in" --out "$work/ours.wav" \
              --report "$work/report.json" >"$work/out"; } 2>&1 | tail -1)
    read -r start end < <(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(d['sync_point'], d['trim_point'])" "$work/report.json")
    theirs=$( { /usr/bin/time -f '%e' sox "$in" "$work/sox.wav" trim "${start}s" "$((end - start))s"; } 2>&1 | tail -1)
    set -- $ours
    ratios+=("$(python3 -c "print($1 / max($theirs, 1e-9))")")
    echo "  $format: corvane trim $1 s (peak RSS $(($2 / 1024)) MiB), sox trim $theirs s"
  done
  same=$(same_samples "$work/ours.wav" "$work/sox.wav")
  median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
  echo "$format: $((end - start)) frames kept, samples $same; median time ratio corvane/sox $(printf '%.2f' "$median") (target <= 1.0)"
done
