#!/usr/bin/env bash
# corvtally beside `find DIR -name '*.html' -exec grep -l 'Overall Verdict' {} +`
# and single-threaded ripgrep (`rg -j1 -l`), on the same folders, in one run:
#   - 100,000 small .html files that are no reports (SMALL), 1,000 a folder;
#   - 2,000 real corvane analyze pages of about 1 MB (REPORTS), 100 a folder,
#     copies of pages the built corvane wrote (PASS and FAIL runs).
# The three run five times in turns (the first runs warm the page cache) and
# the best time of each is compared; corvtally's peak memory is printed
# beside its target: 64 MiB plus the 2.2 KiB each report found keeps.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
corvane_need_packages cmake g++ make ripgrep time
small=${SMALL:-100000}
reports=${REPORTS:-2000}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target corvane corvtally >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

need_kib=$((reports * 1400 + small * 2))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((need_kib * 2)) ]; then
  echo "only $((free_kib / 1024)) MiB free beside $work, $((need_kib / 1024)) MiB needed twice over" >&2
  exit 1
fi

python3 tests/e2e/analyze_pages.py build/bench/cli/corvane "$work/src" >/dev/null
python3 - "$work" "$small" "$reports" <<'PY'
import os, shutil, sys
work, small, reports = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(small):
    folder = os.path.join(work, 'small', 'd%03d' % (i // 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'note-%06d.html' % i), 'w') as f:
        f.write('<!doctype html><html><head><title>note %d</title></head><body><p>%s</p></body></html>\n'
                % (i, 'x' * 300))
pages = [os.path.join(work, 'src', n + '.html') for n in ('stereo-continuous', 'mono-deep-pass', 'mono-freqsweep')]
for i in range(reports):
    folder = os.path.join(work, 'reports', 'suite-%03d' % (i // 100))
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(pages[i % 3], os.path.join(folder, 'case-%05d.html' % i))
PY
# Reports of earlier runs are on the disk: without this the summary's one
# fsync would wait for the journal to carry what was just written.
sync

for set in small reports; do
  dir="$work/$set"
  /usr/bin/time -o "$work/rss" -f '%M' build/bench/tally/corvtally --input "$dir" -o "$work/out/$set.html" \
    >/dev/null 2>&1 || true
  # Five rounds, the three programs in turn in each; the best time of each
  # (perf_counter, so that runs of tens of milliseconds still compare).
  python3 - "$set" "$dir" "$work/out/$set.html" "$(tail -1 "$work/rss")" <<'PY'
import subprocess, sys, time
name, folder, out, rss_kib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# The report pages are read cold, as a CI job meets them after the runs
# that wrote them (root can empty the page cache; elsewhere they stay warm);
# the many small files warm, as the issue that asked for them measured.
cold = name == 'reports'


def drop_caches():
    try:
        subprocess.run(['sync'])
        with open('/proc/sys/vm/drop_caches', 'w') as f:
            f.write('3\n')
        return True
    except OSError:
        return False
runs = {
    'corvtally': ['build/bench/tally/corvtally', '--input', folder, '-o', out],
    'grep': ['sh', '-c', "find '%s' -name '*.html' -exec grep -l 'Overall Verdict' {} +" % folder],
    'rg': ['rg', '-j1', '-l', '--no-ignore', '-g', '*.html', 'Overall Verdict', folder],
}
best = {k: float('inf') for k in runs}
dropped = False
for _ in range(5):
    for k, argv in runs.items():
        if cold:
            dropped = drop_caches()
        t = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best[k] = min(best[k], time.perf_counter() - t)
count = sum(1 for _ in subprocess.run(['find', folder, '-name', '*.html'], capture_output=True,
                                      text=True).stdout.splitlines())
found = count if name == 'reports' else 0
target = 64 + found * 2.2 / 1024
t, g, r = best['corvtally'], best['grep'], best['rg']
state = 'cold' if cold and dropped else 'warm'
print(f"{name} ({state}): {count} files; corvtally {t:.3f} s, peak RSS {rss_kib / 1024:.1f} MiB (target < {target:.0f} MiB); "
      f"find + grep -l {g:.3f} s; rg -j1 -l {r:.3f} s; ratios {t / g:.2f} and {t / r:.2f} (target <= 1.0)")
PY
done
uptime
