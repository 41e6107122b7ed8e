"""Summary pages of corvtally over real corvane pages, for the browser tests:

    python3 tally_pages.py CORVTALLY ANALYZE_DIR OUT_DIR

ANALYZE_DIR holds the pages of analyze_pages.py (pages.json lists them).
Writes into OUT_DIR:
- runs/: the pages under names that need encoding in a link (#, %, blanks,
  ':', '<', '&', '?', non-ASCII), in nested folders;
- out/summary.html: their summary, one folder away from the reports;
- many/: 101 names of one passing page (hard links, no copies);
- many.html: its summary, whose Passed table is paged;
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
    failed = 0
    for args in ([tally, '--input', runs, '-o', os.path.join(out, 'out', 'summary.html')],
                 [tally, '--input', many, '-o', os.path.join(out, 'many.html')]):
        proc = subprocess.run(args, capture_output=True, text=True)
        if not proc.stdout.startswith('wrote '):
            failed += 1
            print(proc.stderr, file=sys.stderr)
    with open(os.path.join(out, 'summary.json'), 'w') as f:
        json.dump({'summary': 'out/summary.html', 'many': 'many.html', 'reports': reports}, f)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
