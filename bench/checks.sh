#!/usr/bin/env bash
# Level fidelity plus artifact detection on a 10-minute 48 kHz stereo pair,
# beside the time `ffmpeg -af ebur128` needs to measure the loudness of the
# same two files. Each side is timed as the best of three runs, since other
# work on a shared machine only ever adds time. The two channels of each
# check run on two threads, so the processor time is printed as well.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/checks-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/checks-bench -j"$(nproc)" --target checks_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# Reference: programme-like material at 24 bits. DUT: the same through a
# slightly lossy chain (a small gain change, requantised to 16 bits with dither).
sox -n -r 48000 -c 2 -b 24 "$work/ref.wav" synth 600 pinknoise synth 600 sine mix 440-3520 vol 0.35
sox "$work/ref.wav" -b 16 "$work/dut.wav" gain -0.2
out=$(./build/checks-bench/bench/checks_bench "$work/ref.wav" "$work/dut.wav" 3 | tee /dev/stderr)
ours=$(sed -n 's/^checks_seconds //p' <<<"$out")
ours_cpu=$(sed -n 's/^checks_cpu_seconds //p' <<<"$out")
# ffmpeg on each file: the best wall time and the best processor time
# (user + system) of three runs each, summed over the two files.
read -r theirs theirs_cpu < <(python3 - "$work" <<'PY'
import os, subprocess, sys, time
wall = cpu = 0.0
for f in ("ref", "dut"):
    bw = bc = float("inf")
    for _ in range(3):
        t0 = time.monotonic()
        p = subprocess.Popen(["ffmpeg", "-hide_banner", "-nostats", "-i", f"{sys.argv[1]}/{f}.wav",
                              "-af", "ebur128", "-f", "null", "-"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        bw = min(bw, time.monotonic() - t0)
        bc = min(bc, ru.ru_utime + ru.ru_stime)
        if status != 0:
            sys.exit("ffmpeg failed")
    wall += bw
    cpu += bc
print(f"{wall:.3f} {cpu:.3f}")
PY
)
ratio() { python3 -c "print(round($1 / max($2, 1e-9), 3))"; }
echo "level fidelity + artifact detection: corvane $ours s; ffmpeg ebur128 loudness of both files: $theirs s;" \
     "ratio $(ratio "$ours" "$theirs")"
echo "processor time (both threads): corvane $ours_cpu s; ffmpeg $theirs_cpu s; ratio $(ratio "$ours_cpu" "$theirs_cpu")"
