"""Summary pages of corvtally over real corvane pages, for the browser tests:

    python3 tally_pages.py CORVTALLY ANALYZE_DIR OUT_DIR

ANALYZE_DIR holds the pages of analyze_pages.py (pages.json lists them).
Writes into OUT_DIR:
- runs/: the pages under names that need encoding in a link (#, %, blanks,
  ':', '<', '&', '?', non-ASCII), in nested folders;
- out/summary.html: their summary, one folder away from the reports;
- many/: 101 names of one passing page (hard links, no copies);
- many.html: its summary, whose Passed table is paged;
- run-123/ and latest -> run-123: a summary written through a link to a
  folder (latest/summary.html), as CI jobs keep their newest run;
- slash/: a report named with a backslash (a\\b.html), a plain character of
  the name on Linux;
- big/ and big.html: 20,000 entries (10,000 reports, 10,000 other pages);
- summary.json: what the browser test expects (the summaries and the link
  target of every report).
"""
import json
import os
import shutil
import subprocess
import sys

NAMES = ['case#3', '50%', 'a b', 'javascript:x', 'lt<gt', 'amp&x', 'caf\u00e9 \u20ac', 'deep/er/r?x=1']


def main(argv):
    if len(argv) != 4:
        print('usage: tally_pages.py CORVTALLY ANALYZE_DIR OUT_DIR', file=sys.stderr)
        return 2
    tally, analyze_dir, out = argv[1:]
    with open(os.path.join(analyze_dir, 'pages.json')) as f:
        pages = json.load(f)
    shutil.rmtree(out, ignore_errors=True)
    runs = os.path.join(out, 'runs')
    reports = {}
    for i, name in enumerate(NAMES):
        page = pages[i % len(pages)]
        rel = '%s-%s.html' % (name, page['name'])
        path = os.path.join(runs, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.link(os.path.join(analyze_dir, page['file']), path)
        reports[rel] = page['verdict']
    passing = next(p for p in pages if p['verdict'] == 'PASS')
    many = os.path.join(out, 'many')
    os.makedirs(many)
    for i in range(101):
        os.link(os.path.join(analyze_dir, passing['file']), os.path.join(many, 'case-%03d.html' % i))
    slash = os.path.join(out, 'slash')
    os.makedirs(slash)
    os.link(os.path.join(analyze_dir, passing['file']), os.path.join(slash, 'a\\b.html'))
    os.makedirs(os.path.join(out, 'run-123'))
    os.symlink('run-123', os.path.join(out, 'latest'))
    big = os.path.join(out, 'big')
    for i in range(20000):
        folder = os.path.join(big, 'suite-%02d' % (i // 1000))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, 'case-%05d.html' % i)
        if i % 2:
            with open(path, 'w') as f:
                f.write('<!doctype html><title>notes %d</title><p>not a report</p>\n' % i)
        else:
            os.link(os.path.join(analyze_dir, passing['file']), path)
    failed = 0
    for args in ([tally, '--input', runs, '-o', os.path.join(out, 'out', 'summary.html')],
                 [tally, '--input', many, '-o', os.path.join(out, 'many.html')],
                 [tally, '--input', slash, '-o', os.path.join(out, 'latest', 'summary.html')],
                 [tally, '--input', big, '-o', os.path.join(out, 'big.html')]):
        proc = subprocess.run(args, capture_output=True, text=True)
        if not proc.stdout.startswith('wrote ') or proc.returncode not in (0, 1):
            failed += 1
            print(proc.stderr, file=sys.stderr)
    with open(os.path.join(out, 'summary.json'), 'w') as f:
        json.dump({'summary': 'out/summary.html', 'many': 'many.html', 'linked': 'latest/summary.html',
                   'big': 'big.html', 'reports': reports}, f)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
