#!/usr/bin/env bash
# Reading a 10-minute 48 kHz 24-bit stereo file: corvane's reader beside
# `sox FILE -t f64 /dev/null` on the same file; then the same file with 512 MB
# of zeros after its data chunk (a sparse tail, as a recorder that
# preallocates leaves it), which must read as fast as the file without them,
# by the whole-file reader and by corvpeek's window reader.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target wav_read_bench corvpeek >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 24 "$work/long.wav" synth 600 sine 997 sine 1499 vol 0.5
cp "$work/long.wav" "$work/padded.wav"
truncate -s +512M "$work/padded.wav"
seconds() { { /usr/bin/env time -f '%e' "$@" >"$work/out"; } 2>&1; }
ratio() { python3 -c "print(round($1/max($2,1e-9),3))"; }
ours=$(seconds ./build/bench/bench/wav_read_bench "$work/long.wav")
cat "$work/out"
theirs=$(seconds sox "$work/long.wav" -t f64 /dev/null)
echo "wall time: corvane ${ours} s, sox ${theirs} s, ratio $(ratio "$ours" "$theirs")"
padded=$(seconds ./build/bench/bench/wav_read_bench "$work/padded.wav")
sox_padded=$(seconds sox "$work/padded.wav" -t f64 /dev/null)
echo "with 512 MB of trailing zeros: corvane ${padded} s (${ours} s without, ratio $(ratio "$padded" "$ours")), sox ${sox_padded} s"
# corvpeek answers in milliseconds: the mean of 20 runs.
mean_of_20() {
    python3 -c 'import subprocess, sys, time
t = time.perf_counter()
for _ in range(20): subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("%.4f" % ((time.perf_counter() - t) / 20))' "$@"
}
peek=$(mean_of_20 ./build/bench/peek/corvpeek --input "$work/long.wav" --at 300)
peek_padded=$(mean_of_20 ./build/bench/peek/corvpeek --input "$work/padded.wav" --at 300)
echo "corvpeek --at 300: ${peek_padded} s with the zeros, ${peek} s without, ratio $(ratio "$peek_padded" "$peek")"
