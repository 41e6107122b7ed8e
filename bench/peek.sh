#!/usr/bin/env bash
# One corvpeek query in the middle and near the end of a one-hour 48 kHz
# 24-bit stereo file, beside `sox FILE -n trim <t> 0.1 stat` for the same
# points: wall time of the whole process (median of 15 runs each) and the
# ratio, then the in-process figures of peak_bench (time per query, peak
# memory against the size of the file).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PEEK_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target corvpeek peek_bench >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 24 "$work/hour.wav" synth 3600 sine 997 sine 1499 vol 0.5
cost() {  # "median wall seconds, mean CPU seconds (user + system)" of 15 runs of the command
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
runs = []
cpu0 = resource.getrusage(resource.RUSAGE_CHILDREN)
for _ in range(15):
    t0 = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    runs.append(time.perf_counter() - t0)
cpu1 = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (cpu1.ru_utime - cpu0.ru_utime + cpu1.ru_stime - cpu0.ru_stime) / 15
print('%.4f %.4f' % (sorted(runs)[len(runs) // 2], cpu))
PY
}
for t in 1800 3599.5; do
  read -r ours ours_cpu < <(cost "$build/peek/corvpeek" --input "$work/hour.wav" --at "$t" --json)
  read -r theirs theirs_cpu < <(cost sox "$work/hour.wav" -n trim "$t" 0.1 stat)
  echo "at ${t} s: corvpeek ${ours} s (cpu ${ours_cpu} s), sox trim+stat ${theirs} s (cpu ${theirs_cpu} s)," \
       "wall ratio $(python3 -c "print(round($ours/max($theirs,1e-9),3))")," \
       "cpu ratio $(python3 -c "print(round($ours_cpu/max($theirs_cpu,1e-9),3))")"
done
"$build/bench/peek_bench" "$work/hour.wav" 1800 20
echo "load: $(uptime)"
