"""A set of `corvane plot` runs on files written by Debian's sox, mono and
stereo at 22.05, 44.1, 96 and 192 kHz, each of 16-bit, 24-bit, 32-bit float
and 64-bit float twice, each rate in both layouts.

Used by test_plot.py and, as a script, by the browser tests, which load the
same pages:

    python3 plot_pages.py CORVANE OUT_DIR

writes OUT_DIR/<name>.html (and .json) for every run and OUT_DIR/pages.json
listing them.
"""
import json
import os
import subprocess
import sys

SECONDS = 0.4


class PlotRun:
    def __init__(self, rate, channels, bits, is_float):
        self.rate = rate
        self.channels = channels
        self.bits = bits
        self.is_float = is_float
        self.name = '%s-%d-%s%d' % ('stereo' if channels == 2 else 'mono', rate, 'f' if is_float else 'i', bits)

    @property
    def fft_size(self):
        """The size the plot picks for this rate and length (no defaults file)."""
        n = 8192 if self.rate <= 48000 else 16384 if self.rate <= 96000 else 32768
        frames = int(round(self.rate * SECONDS))
        while n > 8192 and n > frames:
            n //= 2
        return n


RUNS = [
    PlotRun(22050, 1, 16, False),
    PlotRun(22050, 2, 32, True),
    PlotRun(44100, 1, 24, False),
    PlotRun(44100, 2, 64, True),
    PlotRun(96000, 1, 32, True),
    PlotRun(96000, 2, 16, False),
    PlotRun(192000, 1, 64, True),
    PlotRun(192000, 2, 24, False),
]


def write_input(run, path):
    """A two-tone file (1 kHz left, 440 Hz right) with a quiet noise bed, by sox."""
    encoding = ['-e', 'floating-point'] if run.is_float else ['-e', 'signed-integer']
    tones = ['sine', '1000', 'sine', '440'][:2 * run.channels]
    subprocess.run(['sox', '-n', '-r', str(run.rate), '-c', str(run.channels), '-b', str(run.bits), *encoding, path,
                    'synth', str(SECONDS), *tones, 'vol', '0.5'], check=True)


def write_pages(corvane, out_dir):
    """Runs every plot into out_dir; returns [(run, input, html_path, json_path, completed_process)]."""
    os.makedirs(out_dir, exist_ok=True)
    done = []
    for run in RUNS:
        wav = os.path.join(out_dir, run.name + '.wav')
        write_input(run, wav)
        proc = subprocess.run([corvane, 'plot', '--input', wav, '--out', out_dir, '--json'], capture_output=True,
                              text=True, errors='replace')
        done.append((run, wav, os.path.join(out_dir, run.name + '.html'), os.path.join(out_dir, run.name + '.json'),
                     proc))
    with open(os.path.join(out_dir, 'pages.json'), 'w') as f:
        json.dump([{'name': r.name, 'file': os.path.basename(p), 'channels': r.channels} for r, _, p, _, _ in done], f)
    return done


def main(argv):
    if len(argv) != 3:
        print('usage: plot_pages.py CORVANE OUT_DIR', file=sys.stderr)
        return 2
    failed = 0
    for run, _, path, _, proc in write_pages(argv[1], argv[2]):
        if proc.returncode != 0 or not os.path.isfile(path):
            failed += 1
            print('%s: exit %d\n%s' % (run.name, proc.returncode, proc.stderr), file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
