#!/usr/bin/env bash
# Whole `corvane analyze` runs on a 48 kHz 24-bit stereo pair (10 minutes, or
# MINUTES), the DUT delayed by 300 frames and 0.1 dB quieter, beside
# `ffmpeg -af ebur128=peak=true` measuring the loudness of the same two files:
# the default checks, then --deepscan --impulse --bitexact. The two programs
# take turns ROUNDS times (default 3) and the median of the time ratios is
# reported, so that load from elsewhere on the machine touches both alike.
# Each run's wall time, processor time (user + sys) and peak memory are
# printed, and the cost per frame for comparing pairs of other lengths.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${MINUTES:-10}
rounds=${ROUNDS:-3}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j3 --target corvane >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
sox -n -r 48000 -b 24 -c 2 "$work/ref.wav" synth "$seconds" pinknoise pinknoise vol 0.3 \
  synth "$seconds" sine mix 997 sine mix 3000
sox "$work/ref.wav" "$work/dut.wav" pad 300s trim 0 "$seconds" vol -0.1dB
frames=$((seconds * 48000))
echo "pair of ${minutes} minutes, 48 kHz 24-bit stereo; $rounds rounds; load: $(uptime | sed 's/.*load average/load average/')"

measure() {  # label, then the command; appends "label wall user sys peak_kib" to $work/times
  local label=$1; shift
  /usr/bin/time -o "$work/one" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || true
  echo "$label $(tail -1 "$work/one")" >>"$work/times"
}

for flags in "" "--deepscan --impulse --bitexact"; do
  : >"$work/times"
  for _ in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    measure ours ./build/bench/cli/corvane analyze --ref "$work/ref.wav" --dut "$work/dut.wav" \
      --out "$work/report.html" --quiet $flags
    measure ffmpeg sh -c "ffmpeg -nostats -hide_banner -i '$work/ref.wav' -af ebur128=peak=true -f null - &&
                          ffmpeg -nostats -hide_banner -i '$work/dut.wav' -af ebur128=peak=true -f null -"
  done
  python3 - "${flags:-default}" "$frames" "$work/times" <<'PY'
import statistics, sys
label, frames, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rows = [line.split() for line in open(path)]
ours = [tuple(map(float, r[1:])) for r in rows if r[0] == 'ours']
theirs = [tuple(map(float, r[1:])) for r in rows if r[0] == 'ffmpeg']
ratios = sorted(o[0] / f[0] for o, f in zip(ours, theirs))
decoded_kib = 2 * frames * 2 * 8 / 1024
target = 0.6 if label == 'default' else 1.0
med = lambda xs: statistics.median(xs)
wall, cpu = med([o[0] for o in ours]), med([o[1] + o[2] for o in ours])
fwall, fcpu = med([f[0] for f in theirs]), med([f[1] + f[2] for f in theirs])
peak = max(o[3] for o in ours)
print(f"{label}:")
print(f"  corvane analyze  wall {wall:6.2f} s  cpu {cpu:6.2f} s  peak {peak / 1024:6.0f} MiB "
      f"({peak / decoded_kib:.3f} x the decoded pair, target <= 1.15)")
print(f"  ffmpeg ebur128   wall {fwall:6.2f} s  cpu {fcpu:6.2f} s")
print(f"  time ratio median {ratios[len(ratios) // 2]:.2f} (rounds: {', '.join(f'{r:.2f}' for r in ratios)}; "
      f"target <= {target}); cpu ratio {cpu / fcpu:.2f}")
print(f"  cost per frame {wall / frames * 1e9:.1f} ns wall, {cpu / frames * 1e9:.1f} ns cpu")
PY
done
uptime
