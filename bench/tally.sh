#!/usr/bin/env bash
# corvtally over a folder of COUNT real corvane analyze pages of about 1 MB
# (copies of pages the built corvane wrote: PASS and FAIL runs), 100 to a
# sub-folder, beside `find DIR -name '*.html' -exec grep -l 'Overall Verdict' {} +`
# on the same folder. Each runs five times in turns (the first runs warm the
# page cache); the best time of each is compared.
#
#   bash bench/tally.sh [COUNT]     (default 10000; needs COUNT x 1.3 MB of disk)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j3 --target corvane corvtally >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

need_kib=$((count * 1400))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((need_kib * 2)) ]; then
  echo "only $((free_kib / 1024)) MiB free beside $work, $((need_kib / 1024)) MiB needed twice over: use a smaller COUNT" >&2
  exit 1
fi

python3 tests/e2e/analyze_pages.py build/bench/cli/corvane "$work/src" >/dev/null
python3 - "$work" "$count" <<'PY'
import os, shutil, sys
work, count = sys.argv[1], int(sys.argv[2])
pages = [os.path.join(work, 'src', n + '.html') for n in ('stereo-continuous', 'mono-deep-pass', 'mono-freqsweep')]
for i in range(count):
    folder = os.path.join(work, 'reports', 'suite-%03d' % (i // 100))
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(pages[i % 3], os.path.join(folder, 'case-%05d.html' % i))
PY
size_mib=$(du -sm "$work/reports" | cut -f1)
# Reports of earlier runs are on the disk: without this the summary's one
# fsync would wait for the journal to carry the gigabytes just copied.
sync

# Best of five runs each, taken in turns: the machine may be shared, and the
# least disturbed run of each is the one that compares.
: >"$work/ours"; : >"$work/theirs"
for _ in 1 2 3 4 5; do
  { /usr/bin/time -f '%e %M' build/bench/tally/corvtally --input "$work/reports" -o "$work/out/summary.html" \
      >"$work/line" || true; } 2>&1 | tail -1 >>"$work/ours"
  { /usr/bin/time -f '%e %M' sh -c "find '$work/reports' -name '*.html' -exec grep -l 'Overall Verdict' {} + >/dev/null"; } \
      2>&1 | tail -1 >>"$work/theirs"
done
ours=$(sort -n "$work/ours" | head -1)
theirs=$(sort -n "$work/theirs" | head -1)
cat "$work/line"
set -- $ours $theirs
python3 - "$1" "$2" "$3" "$4" "$count" "$size_mib" <<'PY'
import sys
t, rss, g, grss, n, mib = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
print(f"{n} pages, {mib} MiB")
print(f"corvtally: {t:.2f} s, peak RSS {rss / 1024:.1f} MiB")
print(f"find + grep -l 'Overall Verdict': {g:.2f} s (grep peak RSS {grss / 1024:.1f} MiB)")
print(f"time ratio {t / g:.2f} (target < 1.0); memory target < 64 MiB plus the entries")
PY
uptime
