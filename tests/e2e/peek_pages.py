"""A few `corvpeek --html` runs on WAV files made by sox whose pages between
them show what the page can show: two channels with peaks, a channel without
peaks, a query at the first frame, and a file with more channels than are
searched.

Used by test_corvpeek.py and, as a script, by the browser tests:

    python3 peek_pages.py CORVPEEK OUT_DIR

writes OUT_DIR/<name>.html for every run and OUT_DIR/pages.json listing them
(name, file, cards: the channel cards the page holds, peaks: peaks per card).
"""
import json
import os
import subprocess
import sys


class PeekRun:
    def __init__(self, name, sox_args, query, cards):
        self.name = name
        self.sox_args = sox_args  # arguments of `sox -n ... FILE synth ...` after the output file
        self.query = query        # corvpeek options besides --input and --html
        self.cards = cards        # channel cards the page holds


RUNS = [
    PeekRun('stereo-tones', ['-r', '48000', '-c', '2', '-b', '24', '-D', '{wav}', 'synth', '2', 'sine', '440',
                             'sine', '2500', 'vol', '0.5'], ['--at', '1.0', '--top', '3'], 2),
    PeekRun('mono-silence', ['-r', '44100', '-c', '1', '-b', '16', '-D', '{wav}', 'trim', '0', '1'],
            ['--at-sample', '22050'], 1),
    PeekRun('float-start', ['-r', '96000', '-c', '1', '-e', 'floating-point', '-b', '32', '{wav}', 'synth', '1',
                            'sine', '1000', 'sine', '7000', 'remix', '1,2', 'vol', '0.4'],
            ['--at-sample', '0', '--window-samples', '8192'], 1),
    PeekRun('ten-channels', ['-r', '48000', '-c', '10', '-b', '16', '-D', '{wav}', 'synth', '1'] +
            [w for k in range(10) for w in ('sine', str(300 * (k + 1)))] + ['vol', '0.3'],
            ['--at', '0.5', '--json'], 8),
]


def make_wav(run, out_dir):
    wav = os.path.join(out_dir, run.name + '.wav')
    subprocess.run(['sox', '-n'] + [a.replace('{wav}', wav) for a in run.sox_args], check=True)
    return wav


def write_pages(corvpeek, out_dir):
    """Runs every run into out_dir; returns [(run, html_path, completed_process)]."""
    os.makedirs(out_dir, exist_ok=True)
    done = []
    for run in RUNS:
        wav = make_wav(run, out_dir)
        html = os.path.join(out_dir, run.name + '.html')
        proc = subprocess.run([corvpeek, '--input', wav, '--html', html] + run.query, capture_output=True,
                              text=True)
        done.append((run, html, proc))
    with open(os.path.join(out_dir, 'pages.json'), 'w') as f:
        json.dump([{'name': r.name, 'file': os.path.basename(p), 'cards': r.cards} for r, p, _ in done], f)
    return done


def main(argv):
    if len(argv) != 3:
        print('usage: peek_pages.py CORVPEEK OUT_DIR', file=sys.stderr)
        return 2
    failed = 0
    for run, path, proc in write_pages(argv[1], argv[2]):
        if proc.returncode != 0 or not os.path.isfile(path):
            failed += 1
            print('%s: exit %d\n%s' % (run.name, proc.returncode, proc.stderr), file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
