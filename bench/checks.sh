#!/usr/bin/env bash
# Level fidelity plus artifact detection on a 10-minute 48 kHz stereo pair,
# beside the time `ffmpeg -af ebur128` needs to measure the loudness of the
# same two files. Each side is timed as the best of three runs, since other
# work on a shared machine only ever adds time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/checks-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/checks-bench -j"$(nproc)" --target checks_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# Reference: programme-like material at 24 bits. DUT: the same through a
# slightly lossy chain (a small gain change, requantised to 16 bits with dither).
sox -n -r 48000 -c 2 -b 24 "$work/ref.wav" synth 600 pinknoise synth 600 sine mix 440-3520 vol 0.35
sox "$work/ref.wav" -b 16 "$work/dut.wav" gain -0.2
ours=$(./build/checks-bench/bench/checks_bench "$work/ref.wav" "$work/dut.wav" 3 | tee /dev/stderr |
       sed -n 's/^checks_seconds //p')
best() {  # best wall time of three runs of the command given
    local b=""
    for _ in 1 2 3; do
        local t0 t1
        t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
        b=$(python3 -c "t=$t1-$t0; b='$b'; print(t if b == '' else min(t, float(b)))")
    done
    echo "$b"
}
theirs=0
for f in ref dut; do
    t=$(best ffmpeg -hide_banner -nostats -i "$work/$f.wav" -af ebur128 -f null -)
    theirs=$(python3 -c "print($theirs + $t)")
done
echo "level fidelity + artifact detection: corvane $ours s;" \
     "ffmpeg ebur128 loudness of both files: $(python3 -c "print(round($theirs, 3))") s;" \
     "ratio $(python3 -c "print(round($ours / max($theirs, 1e-9), 3))")"
