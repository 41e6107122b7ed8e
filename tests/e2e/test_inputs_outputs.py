"""`corvane analyze` on inputs and outputs that are not plain files or plain
names: FIFOs and pipes as inputs, devices and FIFOs as outputs, very long
paths, names that are not UTF-8, and an ERROR report at the path of a missing
input. Every run has a timeout: a FIFO must never be waited on."""
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import wavgen

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
N = 48000
TIMEOUT = 900  # a hang guard only: a busy machine must not trip it
NOT_REGULAR = ' (not a regular file)'


def refuse_constant(name):
    raise ValueError('non-finite number in JSON: ' + name)


def strict_json_file(path):
    """Strict UTF-8 and strict JSON, as a pipeline's parser would read it."""
    with open(path, 'rb') as f:
        return json.loads(f.read().decode('utf-8'), parse_constant=refuse_constant)


def strict_page(path):
    with open(path, 'rb') as f:
        return f.read().decode('utf-8')


def embedded_results(page):
    m = re.search(r'<script[^>]*id="corvane-results"[^>]*>(.*?)</script>', page, re.S)
    assert m, 'no embedded results block'
    return json.loads(m.group(1), parse_constant=refuse_constant)


class InputsOutputsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ref = os.path.join(cls.tmp.name, 'ref.wav')
        wavgen.write_pcm(cls.ref, [wavgen.noise(N, seed=3)])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp.name)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_corvane(self, *args, exe=CORVANE):
        return subprocess.run([exe, 'analyze', *args], capture_output=True, timeout=TIMEOUT)

    def fifo(self, name):
        p = self.path(name)
        os.mkfifo(p)
        return p

    def test_fifo_or_pipe_as_any_input_is_refused_without_waiting(self):
        fifo = self.fifo('fifo')
        out = self.path('report.html')
        # The WAV inputs are run errors: the reason is in the ERROR report.
        for option, args in (('--ref', ['--ref', fifo, '--dut', self.ref]),
                             ('--dut', ['--ref', self.ref, '--dut', fifo])):
            with self.subTest(option):
                r = self.run_corvane(*args, '--out', out, '--json', '--quiet')
                self.assertEqual(r.returncode, 1, r.stderr)
                line = "error: failed to read %s '%s'%s\n" % (option, fifo, NOT_REGULAR)
                self.assertTrue(r.stderr.decode().startswith(line), r.stderr)
                err = strict_json_file(self.path('report.json'))
                self.assertEqual(err['error'], line[len('error: '):-1])
                self.assertIn('ERROR', strict_page(out))
        # The configuration files stop the run before anything is written.
        os.remove(out)
        os.remove(self.path('report.json'))
        for option, line in (('--config', "error: failed to read or parse --config '%s' (not a regular file)\n" % fifo),
                             ('--defaults-cfg', "error: --defaults-cfg '%s' could not be read (not a regular file)\n"
                              % fifo)):
            with self.subTest(option):
                r = self.run_corvane('--ref', self.ref, '--dut', self.ref, '--out', out, option, fifo)
                self.assertEqual((r.returncode, r.stderr.decode()), (1, line))
                self.assertFalse(os.path.exists(out))
        with self.subTest('the defaults file beside the executable'):
            exe = self.path('corvane')
            shutil.copy(CORVANE, exe)
            self.fifo('corvane-defaults.cfg')
            r = self.run_corvane('--ref', self.ref, '--dut', self.ref, '--out', out, exe=exe)
            self.assertEqual((r.returncode, r.stderr.decode()),
                             (1, 'error: failed to read or parse corvane-defaults.cfg (not a regular file)\n'))
        with self.subTest('a pipe from process substitution'):
            r = subprocess.run(['bash', '-c', '"$0" analyze --ref <(cat "$1") --dut "$1" --out "$2" --quiet',
                                CORVANE, self.ref, out], capture_output=True, timeout=TIMEOUT)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertRegex(r.stderr.decode(), r"^error: failed to read --ref '/[^']+' \(not a regular file\)\n")
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_device_or_fifo_as_output_is_refused_before_anything_is_written(self):
        before = os.stat('/dev/full')
        fifo = self.fifo('out.html')
        for out in ('/dev/full', fifo):
            with self.subTest(out):
                r = self.run_corvane('--ref', self.ref, '--dut', self.ref, '--out', out, '--json')
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.decode().endswith("error: failed to write '%s'%s\n" % (out, NOT_REGULAR)),
                                r.stderr)
                self.assertEqual(r.stdout, b'')
        after = os.stat('/dev/full')
        self.assertTrue(stat.S_ISCHR(after.st_mode))
        self.assertEqual((after.st_ino, after.st_rdev), (before.st_ino, before.st_rdev))
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(os.listdir(self.dir), ['out.html'])

    def test_long_dut_path_gets_its_report(self):
        # 600 characters: more than a JSON string could hold before.
        folder = self.dir
        while len(folder) < 600 - 60:
            folder = os.path.join(folder, 'd' * min(200, 600 - 60 - len(folder)))
        os.makedirs(folder, exist_ok=True)
        dut = os.path.join(folder, 'x' * (600 - len(folder) - 5) + '.wav')
        self.assertEqual(len(dut), 600)
        shutil.copy(self.ref, dut)
        out = self.path('long.html')
        r = self.run_corvane('--ref', self.ref, '--dut', dut, '--out', out, '--json', '--quiet')
        self.assertEqual(r.returncode, 0, r.stderr)
        res = strict_json_file(self.path('long.json'))
        self.assertEqual(res['dut_file'], dut)
        self.assertEqual(res['overall_verdict'], 'PASS')
        self.assertEqual(embedded_results(strict_page(out)), res)

    def test_names_that_are_not_utf8_are_replaced_and_valid_names_kept(self):
        cases = ((b'\xff\xfe.wav', '\ufffd\ufffd.wav'),
                 ('Aufnahme-\u00fc\u20ac.wav'.encode(), 'Aufnahme-\u00fc\u20ac.wav'))
        for name, shown in cases:
            with self.subTest(name=name):
                dut = os.path.join(os.fsencode(self.dir), name)
                shutil.copy(self.ref, dut)
                out = os.path.join(os.fsencode(self.dir), b'reports/')
                r = self.run_corvane('--ref', self.ref, '--dut', dut, '--out', out,
                                     '--json', '--quiet')
                self.assertEqual(r.returncode, 0, r.stderr)
                stem = name[:-4]
                res = strict_json_file(out + stem + b'.json')
                self.assertEqual(res['dut_file'], self.dir + '/' + shown)
                page = strict_page(out + stem + b'.html')
                self.assertEqual(embedded_results(page)['dut_file'], res['dut_file'])
                self.assertIn('<wbr>' + shown + '</span>', page)

    def test_error_report_may_stand_at_a_missing_input(self):
        ghost = self.path('ghost.wav')
        r = self.run_corvane('--ref', ghost, '--dut', self.ref, '--out', ghost, '--json')
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.decode(),
                         "error: failed to read --ref '%s' (file not found)\n"
                         "wrote an error report to %s + %s (overall: ERROR)\n" % (ghost, ghost, self.path('ghost.json')))
        self.assertIn('<p class="run-error">', strict_page(ghost))
        self.assertEqual(strict_json_file(self.path('ghost.json'))['overall_verdict'], 'ERROR')
        # An input that exists stays protected.
        with open(self.ref, 'rb') as f:
            before = f.read()
        r = self.run_corvane('--ref', ghost + '.missing', '--dut', self.ref, '--out', self.ref)
        self.assertEqual(r.returncode, 1)
        self.assertIn("would overwrite input '%s'" % self.ref, r.stderr.decode())
        with open(self.ref, 'rb') as f:
            self.assertEqual(f.read(), before)


if __name__ == '__main__':
    unittest.main()
