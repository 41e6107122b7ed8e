"""The Windows programs under wine, row by row against the Linux build.

Every row of TABLE runs one command line twice, with the Linux program in
one copy of the fixture folder and with the Windows program (under wine) in
another, and asks for the same exit code, the same console text (line ends
aside), the same JSON members and values, and the same page bytes apart from
the generation time. A row may give the Windows program its own spelling of
a path (backslashes, a drive letter); the texts that differ only by that
spelling are compared after it is mapped back. The rows at the end check
what only Windows has: a report folder on another drive, a path longer than
260 characters, a name outside every single-byte code page.

usage: wine_table.py LINUX_BUILD WINDOWS_BUILD WINE
"""
import json
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
import wavgen  # noqa: E402
from test_trim import capture  # noqa: E402

LINUX, WINDOWS, WINE = (os.path.abspath(a) for a in sys.argv[1:4]) if len(sys.argv) >= 4 else ('', '', '')
PROGRAMS = {'corvane': 'cli/corvane', 'corvpeek': 'peek/corvpeek', 'corvtally': 'tally/corvtally'}
WORK = os.path.join(WINDOWS, 'wine-table')
RATE = 48000
STAMP = re.compile(rb'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC')
# A name outside every single-byte code page (Japanese and Greek letters).
WIDE_NAME = '\u6e2c\u5b9a-\u03a9'

# name, program, Linux arguments, Windows arguments (None: the same), the
# files the run writes (compared), and the input folder it needs.
TABLE = [
    ('analyze pass', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'runs/pass/', '--json'],
     ['analyze', '--ref', 'in\\ref.wav', '--dut', 'in/dut.wav', '--out', 'runs\\pass\\', '--json'],
     ['runs/pass/dut.html', 'runs/pass/dut.json']),
    # Its earlier outputs are replaced, as on Linux.
    ('analyze pass again', 'corvane',
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'runs/pass/', '--json'],
     ['analyze', '--ref', 'in\\ref.wav', '--dut', 'in/dut.wav', '--out', 'runs\\pass\\', '--json'],
     ['runs/pass/dut.html', 'runs/pass/dut.json']),
    ('analyze fail', 'corvane',
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/quiet.wav', '--out', 'runs/fail.html', '--json', '--exit-code'], None,
     ['runs/fail.html', 'runs/fail.json']),
    ('analyze 24-bit pair', 'corvane',
     ['analyze', '--ref', 'in/ref24.wav', '--dut', 'in/dut24.wav', '--out', 'runs/deep/', '--json'], None,
     ['runs/deep/dut24.html', 'runs/deep/dut24.json']),
    ('analyze error report', 'corvane',
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/mono.wav', '--out', 'runs/err/', '--json'], None,
     ['runs/err/mono.html', 'runs/err/mono.json']),
    # The output would replace an input: refused, by file identity on Windows.
    ('analyze over its input', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'in/ref.wav'],
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'in\\ref.wav'], []),
    ('analyze missing input', 'corvane', ['analyze', '--ref', 'in/nothing.wav', '--dut', 'in/dut.wav', '--out', 'x/'],
     None, []),
    # Output folders that are missing, or whose parent is: refused in words
    # before the inputs are read.
    ('analyze into a missing folder', 'corvane',
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'gone/r.html'],
     ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'gone\\r.html'], []),
    ('plot below a missing folder', 'corvane', ['plot', '--input', 'in/ref.wav', '--out', 'gone/deeper/'],
     ['plot', '--input', 'in/ref.wav', '--out', 'gone\\deeper\\'], []),
    ('analyze bad option', 'corvane', ['analyze', '--bogus'], None, []),
    ('plot', 'corvane', ['plot', '--input', 'in/ref.wav', '--out', 'plots/', '--json'],
     ['plot', '--input', 'in\\ref.wav', '--out', 'plots\\', '--json'], ['plots/ref.html', 'plots/ref.json']),
    ('trim', 'corvane', ['trim', '--input', 'in/capture.wav', '--out', 'trimmed.wav'], None, ['trimmed.wav']),
    ('trim without tones', 'corvane', ['trim', '--input', 'in/ref.wav', '--out', 'none.wav'], None, []),
    ('peek text', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0.5'], None, []),
    ('peek csv', 'corvpeek', ['--input', 'in/ref.wav', '--at', '0.25', '--csv'], None, []),
    ('peek json and page', 'corvpeek', ['--input', 'in/ref24.wav', '--at', '0.5', '--json', '--html', 'peek.html'],
     None, ['peek.html']),
    ('peek past 2 GiB', 'corvpeek', ['--input', 'in/big.wav', '--at', '0.5', '--json'], None, []),
    ('plot past 2 GiB', 'corvane', ['plot', '--input', 'in/big.wav', '--out', 'big.html', '--json'], None,
     ['big.html', 'big.json']),
    ('peek float', 'corvpeek', ['--input', 'in/float.wav', '--at-sample', '1000'], None, []),
    ('version', 'corvtally', ['--version'], None, []),
    ('usage', 'corvane', [], None, []),
    # Reads the reports the rows above wrote: on Windows those of the
    # Windows corvane.
    ('tally', 'corvtally', ['--input', 'runs', '-o', 'summary/all.html', '--json'],
     ['--input', 'runs', '-o', 'summary\\all.html', '--json'], ['summary/all.html', 'summary/all.json']),
    ('tally missing folder', 'corvtally', ['--input', 'nowhere', '-o', 's.html'], None, []),
]


