"""A set of `corvane analyze` runs on small generated WAV files whose pages
between them show every card and mode: mono and stereo, PASS and FAIL,
snapshot mode with 25 snapshots, the continuous scan (configured, and implied
by a sweep profile), --deepscan and --impulse with and without failing
samples, both bit comparisons, and an ERROR page.

Used by test_whole_page.py and, as a script, by the browser tests, which load
the same pages:

    python3 analyze_pages.py CORVANE OUT_DIR

writes OUT_DIR/<name>.html for every run and OUT_DIR/pages.json listing them.
"""
import json
import os
import shutil
import subprocess
import sys

import wavgen

RATE = 48000
FRAMES = 72000  # 1.5 s: short enough for the sanitizer build, long enough for every check


class PageRun:
    def __init__(self, name, flags, stereo, dut, verdict, config=None, timedomain=False, impulse=False,
                 ref_parts=None, defaults=None):
        self.name = name
        self.flags = flags          # extra analyze options
        self.stereo = stereo
        self.dut = dut              # 'same', 'glitch', 'quieter' or 'mono' (a channel-count mismatch: run error)
        self.verdict = verdict      # 'PASS', 'FAIL' or 'ERROR'
        self.config = config        # --config file text, or None
        self.timedomain = timedomain  # the Time Domain card is on the page
        self.impulse = impulse        # the Impulse Template card is on the page
        self.ref_parts = ref_parts    # the reference copied to out_dir/<parts...> (None: the shared one)
        self.defaults = defaults      # --defaults-cfg file text, or None


# A tester name is any text the defaults file gives; the footer must show it
# as text.
HOSTILE_TESTER = '<script>&\'"x'

# A reference path that tries to close the page's results block and run a
# script of its own; every piece is a valid folder or file name.
HOSTILE_REF_PARTS = ['caps', '<', 'SCRIPT><script>document.title=\'x\'<', 'script><!--.wav']

RUNS = [
    PageRun('mono-pass', [], False, 'same', 'PASS'),
    PageRun('mono-deep-pass', ['--deepscan', '--impulse'], False, 'same', 'PASS', timedomain=True, impulse=True),
    PageRun('stereo-deep-fail', ['--deepscan', '--impulse', '--bitexact', '--bitaccuracy'], True, 'glitch', 'FAIL',
            timedomain=True, impulse=True),
    PageRun('stereo-snapshots25', ['--snapshots', '25'], True, 'quieter', 'PASS'),
    PageRun('stereo-continuous', [], True, 'quieter', 'PASS',
            config=json.dumps({'spectral_fidelity': {'continuous': True, 'overlap_fraction': 0.25},
                               'level_fidelity': {'profile': 'impulse'}}),
            defaults=json.dumps({'general': {'test_engineer': HOSTILE_TESTER, 'tester_info_enabled': True}})),
    PageRun('mono-freqsweep', ['--freqsweep', '--impulse'], False, 'glitch', 'FAIL', impulse=True),
    PageRun('error-channels', [], True, 'mono', 'ERROR'),
    PageRun('hostile-path', [], False, 'same', 'PASS', ref_parts=HOSTILE_REF_PARTS),
]

GLITCH_FRAME = 40000


def _signals(stereo):
    left = wavgen.noise(FRAMES, seed=11)
    return [left, wavgen.noise(FRAMES, seed=12)] if stereo else [left]


def _dut(kind, channels):
    if kind == 'same':
        return channels
    if kind == 'quieter':
        return [wavgen.scaled(c, -0.1) for c in channels]
    if kind == 'glitch':
        # A burst of full-scale samples on every channel: the time-domain,
        # impulse, artifact and bit checks all fail around it.
        out = [list(c) for c in channels]
        for c in out:
            for i in range(GLITCH_FRAME, GLITCH_FRAME + 24):
                c[i] = 0.95 if i % 2 else -0.95
        return out
    if kind == 'mono':
        return channels[:1]
    raise ValueError(kind)


def write_pages(corvane, out_dir):
    """Runs every analyze run into out_dir; returns [(run, html_path, completed_process)]."""
    os.makedirs(out_dir, exist_ok=True)
    done = []
    inputs = {}
    for run in RUNS:
        if run.stereo not in inputs:
            ref = os.path.join(out_dir, 'ref-%s.wav' % ('stereo' if run.stereo else 'mono'))
            inputs[run.stereo] = (ref, _signals(run.stereo))
            wavgen.write_pcm(ref, inputs[run.stereo][1], rate=RATE)
        ref, channels = inputs[run.stereo]
        if run.ref_parts:
            copy = os.path.join(out_dir, *run.ref_parts)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(ref, copy)
            ref = copy
        dut = os.path.join(out_dir, 'dut-%s-%s.wav' % ('stereo' if run.stereo else 'mono', run.dut))
        if not os.path.exists(dut):
            wavgen.write_pcm(dut, _dut(run.dut, channels), rate=RATE)
        args = [corvane, 'analyze', '--ref', ref, '--dut', dut, '--out', os.path.join(out_dir, run.name + '.html'),
                '--quiet', *run.flags]
        if run.config is not None:
            cfg = os.path.join(out_dir, run.name + '.cfg')
            with open(cfg, 'w') as f:
                f.write(run.config)
            args += ['--config', cfg]
        if run.defaults is not None:
            cfg = os.path.join(out_dir, run.name + '.defaults.cfg')
            with open(cfg, 'w') as f:
                f.write(run.defaults)
            args += ['--defaults-cfg', cfg]
        proc = subprocess.run(args, capture_output=True, text=True, errors='replace')
        done.append((run, os.path.join(out_dir, run.name + '.html'), proc))
    with open(os.path.join(out_dir, 'pages.json'), 'w') as f:
        json.dump([{'name': r.name, 'file': os.path.basename(p), 'verdict': r.verdict} for r, p, _ in done], f)
    return done


def main(argv):
    if len(argv) != 3:
        print('usage: analyze_pages.py CORVANE OUT_DIR', file=sys.stderr)
        return 2
    failed = 0
    for run, path, proc in write_pages(argv[1], argv[2]):
        ok = os.path.isfile(path) and proc.returncode == (1 if run.verdict == 'ERROR' else 0)
        if not ok:
            failed += 1
            print('%s: exit %d\n%s' % (run.name, proc.returncode, proc.stderr), file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
