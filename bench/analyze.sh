#!/usr/bin/env bash
# Whole `corvane analyze` runs beside `ffmpeg -af ebur128=peak=true` measuring
# the loudness of the same two files, on 24-bit stereo pairs (the DUT delayed
# by 300 frames and 0.1 dB quieter): 10 minutes at 48 kHz (the default checks,
# then --deepscan --impulse --bitexact), 10 minutes at 192 kHz, and 60 minutes
# at 48 kHz (PAIRS="minutes:rate ..." picks others). The two programs take
# turns ROUNDS times (default 3) and the median of the time ratios is
# reported, so that load from elsewhere on the machine touches both alike.
# Each pair's wall time, processor time (user + sys), peak memory against the
# pair decoded as doubles, and cost per frame are printed; the last lines
# compare the cost per frame across the pairs (linear: the same at 10 and 60
# minutes). CORVANE=path runs another build of corvane (the one before a
# change, say) on the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in sox ffmpeg; do command -v "$tool" >/dev/null || { echo "bench/analyze.sh needs $tool" >&2; exit 1; }; done
rounds=${ROUNDS:-3}
pairs=${PAIRS:-"10:48000 10:192000 60:48000"}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target corvane >/dev/null
corvane=${CORVANE:-./build/bench/cli/corvane}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
echo "corvane: $corvane; $rounds rounds; $(nproc) cores; load: $(uptime | sed 's/.*load average/load average/')"

measure() {  # label, then the command; appends "label wall user sys peak_kib" to $work/times
  local label=$1; shift
  /usr/bin/time -o "$work/one" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || true
  echo "$label $(tail -1 "$work/one")" >>"$work/times"
}

: >"$work/summary"
for pair in $pairs; do
  minutes=${pair%%:*}; rate=${pair##*:}
  seconds=$((minutes * 60))
  sox -n -r "$rate" -b 24 -c 2 "$work/ref.wav" synth "$seconds" pinknoise pinknoise vol 0.3 \
    synth "$seconds" sine mix 997 sine mix 3000
  sox "$work/ref.wav" "$work/dut.wav" pad 300s trim 0 "$seconds" vol -0.1dB
  frames=$((seconds * rate))
  flag_sets=("")
  [ "$pair" = "10:48000" ] && flag_sets+=("--deepscan --impulse --bitexact")
  for flags in "${flag_sets[@]}"; do
    : >"$work/times"
    for _ in $(seq "$rounds"); do
      # shellcheck disable=SC2086
      measure ours "$corvane" analyze --ref "$work/ref.wav" --dut "$work/dut.wav" \
        --out "$work/report.html" --quiet $flags
      measure ffmpeg sh -c "ffmpeg -nostats -hide_banner -i '$work/ref.wav' -af ebur128=peak=true -f null - &&
                            ffmpeg -nostats -hide_banner -i '$work/dut.wav' -af ebur128=peak=true -f null -"
    done
    python3 - "$minutes min $((rate / 1000)) kHz ${flags:-default}" "$frames" "$work/times" "$work/summary" <<'PY'
import statistics, sys
label, frames, path, summary = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rows = [line.split() for line in open(path)]
ours = [tuple(map(float, r[1:])) for r in rows if r[0] == 'ours']
theirs = [tuple(map(float, r[1:])) for r in rows if r[0] == 'ffmpeg']
ratios = sorted(o[0] / f[0] for o, f in zip(ours, theirs))
decoded_kib = 2 * frames * 2 * 8 / 1024
med = lambda xs: statistics.median(xs)
wall, cpu = med([o[0] for o in ours]), med([o[1] + o[2] for o in ours])
fwall, fcpu = med([f[0] for f in theirs]), med([f[1] + f[2] for f in theirs])
peak = max(o[3] for o in ours)
ratio = ratios[len(ratios) // 2]
print(f"{label}:")
print(f"  corvane analyze  wall {wall:6.2f} s  cpu {cpu:6.2f} s  peak {peak / 1024:6.0f} MiB "
      f"({peak / decoded_kib:.3f} x the pair decoded as doubles)")
print(f"  ffmpeg ebur128   wall {fwall:6.2f} s  cpu {fcpu:6.2f} s")
print(f"  time ratio median {ratio:.2f} (rounds: {', '.join(f'{r:.2f}' for r in ratios)}); "
      f"cpu ratio {cpu / fcpu:.2f}")
print(f"  cost per frame {wall / frames * 1e9:.1f} ns wall, {cpu / frames * 1e9:.1f} ns cpu, "
      f"{peak * 1024 / frames:.1f} bytes peak")
with open(summary, 'a') as f:
    f.write(f"{label}|{ratio:.2f}|{peak / decoded_kib:.3f}|{wall / frames * 1e9:.1f}|{peak * 1024 / frames:.1f}\n")
PY
  done
done
echo
echo "pair | time ratio to ffmpeg | peak / decoded pair | wall ns per frame | peak bytes per frame"
tr '|' '\t' <"$work/summary" | column -t -s $'\t'
uptime