def fixtures(folder):
    os.makedirs(folder)
    n = RATE
    left, right = wavgen.noise(n, seed=3), wavgen.noise(n, seed=4)
    wavgen.write_pcm(os.path.join(folder, 'ref.wav'), [left, right])
    wavgen.write_pcm(os.path.join(folder, 'dut.wav'), [wavgen.delayed(left, 37), wavgen.delayed(right, 37)])
    wavgen.write_pcm(os.path.join(folder, 'quiet.wav'), [wavgen.scaled(left, -3), wavgen.scaled(right, -3)])
    wavgen.write_pcm(os.path.join(folder, 'mono.wav'), [left])
    tone = wavgen.tones(n, RATE)
    wavgen.write_pcm(os.path.join(folder, 'ref24.wav'), [tone, tone], bits=24)
    wavgen.write_pcm(os.path.join(folder, 'dut24.wav'), [wavgen.delayed(tone, 5)] * 2, bits=24)
    wavgen.write_float(os.path.join(folder, 'float.wav'), [tone])
    wavgen.write_pcm(os.path.join(folder, 'capture.wav'), capture(4 * RATE, [RATE // 2, 3 * RATE]))


def sparse_wav(path, channels):
    """A WAV whose samples lie beyond 2 GiB: a first "data" chunk of 2.5 GB
    (a hole on disk, replaced by the later one) before "fmt " and the real
    "data" chunk, so reading it needs 64-bit seeks and positions."""
    wavgen.write_pcm(path + '.tmp', channels)
    with open(path + '.tmp', 'rb') as f:
        plain = f.read()
    os.remove(path + '.tmp')
    hole = 2500000000
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + b'data' + struct.pack('<I', hole))
        f.seek(hole, os.SEEK_CUR)
        f.write(plain[12:])


def wine_env():
    env = dict(os.environ)
    env['WINEPREFIX'] = os.path.join(WINDOWS, 'wineprefix')
    env['WINEDEBUG'] = '-all'
    return env


def run(platform, program, args, cwd):
    if platform == 'linux':
        cmd = [os.path.join(LINUX, PROGRAMS[program])] + args
        env = None
    else:
        cmd = [WINE, os.path.join(WINDOWS, PROGRAMS[program]) + '.exe'] + args
        env = wine_env()
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=900, env=env)
    return p.returncode, p.stdout.replace(b'\r\n', b'\n'), p.stderr.replace(b'\r\n', b'\n')


def respelt(data, linux_args, windows_args):
    """Windows output with each Windows-only path spelling mapped back (the
    page and JSON escape a backslash, so both forms are mapped)."""
    pairs = [(w, l) for w, l in zip(windows_args, linux_args) if w != l]
    # A folder named with its separator, and a page whose JSON file is named after it.
    pairs += [(w.rstrip('\\/'), l.rstrip('/')) for w, l in pairs if w.rstrip('\\/') != w]
    pairs += [(w[:-5], l[:-5]) for w, l in pairs if w.endswith('.html') and l.endswith('.html')]
    pairs.sort(key=lambda p: -len(p[0]))
    for w, l in pairs:
        data = data.replace(w.replace('\\', '\\\\').encode(), l.encode()).replace(w.encode(), l.encode())
        data = data.replace(w.replace('\\', '\\<wbr>').encode(), l.replace('/', '/<wbr>').encode())
    return data


def strict_json(data):
    def refuse(name):
        raise ValueError('non-finite number in JSON: ' + name)
    return json.loads(data.decode('utf-8'), parse_constant=refuse)


def scan_order_aside(doc):
    """The summary JSON lists reports in the order the folder listing gave
    them, which is the platform's own."""
    if isinstance(doc.get('reports'), list):
        doc['reports'].sort(key=lambda r: json.dumps(r, sort_keys=True))
    return doc


class WineTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        fixtures(os.path.join(WORK, 'inputs'))
        for side in ('linux', 'windows'):
            os.makedirs(os.path.join(WORK, side))
            shutil.copytree(os.path.join(WORK, 'inputs'), os.path.join(WORK, side, 'in'))
            os.makedirs(os.path.join(WORK, side, 'runs'))
            sparse_wav(os.path.join(WORK, side, 'in', 'big.wav'), [wavgen.tones(RATE, RATE)])

    def test_table(self):
        for name, program, linux_args, windows_args, outputs in TABLE:
            with self.subTest(name):
                windows_args = windows_args or linux_args
                lin = run('linux', program, linux_args, os.path.join(WORK, 'linux'))
                win = run('windows', program, windows_args, os.path.join(WORK, 'windows'))
                self.assertEqual(win[0], lin[0], 'exit code')
                self.assertEqual(respelt(win[1], linux_args, windows_args), lin[1], 'standard output')
                self.assertEqual(respelt(win[2], linux_args, windows_args), lin[2], 'standard error')
                for out in outputs:
                    with open(os.path.join(WORK, 'linux', out), 'rb') as f:
                        a = f.read()
                    with open(os.path.join(WORK, 'windows', out), 'rb') as f:
                        b = respelt(f.read(), linux_args, windows_args)
                    if out.endswith('.json'):
                        self.assertEqual(scan_order_aside(strict_json(b)), scan_order_aside(strict_json(a)), out)
                    else:
                        self.assertEqual(STAMP.sub(b'TIME', b), STAMP.sub(b'TIME', a), out)

    def test_the_folders_lock(self):
        # Linux locks the folder itself and makes nothing for it; Windows
        # locks the file .corvane.lock there, made when missing. A folder
        # at that name is not followed or replaced: Windows says it cannot
        # lock and places the pair all the same; Linux does not look at it.
        placed = {}
        for side in ('linux', 'windows'):
            here = os.path.join(WORK, side)
            os.makedirs(os.path.join(here, 'locked', '.corvane.lock', 'inside'))
            os.makedirs(os.path.join(here, 'lock-free'))
            for folder in ('locked', 'lock-free'):
                out = folder + ('\\' if side == 'windows' else '/') + 'r.html'
                code, _, err = run(side, 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out',
                                                     out, '--json', '--quiet'], here)
                placed[side, folder] = (code, err, sorted(os.listdir(os.path.join(here, folder))))
        self.assertEqual(placed['linux', 'lock-free'], (0, b'', ['r.html', 'r.json']))
        self.assertEqual(placed['windows', 'lock-free'], (0, b'', ['.corvane.lock', 'r.html', 'r.json']))
        self.assertEqual(placed['linux', 'locked'], (0, b'', ['.corvane.lock', 'r.html', 'r.json']))
        self.assertEqual(placed['windows', 'locked'],
                         (0, b"warning: cannot lock folder 'locked' ('.corvane.lock' there is not a regular file); "
                             b"placing outputs there without waiting for other runs\n",
                          ['.corvane.lock', 'r.html', 'r.json']))
        self.assertEqual(os.listdir(os.path.join(WORK, 'windows', 'locked', '.corvane.lock')), ['inside'])

    def holder(self):
        """hold_lock.c built for Windows."""
        holder = os.path.join(WINDOWS, 'hold_lock.exe')
        compiler = shutil.which('x86_64-w64-mingw32-gcc')
        self.assertIsNotNone(compiler, 'the MinGW-w64 compiler builds the holder')
        subprocess.run([compiler, '-O2', '-o', holder, os.path.join(HERE, 'hold_lock.c')], check=True)
        return holder

    def test_a_run_that_waits_for_the_lock_says_so(self):
        # Another Windows process holds the folder's lock: the run says once
        # that it waits, places nothing meanwhile, and its pair once the
        # lock is let go. No clock: it cannot end before.
        holder = self.holder()
        here = os.path.join(WORK, 'windows')
        os.makedirs(os.path.join(here, 'held'))
        p, said = None, []
        hold = subprocess.Popen([WINE, holder, 'held\\.corvane.lock'], cwd=here, env=wine_env(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(hold.stdout.readline().strip(), b'held')
            p = subprocess.Popen([WINE, os.path.join(WINDOWS, PROGRAMS['corvane']) + '.exe', 'analyze', '--ref',
                                  'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'held\\r.html', '--json', '--quiet'],
                                 cwd=here, env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # A guard against a run that waits without a word, not a bound on its time.
            said = select.select([p.stderr], [], [], 300)[0]
            line = p.stderr.readline() if said else b'(nothing said)'
            self.assertEqual(line.replace(b'\r\n', b'\n'),
                             b"note: waiting for another run to finish placing its outputs in 'held'\n")
            self.assertIsNone(p.poll())
            self.assertEqual([n for n in os.listdir(os.path.join(here, 'held')) if n.startswith('r.')], [])
        finally:
            hold.communicate(b'\n', timeout=900)
            if p and not said:
                p.kill()
        out, err = p.communicate(timeout=900)
        self.assertEqual((p.returncode, err), (0, b''))
        self.assertEqual(sorted(os.listdir(os.path.join(here, 'held'))), ['.corvane.lock', 'r.html', 'r.json'])

    def test_a_cut_pair_leaves_a_note_naming_full_paths(self):
        # Another process holds the JSON open so that no rename replaces it:
        # the page goes in place, the JSON's rename fails, and the note that
        # stays names both by full paths, drive and all, whatever spelling
        # the run was given.
        holder = self.holder()
        here = os.path.join(WORK, 'windows')
        folder = os.path.join(here, 'cut')
        os.makedirs(folder)
        hold = subprocess.Popen([WINE, holder, '--unshared', 'cut\\r.json'], cwd=here, env=wine_env(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(hold.stdout.readline().strip(), b'held')
            code, _, _ = run('windows', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out',
                                                    'cut\\..\\cut\\r.html', '--json', '--quiet'], here)
        finally:
            hold.communicate(b'\n', timeout=900)
        self.assertEqual(code, 1)
        self.assertTrue(os.path.exists(os.path.join(folder, 'r.html')))
        notes = [n for n in os.listdir(folder) if n.startswith('.corvane-placing-')]
        self.assertEqual(len(notes), 1, os.listdir(folder))
        with open(os.path.join(folder, notes[0]), 'rb') as f:
            full = 'Z:' + folder.replace('/', '\\')
            self.assertEqual(f.read().decode(), '%s\\r.html\n%s\\r.json\n' % (full, full))

    def test_summary_on_another_drive_links_absolutely(self):
        # Wine maps the Linux root to Z: and its own folder to C:, so the
        # summary and the reports lie on two drives: no relative link exists.
        drive_c = os.path.join(WINDOWS, 'wineprefix', 'drive_c')
        here = os.path.join(WORK, 'windows')
        run('windows', 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'other/'], here)
        shutil.rmtree(os.path.join(drive_c, 'corvane-summary'), ignore_errors=True)
        code, out, err = run('windows', 'corvtally', ['--input', 'other', '-o', 'C:\\corvane-summary\\s.html'], here)
        self.assertEqual((code, err), (0, b''))
        with open(os.path.join(drive_c, 'corvane-summary', 's.html'), 'rb') as f:
            page = f.read().decode()
        target = 'file:///Z:' + os.path.join(here, 'other', 'dut.html')
        self.assertIn('<a href="%s">dut</a>' % target, page)

    def test_defaults_file_beside_the_program(self):
        # The program finds "corvane-defaults.cfg" in its own folder; one that
        # does not parse stops every subcommand.
        results = {}
        for side, program in (('linux', 'cli/corvane'), ('windows', 'cli/corvane.exe')):
            folder = os.path.join(WORK, side + '-bin')
            os.makedirs(folder, exist_ok=True)
            shutil.copy(os.path.join(LINUX if side == 'linux' else WINDOWS, program), folder)
            with open(os.path.join(folder, 'corvane-defaults.cfg'), 'w') as f:
                f.write('{ "general": { ')
            exe = os.path.join(folder, os.path.basename(program))
            cmd = [exe] if side == 'linux' else [WINE, exe]
            p = subprocess.run(cmd + ['plot', '--input', 'in/ref.wav', '--out', 'cfg.html'], capture_output=True,
                               cwd=os.path.join(WORK, side), timeout=900, env=None if side == 'linux' else wine_env())
            results[side] = (p.returncode, p.stdout, p.stderr.replace(b'\r\n', b'\n'))
            # A missing input is worded alike on both systems, not in each one's own words.
            os.remove(os.path.join(folder, 'corvane-defaults.cfg'))
            p = subprocess.run(cmd + ['plot', '--input', 'in/none.wav', '--out', 'cfg.html'], capture_output=True,
                               cwd=os.path.join(WORK, side), timeout=900, env=None if side == 'linux' else wine_env())
            results[side + ' missing'] = (p.returncode, p.stdout, p.stderr.replace(b'\r\n', b'\n'))
        self.assertEqual(results['windows'], results['linux'])
        self.assertEqual(results['linux'], (1, b'', b"error: failed to read or parse corvane-defaults.cfg (line 1, "
                                                    b"column 16: the text ends before '}' closes the object)\n"))
        self.assertEqual(results['windows missing'], results['linux missing'])
        self.assertEqual(results['linux missing'],
                         (1, b'', b"error: failed to read --input 'in/none.wav' (file not found)\n"))

    def test_folder_link_back_up_the_tree(self):
        # A folder link to an ancestor is walked once: the loop guard knows
        # folders by their identity (volume serial and file index there).
        found = {}
        for side in ('linux', 'windows'):
            here = os.path.join(WORK, side)
            os.makedirs(os.path.join(here, 'loop', 'inner'))
            run(side, 'corvane', ['analyze', '--ref', 'in/ref.wav', '--dut', 'in/dut.wav', '--out', 'loop/inner/r.html'],
                here)
            os.symlink('..', os.path.join(here, 'loop', 'inner', 'up'))
            code, out, err = run(side, 'corvtally', ['--input', 'loop', '-o', 'loop-summary.html', '--json'], here)
            with open(os.path.join(here, 'loop-summary.json'), 'rb') as f:
                found[side] = (code, err, [r['relative_path'] for r in strict_json(f.read())['reports']])
        self.assertEqual(found['windows'], found['linux'])
        self.assertEqual(found['linux'], (0, b'', ['inner/r.html']))

    def test_long_paths_and_wide_names(self):
        # A folder path of more than 260 characters and names outside the
        # code page: the same reports and summary as on Linux.
        deep = '/'.join(['a-rather-long-folder-name-%02d' % i for i in range(12)])
        self.assertGreater(len(os.path.join(WORK, 'windows', deep)), 300)
        links = {}
        for side in ('linux', 'windows'):
            here = os.path.join(WORK, side)
            os.makedirs(os.path.join(here, deep))
            ref = os.path.join(deep, WIDE_NAME + '.wav')
            shutil.copy(os.path.join(here, 'in', 'ref.wav'), os.path.join(here, ref))
            args = ['analyze', '--ref', ref, '--dut', 'in/dut.wav', '--out', deep + '/' + WIDE_NAME + '/', '--json']
            code, out, err = run(side, 'corvane', args, here)
            self.assertEqual(code, 0, err)
            with open(os.path.join(here, deep, WIDE_NAME, 'dut.json'), 'rb') as f:
                strict_json(f.read())
            code, out, err = run(side, 'corvtally', ['--input', deep, '-o', deep + '/s.html', '--json'], here)
            self.assertEqual((code, err), (0, b''), side)
            with open(os.path.join(here, deep, 's.json'), 'rb') as f:
                summary = strict_json(f.read())
            with open(os.path.join(here, deep, 's.html'), 'rb') as f:
                links[side] = re.findall(rb'<a href="([^"]*)"', f.read())
            self.assertEqual(summary['total_reports'], 1)
            self.assertEqual(summary['passed'], 1)
        self.assertEqual(links['windows'], links['linux'])
        self.assertTrue(links['linux'])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
