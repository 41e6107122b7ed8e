#!/usr/bin/env bash
# Peak memory of whole `corvane analyze` runs on 60-minute 48 kHz stereo
# pairs (set MINUTES for another length) whose content would make working
# arrays grow: identical files, a near-identical pair (noise at -90 dBFS
# added to the DUT) and unrelated files (alignment fails and the failure is
# diagnosed). Each figure is the peak resident size beside the two decoded
# files (frames x channels x 8 bytes each); the target is 1.15 times that.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make sox time
minutes=${MINUTES:-60}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j3 --target corvane >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
sox -n -r 48000 -c 2 -b 16 "$work/ref.wav" synth "$seconds" pinknoise vol 0.3
cp "$work/ref.wav" "$work/same.wav"
sox -n -r 48000 -c 2 -b 16 "$work/hiss.wav" synth "$seconds" whitenoise vol 0.00003
sox -m "$work/ref.wav" "$work/hiss.wav" "$work/near.wav"
rm "$work/hiss.wav"
sox -n -r 48000 -c 2 -b 16 "$work/other.wav" synth "$seconds" brownnoise vol 0.3
decoded_kib=$(python3 -c "print(2 * $seconds * 48000 * 2 * 8 // 1024)")
echo "pairs of ${minutes} minutes, 48 kHz stereo; decoded files $((decoded_kib / 1024)) MiB together"
for dut in same near other; do
  # Exit status 1 is the expected run error of the unrelated pair.
  /usr/bin/time -o "$work/$dut.time" -f '%e %M' ./build/bench/cli/corvane analyze --ref "$work/ref.wav" \
    --dut "$work/$dut.wav" --out "$work/$dut.html" --quiet >/dev/null 2>"$work/$dut.err" || true
  read -r secs peak_kib < <(tail -1 "$work/$dut.time")
  python3 - "$dut" "$secs" "$peak_kib" "$decoded_kib" "$work/$dut.err" <<'PY'
import sys
name, secs, peak, dec = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
failed = 'alignment failed' in open(sys.argv[5], errors='replace').read()
if failed != (name == 'other'):
    sys.exit(f"{name}: unexpected outcome of the run")
label = {'same': 'identical', 'near': 'near-identical', 'other': 'unrelated'}[name]
ratio = peak / dec
print(f"{label:15s} {secs:8.1f} s  peak {peak / 1024:8.0f} MiB  {ratio:.3f} x decoded  "
      f"({'within' if ratio <= 1.15 else 'OVER'} the 1.15 x target)")
PY
done
uptime
