"""corvtally end to end: real pages written by corvane analyze summarised
and checked against the results JSON of each run; every console line and
message; the JSON path and folder creation; the walk over links, FIFOs and
folders it cannot search, which fail the suite; links that lead to their
reports whatever the names; and the summary page as a whole document."""
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import urllib.parse

import wavgen
from test_whole_page import check_document, refuse_constant

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
TALLY = os.path.join(BUILD, 'tally', 'corvtally')
RATE = 48000
N = 48000

USAGE = ('corvtally -- pass/fail summary of corvane analyze reports\n'
         '\n'
         'usage:\n'
         '  corvtally --input <directory> -o <summary.html> [--json]\n'
         '\n'
         '  --input DIR  directory of corvane analyze HTML reports (scanned recursively)\n'
         '  -o FILE      summary HTML file to write (missing folders are created)\n'
         '  --json       also write the summary as JSON, next to the HTML file\n')

# The navigation label of each check id the results JSON uses.
# The results JSON's check ids and the tab labels corvtally lists them by; a
# run that fails on length is marked on the Signal Alignment tab, where the
# page shows the mismatch.
LABELS = {'length_mismatch': 'Signal Alignment', 'bitexact': 'Bit-Exactness', 'levelfidelity': 'Level Fidelity',
          'artifact': 'Artifact Detection', 'spectral': 'Spectral Fidelity', 'distortion': 'Distortion',
          'loudness': 'Loudness'}

# A page of `corvane plot` as its writer lays it out: navigation without fail
# marks, no Overall Verdict.
PLOT_PAGE = ('<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>take -- Corvane Plot</title>\n'
             '</head>\n<body>\n<div class="dash">\n<nav class="nav-tabs">\n<a href="#spectral">Spectrum</a>\n'
             '<a href="#spectral-linear">Frequency (Linear)</a>\n<a href="#overview">Signal Overview</a>\n'
             '<a href="#energy">Time Energy</a>\n</nav>\n<section class="card" id="spectral">\n<div class="card-head">\n'
             '<div class="htext"><h3>Spectrum</h3></div>\n<span class="badge info">Single File</span>\n</div>\n'
             '<div class="card-body">\n</div>\n</section>\n</div>\n</body>\n</html>\n')


def strict_json(path):
    with open(path, 'rb') as f:
        return json.loads(f.read().decode('utf-8'), parse_constant=refuse_constant)


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def run(*args, **kw):
    # A hang guard, generous for the sanitizer build on a busy machine.
    return subprocess.run([TALLY, *args], capture_output=True, timeout=900, **kw)


def text(proc):
    return proc.returncode, proc.stdout.decode('utf-8', 'replace'), proc.stderr.decode('utf-8', 'replace')


class CorvtallyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        ref = wavgen.noise(N, seed=5)
        cls.ref = os.path.join(root, 'ref.wav')
        wavgen.write_pcm(cls.ref, [ref], rate=RATE)
        glitch = list(ref)
        for i in range(30000, 30024):
            glitch[i] = 0.95 if i % 2 else -0.95
        duts = {
            'pass': [ref],
            'gating': [glitch],
            # Delayed past the length tolerance and a little quieter: the run
            # fails on the length alone, Bit-Exactness fails without gating.
            'nongating': [wavgen.scaled(wavgen.delayed(ref, N // 100 + 5), -0.1)],
            'error': [ref, ref],
        }
        cls.runs = os.path.join(root, 'runs')
        os.makedirs(os.path.join(cls.runs, 'suite'))
        cls.results = {}
        for name, channels in duts.items():
            dut = os.path.join(root, name + '.wav')
            wavgen.write_pcm(dut, channels, rate=RATE)
            page = os.path.join(cls.runs, 'suite', name + '.html')
            proc = subprocess.run([CORVANE, 'analyze', '--ref', cls.ref, '--dut', dut, '--out', page, '--json',
                                   '--quiet'], capture_output=True, text=True)
            assert proc.returncode == (1 if name == 'error' else 0), proc.stderr
            cls.results['suite/%s.html' % name] = strict_json(page[:-5] + '.json')
        with open(os.path.join(cls.runs, 'plot.html'), 'w') as f:
            f.write(PLOT_PAGE)
        os.mkfifo(os.path.join(cls.runs, 'x.html'))  # never opened: a read would wait for a writer forever

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self):
        return tempfile.mkdtemp(dir=self.tmp.name)

    def summarise(self, input_dir, out, *extra, expect=None):
        proc = run('--input', input_dir, '-o', out, *extra)
        if expect is not None:
            self.assertEqual(proc.returncode, expect, proc.stderr)
        return proc

    def check_page(self, path):
        with open(path, 'rb') as f:
            raw = f.read()
        check_document(self, raw)
        return raw.decode('utf-8')

    def test_round_trip_agrees_with_the_results_json(self):
        out = os.path.join(self.fresh(), 'sum', 'summary.html')
        code, stdout, stderr = text(self.summarise(self.runs, out, '--json'))
        json_path = out[:-5] + '.json'
        self.assertEqual(code, 1)
        self.assertEqual(stdout, 'wrote %s (4 corvane reports: 1 passed, 2 failed, 1 errored) + json\nwrote %s\n'
                         % (out, json_path))
        self.assertEqual(stderr, 'warning: 1 entry could not be read; listed as unreadable under Other Files\n')
        doc = strict_json(json_path)
        self.assertEqual((doc['total_reports'], doc['passed'], doc['failed'], doc['errored']), (4, 1, 2, 1))
        self.assertEqual(sorted((o['relative_path'], o['reason']) for o in doc['other_files']),
                         [('plot.html', 'not_analyze_report'), ('x.html', 'unreadable')])
        reports = {r['relative_path']: r for r in doc['reports']}
        self.assertEqual(set(reports), set(self.results))
        for rel, res in self.results.items():
            with self.subTest(rel):
                got = reports[rel]
                if res['status'] != 'analyzed':
                    self.assertEqual(got['verdict'], 'ERROR')
                    self.assertIn('channel', got['error'])
                    self.assertEqual(got['error'], res['error'] if 'error' in res else got['error'])
                    continue
                self.assertEqual(got['verdict'], res['overall_verdict'])
                gating = {LABELS[i] for i in res['gating_failures'].split(',') if i in LABELS}
                failing = {label for key, label in LABELS.items() if res.get(key + '_verdict') == 'FAIL'}
                self.assertEqual(set(got['failed_checks']), gating)
                self.assertEqual(set(got['non_gating_checks']), failing - gating)
                self.assertEqual(got['analysis_mode'], 'Frequency Domain')
        self.assertEqual(reports['suite/nongating.html']['failed_checks'], ['Signal Alignment'])
        self.assertEqual(reports['suite/nongating.html']['non_gating_checks'], ['Bit-Exactness'])
        self.assertEqual(reports['suite/nongating.html']['verdict'], 'FAIL')
        self.assertTrue(reports['suite/gating.html']['failed_checks'])
        page = self.check_page(out)
        self.assertIn('<div class="kpi verdict">\n<div class="k">Suite Verdict</div>\n<div class="v">FAIL', page)
        self.assertIn('<tr><td class="wrap">x.html <small>(unreadable)</small></td></tr>', page)

    def test_every_gating_failure_of_the_results_json_is_named(self):
        # Runs that fail on length alone, on a check alone and on both, one
        # whose length mismatch lies within the tolerance, and a clean one.
        d = self.fresh()
        ref = wavgen.noise(N, seed=5)
        glitched = list(ref)
        for i in range(30000, 30024):
            glitched[i] = 0.95 if i % 2 else -0.95
        short = N // 50  # 2 % of the reference lies outside the overlap
        duts = {
            'length': ref[:N - short],
            'check': glitched,
            'both': glitched[:N - short],
            'within': ref[:N - N // 500],  # 0.2 %, inside the 1 % tolerance
            'clean': ref,
        }
        runs = os.path.join(d, 'runs')
        results = {}
        for name, samples in duts.items():
            dut = os.path.join(d, name + '.wav')
            wavgen.write_pcm(dut, [samples], rate=RATE)
            proc = subprocess.run([CORVANE, 'analyze', '--ref', self.ref, '--dut', dut, '--out', runs + '/', '--json',
                                   '--quiet'], capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            results[name + '.html'] = strict_json(os.path.join(runs, name + '.json'))
        with open(os.path.join(runs, 'length.html')) as f:
            self.assertIn('<a href="#alignment" data-fail>Signal Alignment</a>', f.read())
        with open(os.path.join(runs, 'within.html')) as f:
            self.assertIn('<a href="#alignment">Signal Alignment</a>', f.read())
        self.assertEqual(results['length.html']['gating_failures'], 'length_mismatch')
        self.assertEqual(results['both.html']['gating_failures'].split(','), ['length_mismatch', 'artifact'])
        out = os.path.join(d, 'summary.html')
        self.summarise(runs, out, '--json', expect=1)
        doc = strict_json(out[:-5] + '.json')
        reports = {r['relative_path']: r for r in doc['reports']}
        self.assertEqual(set(reports), set(results))
        for rel, res in results.items():
            with self.subTest(rel):
                named = [LABELS[i] for i in res['gating_failures'].split(',') if i]
                self.assertEqual(sorted(reports[rel]['failed_checks']), sorted(named))
                self.assertEqual(reports[rel]['verdict'], res['overall_verdict'])
        self.assertEqual((reports['within.html']['verdict'], reports['clean.html']['verdict']), ('PASS', 'PASS'))
        with open(out, encoding='utf-8') as f:
            self.assertIn('Signal Alignment', f.read())

    def test_exit_code_counts_only_analyze_reports(self):
        cases = [
            ('pass only', ['suite/pass.html'], 0, '1 corvane reports: 1 passed, 0 failed', ''),
            ('pass and a plot page', ['suite/pass.html', 'plot.html'], 0, '1 corvane reports: 1 passed, 0 failed', ''),
            ('plot page only', ['plot.html'], 0, '0 corvane reports: 0 passed, 0 failed',
             "warning: no corvane analyze reports found in '%s'\n"),
            ('errored run', ['suite/pass.html', 'suite/error.html'], 1,
             '2 corvane reports: 1 passed, 0 failed, 1 errored', ''),
            ('nothing', [], 0, '0 corvane reports: 0 passed, 0 failed',
             "warning: no corvane analyze reports found in '%s'\n"),
        ]
        for name, files, code, counts, warning in cases:
            with self.subTest(name):
                d = self.fresh()
                for f in files:
                    shutil.copy(os.path.join(self.runs, f), os.path.join(d, os.path.basename(f)))
                out = os.path.join(self.fresh(), 's.html')
                got = text(self.summarise(d, out))
                self.assertEqual(got, (code, 'wrote %s (%s)\n' % (out, counts), warning % d if warning else ''))
                page = self.check_page(out)
                suite_pass = not files or files == ['suite/pass.html']
                self.assertIn('<div class="v">%s</div>' % ('PASS' if suite_pass else 'FAIL'), page)

    def test_console_lines_and_messages(self):
        d = self.fresh()
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
        missing = os.path.join(d, 'missing')
        out = os.path.join(self.fresh(), 's.html')
        requires = 'error: corvtally requires --input and -o\n\n' + USAGE
        folder_error = "error: failed to read --input '%s' (%s)\n"
        cases = [
            ([], 1, '', requires),
            (['--json'], 1, '', requires),
            (['--input', d], 1, '', requires),
            (['--help'], 0, USAGE, ''),
            (['--input', d, '-o', out, '-h'], 0, USAGE, ''),
            (['--bogus', '--help'], 1, '', "error: unrecognized argument '--bogus'\n\n" + USAGE),
            (['--help', '--bogus'], 0, USAGE, ''),
            (['--input', d, '--version'], 0, 'corvtally v0.7.1-beta\n', ''),
            (['--version', '--bogus'], 0, 'corvtally v0.7.1-beta\n', ''),
            (['--bogus', '--version'], 1, '', "error: unrecognized argument '--bogus'\n\n" + USAGE),
            (['--input', '--version', '-o', out], 1, '', folder_error % ('--version', 'folder not found')),
            (['--input', d, '-o'], 1, '', 'error: -o needs a value\n\n' + USAGE),
            (['--input'], 1, '', 'error: --input needs a value\n\n' + USAGE),
            (['--input', missing, '-o', out], 1, '', folder_error % (missing, 'folder not found')),
            (['--input', os.path.join(d, 'pass.html'), '-o', out], 1, '',
             folder_error % (os.path.join(d, 'pass.html'), 'not a folder')),
            (['--input', 'x', '--input', d, '-o', out], 0, 'wrote %s (1 corvane reports: 1 passed, 0 failed)\n' % out, ''),
        ]
        for args, code, stdout, stderr in cases:
            with self.subTest(args=args):
                self.assertEqual(text(run(*args)), (code, stdout, stderr))

    def test_json_path_and_folder_creation(self):
        d = self.fresh()
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
        cases = [
            ('summary.html', 'summary.json'),
            ('out/sub/summary.htm', 'out/sub/summary.json'),
            ('x.Html', 'x.Html.json'),
            ('y.HTML', 'y.json'),
            ('z.HTM', 'z.json'),
            ('noext', 'noext.json'),
        ]
        for out, json_name in cases:
            with self.subTest(out):
                cwd = self.fresh()
                proc = subprocess.run([TALLY, '--input', d, '-o', out, '--json'], capture_output=True, text=True,
                                      cwd=cwd)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, 'wrote %s (1 corvane reports: 1 passed, 0 failed) + json\nwrote %s\n'
                                 % (out, json_name))
                self.assertTrue(os.path.isfile(os.path.join(cwd, out)))
                self.assertEqual(strict_json(os.path.join(cwd, json_name))['passed'], 1)
        # A folder that cannot be made: a file stands in the way.
        cwd = self.fresh()
        open(os.path.join(cwd, 'file'), 'w').close()
        proc = subprocess.run([TALLY, '--input', d, '-o', 'file/sub/s.html'], capture_output=True, text=True, cwd=cwd)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (1, '', "error: could not create the folder for 'file/sub/s.html' (Not a directory)\n"))
        long_out = 'a/' * 2100 + 's.html'
        proc = subprocess.run([TALLY, '--input', d, '-o', long_out], capture_output=True, text=True, cwd=cwd)
        self.assertEqual(proc.stderr, "error: failed to write '%s' (File name too long)\n" % long_out)

    def test_a_json_path_that_is_taken_is_refused_before_the_page(self):
        d = self.fresh()
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
        out_dir = self.fresh()
        page = os.path.join(out_dir, 's.html')
        self.summarise(self.fresh(), page, expect=0)  # an earlier summary, of an empty folder
        earlier = read_bytes(page)
        json_path = os.path.join(out_dir, 's.json')
        os.mkdir(json_path)  # a folder where the JSON file would go
        proc = run('--input', d, '-o', page, '--json')
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (1, b'', ("error: failed to write '%s' (not a regular file)\n" % json_path).encode()))
        # Nothing was written: the earlier page and the folder are as they were.
        self.assertEqual(read_bytes(page), earlier)
        self.assertEqual(os.listdir(json_path), [])

    def test_failed_writes(self):
        d = self.fresh()
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
        # No file can be made in /proc.
        self.assertEqual(text(run('--input', d, '-o', '/proc/summary.html')),
                         (1, '', "error: failed to write '/proc/summary.html' (No such file or directory)\n"))
        # The JSON name leads, through a link, to an earlier summary JSON in a
        # folder that cannot be written: neither is written.
        out_dir = self.fresh()
        locked = self.fresh()
        self.summarise(d, os.path.join(locked, 'old.html'), '--json', expect=0)
        os.symlink(os.path.join(locked, 'old.json'), os.path.join(out_dir, 's.json'))
        os.chmod(locked, 0o555)
        prefix = ['setpriv', '--bounding-set=-dac_override,-dac_read_search'] if os.geteuid() == 0 else []
        out = os.path.join(out_dir, 's.html')
        proc = subprocess.run([*prefix, TALLY, '--input', d, '-o', out, '--json'], capture_output=True, timeout=900)
        os.chmod(locked, 0o755)
        # The JSON behind the link in the locked folder is refused by name,
        # with the reason, before the page is written.
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (1, b'', ("error: failed to write '%s' (folder '%s' is not writable: Permission denied)\n"
                                   % (os.path.join(out_dir, 's.json'), locked)).encode()))
        self.assertFalse(os.path.exists(out))

    def test_output_replaces_only_an_earlier_summary(self):
        d = self.fresh()
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
        shutil.copy(os.path.join(self.runs, 'suite', 'gating.html'), d)
        # A summary written into the scanned folder is left out and replaced.
        out = os.path.join(d, 'summary.html')
        self.summarise(d, out, expect=1)
        first = read_bytes(out)
        proc = self.summarise(d, out, '--json', expect=1)
        self.assertIn(b'(2 corvane reports: 1 passed, 1 failed)', proc.stdout)
        self.assertEqual(len(strict_json(os.path.join(d, 'summary.json'))['other_files']), 0)
        self.assertNotEqual(read_bytes(out), b'')
        self.assertEqual(first[:200], read_bytes(out)[:200])
        # A copy under another name is just another page.
        shutil.copy(out, os.path.join(d, 'copy.html'))
        self.summarise(d, out, '--json', expect=1)
        self.assertEqual([o['relative_path'] for o in strict_json(os.path.join(d, 'summary.json'))['other_files']],
                         ['copy.html'])
        os.remove(os.path.join(d, 'copy.html'))
        # Anything else at the output path is somebody's data.
        report = os.path.join(d, 'pass.html')
        before = read_bytes(report)
        plot = os.path.join(self.fresh(), 'plot.html')
        shutil.copy(os.path.join(self.runs, 'plot.html'), plot)
        fifo = os.path.join(self.fresh(), 'fifo.html')
        os.mkfifo(fifo)
        for target in (report, plot, fifo, self.fresh()):
            with self.subTest(target):
                proc = self.summarise(d, target, expect=1)
                self.assertEqual(proc.stdout, b'')
                self.assertTrue(proc.stderr.startswith(b'error: '), proc.stderr)
        self.assertEqual(read_bytes(report), before)
        # An existing JSON file that is not a summary is refused the same way.
        json_out = os.path.join(self.fresh(), 's.html')
        with open(json_out[:-5] + '.json', 'w') as f:
            f.write('{"overall_verdict": "PASS"}\n')
        proc = self.summarise(d, json_out, '--json', expect=1)
        self.assertEqual(proc.stderr, ("error: failed to write '%s' (it exists and is not a corvtally summary JSON "
                                       "file; refusing to replace it)\n" % (json_out[:-5] + '.json')).encode())
        self.assertFalse(os.path.exists(json_out))
        with open(json_out[:-5] + '.json') as f:
            self.assertEqual(f.read(), '{"overall_verdict": "PASS"}\n')
        # An empty file at -o holds nothing to lose: a placeholder is replaced.
        placeholder = os.path.join(self.fresh(), 'placeholder.html')
        open(placeholder, 'w').close()
        proc = self.summarise(d, placeholder)
        self.assertTrue(proc.stdout.startswith(('wrote %s (' % placeholder).encode()), proc.stderr)
        self.check_page(placeholder)

    def test_walk_ends_and_lists_what_it_cannot_read(self):
        d = self.fresh()
        os.makedirs(os.path.join(d, 'a', 'b'))
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), os.path.join(d, 'a', 'b', 'r.html'))
        os.symlink('.', os.path.join(d, 'a', 'self1'))
        os.symlink('.', os.path.join(d, 'a', 'self2'))
        os.symlink('../..', os.path.join(d, 'a', 'b', 'up'))
        os.mkfifo(os.path.join(d, 'a', 'pipe.HTM'))
        os.symlink('nowhere', os.path.join(d, 'dangling.html'))
        os.symlink('nowhere', os.path.join(d, 'dangling'))  # no report's name: nothing to count
        lost = os.path.join(d, 'lost+found')  # empty, and closed to all but root
        os.mkdir(lost)
        os.chmod(lost, 0o700)
        if os.geteuid() == 0:
            os.chown(lost, 65534, 65534)
        out = os.path.join(self.fresh(), 's.html')
        proc = subprocess.run([*self.unprivileged(), TALLY, '--input', d, '-o', out, '--json'], capture_output=True,
                              timeout=900)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        # The walk ends; the two report names that cannot be read, and the
        # folder that cannot be searched, even an empty one, fail the suite.
        self.assertEqual(proc.stderr, ("warning: folder '%s/lost+found' was not searched (cannot open: Permission "
                                       "denied)\nwarning: 3 entries could not be read; listed as unreadable under "
                                       "Other Files\n" % d).encode())
        doc = strict_json(out[:-5] + '.json')
        self.assertEqual([r['relative_path'] for r in doc['reports']], ['a/b/r.html'])
        self.assertEqual([(o['relative_path'], o['reason']) for o in doc['other_files']],
                         [('a/pipe.HTM', 'unreadable'), ('dangling.html', 'unreadable'),
                          ('lost+found/', 'unreadable')])

    def unprivileged(self):
        # As root, run without the capabilities that bypass permissions, so
        # a closed folder really cannot be opened.
        return ['setpriv', '--bounding-set=-dac_override,-dac_read_search'] if os.geteuid() == 0 else []

    def test_a_folder_that_cannot_be_searched_fails_the_suite(self):
        # A failing report in a folder that cannot be searched, beside a
        # passing one: the run must not pass, as it fails once the folder
        # can be searched. (name, how the folder is closed, how corvtally
        # runs, what is listed, the reason.)
        def closed(folder):
            os.chmod(folder, 0)
            self.addCleanup(os.chmod, folder, 0o755)

        def no_lookup(folder):  # listed, but not searchable: neither it nor its folders can be entered
            os.makedirs(os.path.join(folder, 'inner'))
            shutil.move(os.path.join(folder, 'fail.html'), os.path.join(folder, 'inner', 'fail.html'))
            os.chmod(folder, 0o444)
            self.addCleanup(os.chmod, folder, 0o755)

        def behind_a_closed_folder(folder):  # reached through a link, into a folder that may not be entered
            vault = os.path.join(self.fresh(), 'vault')
            os.mkdir(vault)
            shutil.move(folder, os.path.join(vault, 'runs'))
            os.symlink(os.path.join(vault, 'runs'), folder)
            os.chmod(vault, 0)
            self.addCleanup(os.chmod, vault, 0o755)

        def too_deep(folder):
            deep = folder
            for _ in range(256):
                deep = os.path.join(deep, 'd')
                os.mkdir(deep)
            shutil.move(os.path.join(folder, 'fail.html'), os.path.join(deep, 'fail.html'))

        strace = ['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=getdents64', '-e',
                  'inject=getdents64:error=EIO:when=3']
        rows = [
            ('closed', closed, self.unprivileged(), 'hidden/', 'cannot open: Permission denied'),
            ('not searchable', no_lookup, self.unprivileged(), 'hidden/inner/', 'cannot open: Permission denied'),
            ('behind a link it may not follow', behind_a_closed_folder, self.unprivileged(), 'hidden',
             'cannot follow: Permission denied'),
            # The listing of the top folder is read in two calls; the third,
            # the first of "hidden", fails.
            ('listing fails part way', lambda folder: None, strace, 'hidden/', 'cannot read: Input/output error'),
            ('deeper than the walk goes', too_deep, [], 'hidden/' + 'd/' * 256, 'deeper than 256 folder levels'),
        ]
        if not shutil.which('strace'):
            if os.environ.get('CI'):
                self.fail('strace is needed for this test')
            self.skipTest('strace is not installed')
        # LeakSanitizer cannot run under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
        for name, close, prefix, listed, reason in rows:
            with self.subTest(name):
                d = self.fresh()
                shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), os.path.join(d, 'ok.html'))
                os.mkdir(os.path.join(d, 'hidden'))
                shutil.copy(os.path.join(self.runs, 'suite', 'gating.html'), os.path.join(d, 'hidden', 'fail.html'))
                out = os.path.join(self.fresh(), 's.html')
                self.assertEqual(self.summarise(d, out).returncode, 1)  # searchable, the report fails the run
                close(os.path.join(d, 'hidden'))
                proc = subprocess.run([*prefix, TALLY, '--input', d, '-o', out, '--json'], capture_output=True,
                                      timeout=900, env=env)
                self.assertEqual((proc.returncode, proc.stdout.decode()),
                                 (1, 'wrote %s (1 corvane reports: 1 passed, 0 failed) + json\nwrote %s\n'
                                  % (out, out[:-5] + '.json')))
                kind = 'folder' if listed.endswith('/') else 'link'
                self.assertEqual(proc.stderr.decode(),
                                 "warning: %s '%s/%s' was not searched (%s)\nwarning: 1 entry could not be read; "
                                 "listed as unreadable under Other Files\n" % (kind, d, listed.rstrip('/'), reason))
                doc = strict_json(out[:-5] + '.json')
                self.assertEqual(doc['other_files'], [{'relative_path': listed, 'reason': 'unreadable'}])
                page = self.check_page(out)
                self.assertIn('<div class="k">Suite Verdict</div>\n<div class="v">FAIL', page)
                self.assertIn(' <small>(not searched: %s)</small></td></tr>' % reason, page)
        with self.subTest('the input folder itself'):
            # Its listing fails at once: there is nothing to count, and
            # nothing is written.
            d, out = self.fresh(), os.path.join(self.fresh(), 's.html')
            shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), os.path.join(d, 'ok.html'))
            strace[-1] = 'inject=getdents64:error=EIO:when=1'
            proc = subprocess.run([*strace, TALLY, '--input', d, '-o', out], capture_output=True, timeout=900, env=env)
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr.decode()),
                             (1, b'', "error: failed to read --input '%s' (cannot read: Input/output error)\n" % d))
            self.assertFalse(os.path.exists(out))

    def test_links_lead_to_their_reports(self):
        names = ['case#3.html', '50%.html', 'a b.html', 'javascript:x.html', 'lt<gt>.html', 'amp&x.html',
                 'caf\u00e9 \u20ac.html', 'q"\'.html', 'deep/er/r?x=1.html']
        d = self.fresh()
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
            shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), os.path.join(d, name))
        for out in (os.path.join(self.fresh(), 'nested', 'summary.html'), os.path.join(d, 'summary.html')):
            with self.subTest(out):
                self.summarise(d, out, '--json', expect=0)
                page = self.check_page(out)
                import html.parser

                class Links(html.parser.HTMLParser):
                    hrefs = []

                    def handle_starttag(self, tag, attrs):
                        if tag == 'a':
                            self.hrefs.append(dict(attrs)['href'])
                links = Links()
                links.hrefs = []
                links.feed(page)
                self.assertEqual(len(links.hrefs), len(names))
                targets = set()
                for href in links.hrefs:
                    self.assertNotIn(':', href.split('/')[0], href)  # never a scheme
                    path = os.path.normpath(os.path.join(os.path.dirname(out), urllib.parse.unquote(href)))
                    self.assertTrue(os.path.isfile(path), href)
                    targets.add(os.path.relpath(path, d))
                self.assertEqual(targets, set(names))
                self.assertEqual(sorted(r['relative_path'] for r in strict_json(out[:-5] + '.json')['reports']),
                                 sorted(names))

    def test_names_that_are_not_utf8_keep_the_outputs_valid(self):
        d = self.fresh()
        bad = os.path.join(d.encode(), b'bad\xff\x01name.html')
        shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), bad)
        out = os.path.join(self.fresh(), 's.html')
        self.summarise(d, out, '--json', expect=0)
        page = self.check_page(out)  # strict UTF-8 inside
        self.assertIn('/bad%FF%01name.html">bad\ufffd\ufffdname</a>', page)
        doc = strict_json(out[:-5] + '.json')
        self.assertEqual(doc['reports'][0]['relative_path'], 'bad\ufffd\u0001name.html')

    # The faults found from outside, each a row run on real corvane pages.

    def hrefs(self, page):
        import html.parser

        class Links(html.parser.HTMLParser):
            def __init__(self):
                super().__init__()
                self.hrefs = []

            def handle_starttag(self, tag, attrs):
                if tag == 'a':
                    self.hrefs.append(dict(attrs)['href'])
        links = Links()
        links.feed(page)
        return links.hrefs

    def test_faults_found_from_outside(self):
        whole = read_bytes(os.path.join(self.runs, 'suite', 'pass.html'))
        self.assertGreater(len(whole), 200_000)
        with self.subTest('a report cut short is unreadable, wherever it was cut'):
            for cut in (20_000, 200_000, len(whole) - 3):
                d = self.fresh()
                with open(os.path.join(d, 'cut.html'), 'wb') as f:
                    f.write(whole[:cut])
                out = os.path.join(self.fresh(), 's.html')
                proc = self.summarise(d, out, '--json', expect=1)
                self.assertIn(b'1 entry could not be read', proc.stderr)
                doc = strict_json(out[:-5] + '.json')
                self.assertEqual((doc['reports'], doc['other_files']),
                                 ([], [{'relative_path': 'cut.html', 'reason': 'unreadable'}]), cut)
        with self.subTest('a link that leads nowhere under another name is nothing'):
            d = self.fresh()
            shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
            os.symlink('/gone', os.path.join(d, 'capture.wav'))
            os.symlink('round', os.path.join(d, 'round'))
            out = os.path.join(self.fresh(), 's.html')
            proc = self.summarise(d, out, '--json', expect=0)
            self.assertEqual(proc.stderr, b'')
            self.assertEqual(strict_json(out[:-5] + '.json')['other_files'], [])
        with self.subTest('one order: by path, whatever the folder listing says'):
            d = self.fresh()
            names = ['b.html', 'a/z.html', 'B.html', 'a.html', 'c.html', '\u00e9.html']
            for name in names:
                os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
                shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), os.path.join(d, name))
            for name in ('z-notes.html', 'a-notes.html'):
                with open(os.path.join(d, name), 'w') as f:
                    f.write('<p>notes</p>\n')
            out = os.path.join(self.fresh(), 's.html')
            self.summarise(d, out, '--json', expect=0)
            doc = strict_json(out[:-5] + '.json')
            expected = sorted(names, key=lambda n: n.encode())
            self.assertEqual([r['relative_path'] for r in doc['reports']], expected)
            self.assertEqual([o['relative_path'] for o in doc['other_files']], ['a-notes.html', 'z-notes.html'])
        with self.subTest('a backslash is part of a name'):
            cwd = self.fresh()
            d = os.path.join(cwd, 'in')
            os.makedirs(d)
            shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), os.path.join(d, 'a\\b.html'))
            proc = run('--input', 'in', '-o', 'x\\y/s.html', cwd=cwd)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(sorted(os.listdir(cwd)), ['in', 'x\\y'])
            page = self.check_page(os.path.join(cwd, 'x\\y', 's.html'))
            self.assertEqual(self.hrefs(page), ['../in/a%5Cb.html'])
        with self.subTest('a summary written through a link to a folder'):
            root = self.fresh()
            d = os.path.join(root, 'reports')
            os.makedirs(d)
            shutil.copy(os.path.join(self.runs, 'suite', 'pass.html'), d)
            os.makedirs(os.path.join(root, 'ci', 'run-123'))
            os.symlink(os.path.join('ci', 'run-123'), os.path.join(root, 'latest'))
            out = os.path.join(root, 'latest', 's.html')
            self.summarise(d, out, expect=0)
            href = self.hrefs(self.check_page(out))[0]
            # The browser opens root/latest/s.html and resolves from there.
            self.assertEqual(href, '../reports/pass.html')
            self.assertTrue(os.path.isfile(os.path.normpath(os.path.join(root, 'latest', href))))


if __name__ == '__main__':
    unittest.main()
