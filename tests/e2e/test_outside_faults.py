"""Faults found by testing the programs from outside, each a row of a table
run through the built programs: outputs the user may not write, standard
output that cannot be written, trim's sync tone at the edge of its window,
float captures with a bad sample, digital silence around the tone, and
corvpeek's zero-padded windows, page notes, channel note and absurd values.

Where the tests run as root, the runs that depend on permissions drop the
capabilities that let root write anything (as an unprivileged user would
be refused, root is then refused too), and the files they must not touch
belong to another user."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import test_trim
import wavgen

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
CORVPEEK = os.path.join(BUILD, 'peek', 'corvpeek')
CORVTALLY = os.path.join(BUILD, 'tally', 'corvtally')
RATE = 48000
ROOT = os.geteuid() == 0
# Root without the capabilities that override file permissions.
UNPRIVILEGED = ['setpriv', '--bounding-set=-dac_override,-dac_read_search,-fowner'] if ROOT else []
NOBODY = 65534


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=900, **kw)


def content(path):
    with open(path, 'rb') as f:
        return f.read()


class OutsideFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        os.chmod(d, 0o755)
        cls.ref = os.path.join(d, 'ref.wav')
        wavgen.write_pcm(cls.ref, [wavgen.tones(RATE * 2, RATE)], rate=RATE)
        # A capture framed by the sync tone, for trim.
        frames = RATE * 10
        cls.capture = os.path.join(d, 'capture.wav')
        wavgen.write_pcm(cls.capture, test_trim.capture(frames, [50000, frames - 90000]), rate=RATE)
        # An earlier summary for corvtally to replace.
        cls.reports = os.path.join(d, 'reports')
        os.makedirs(cls.reports)
        r = run([CORVANE, 'analyze', '--ref', cls.ref, '--dut', cls.ref, '--out', cls.reports + '/', '--quiet'])
        assert r.returncode == 0, r.stderr
        cls.summary = os.path.join(d, 'summary.html')
        r = run([CORVTALLY, '--input', cls.reports, '-o', cls.summary])
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self):
        d = tempfile.mkdtemp(dir=self.tmp.name)
        os.chmod(d, 0o755)
        return d

    def protect(self, path, mode):
        """Makes path something the run may not write: mode, and another owner under root."""
        os.chmod(path, mode)
        if ROOT:
            os.chown(path, NOBODY, NOBODY)

    def test_outputs_the_user_may_not_write(self):
        programs = [
            ('analyze', lambda out: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', out,
                                     '--quiet'], 'r.html'),
            ('plot', lambda out: [CORVANE, 'plot', '--input', self.ref, '--out', out], 'p.html'),
            ('trim', lambda out: [CORVANE, 'trim', '--input', self.capture, '--out', out], 't.wav'),
            ('corvpeek', lambda out: [CORVPEEK, '--input', self.ref, '--at', '1', '--html', out], 'q.html'),
            ('corvtally', lambda out: [CORVTALLY, '--input', self.reports, '-o', out], 's.html'),
        ]
        for name, argv, file_name in programs:
            # An existing file the user may not write, in a folder the user may.
            with self.subTest(name + ': read-only file'):
                d = self.fresh()
                out = os.path.join(d, file_name)
                shutil.copy(self.summary, out)
                before = content(out)
                self.protect(out, 0o444)
                r = run(UNPRIVILEGED + argv(out))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "error: failed to write '%s' (Permission denied)\n" % out)
                self.assertEqual(content(out), before)
                self.assertEqual(os.stat(out).st_uid, NOBODY if ROOT else os.getuid())
                self.assertEqual(sorted(os.listdir(d)), [file_name])
            # A file the user may write, in a folder the user may not.
            with self.subTest(name + ': locked folder'):
                d = self.fresh()
                out = os.path.join(d, file_name)
                shutil.copy(self.summary, out)
                os.chmod(out, 0o666)
                before = content(out)
                self.protect(d, 0o555)
                r = run(UNPRIVILEGED + argv(out))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "error: failed to write '%s' (folder '%s' is not writable: Permission "
                                           "denied)\n" % (out, d))
                self.assertEqual(content(out), before)
                self.assertEqual(sorted(os.listdir(d)), [file_name])

    def test_standard_output_that_cannot_be_written(self):
        d = self.fresh()
        runs = [
            ('trim', [CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(d, 't.wav')]),
            ('plot', [CORVANE, 'plot', '--input', self.ref, '--out', os.path.join(d, 'p.html')]),
            ('analyze', [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', d + '/', '--quiet']),
            ('corvtally', [CORVTALLY, '--input', self.reports, '-o', os.path.join(d, 's.html')]),
            ('--version', [CORVANE, '--version']),
        ]
        for name, argv in runs:
            with self.subTest(name), open('/dev/full', 'w') as full:
                r = subprocess.run(argv, stdout=full, stderr=subprocess.PIPE, text=True, timeout=900)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.endswith('error: failed to write to standard output\n'), r.stderr)

    def test_trim_tone_past_the_window_edge(self):
        d = self.fresh()
        cfg = os.path.join(d, 'window.cfg')
        with open(cfg, 'w') as f:
            f.write('{"alignment": {"sync_search_window_sec": 2.0}}')
        frames = RATE * 10
        # From one sample past the edge to all of the tone but one sample.
        cuts = (1, 3, 5, 4800, test_trim.TONE // 2, test_trim.TONE - 1)
        cases = [('leading', past, [2 * RATE - test_trim.TONE + past, frames - 90000]) for past in cuts]
        cases += [('trailing', past, [50000, frames - 2 * RATE - past]) for past in cuts]
        for label, past, tones in cases:
            with self.subTest('%s tone %d samples past' % (label, past)):
                src = os.path.join(d, 'c.wav')
                wavgen.write_pcm(src, test_trim.capture(frames, tones), rate=RATE)
                out = os.path.join(d, 'out.wav')
                r = run([CORVANE, 'trim', '--input', src, '--out', out, '--defaults-cfg', cfg])
                edge, sample = ('end', 2 * RATE) if label == 'leading' else ('start', frames - 2 * RATE)
                self.assertEqual((r.returncode, r.stdout), (1, ''))
                self.assertEqual(r.stderr, 'error: sync tone not detected (%s): the tone runs past the %s edge of the '
                                 '2.00s search window (sample %d) -- widen alignment.sync_search_window_sec in the '
                                 'defaults file\n' % (label, edge, sample))
                self.assertFalse(os.path.exists(out))
        with self.subTest('a tone wholly beyond the edge is not named as cut; the note says where trim looked'):
            src = os.path.join(d, 'c.wav')
            wavgen.write_pcm(src, test_trim.capture(frames, [2 * RATE, frames - 90000]), rate=RATE)
            r = run([CORVANE, 'trim', '--input', src, '--out', os.path.join(d, 'out.wav'), '--defaults-cfg', cfg])
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, r'^error: (PSR below threshold \(leading\)|sync tone not detected \(leading\): '
                                       r'the strongest match does not resemble)[^\n]*\n'
                                       r'note: searched the first 2\.00s of the capture: if the leading tone lies '
                                       r'further in, widen alignment\.sync_search_window_sec in the defaults file; '
                                       r'otherwise check the capture \(it may begin after the tone\)\n\Z')
        with self.subTest('a tone that ends right at the edge is found'):
            src = os.path.join(d, 'c.wav')
            wavgen.write_pcm(src, test_trim.capture(frames, [2 * RATE - test_trim.TONE, frames - 90000]), rate=RATE)
            r = run([CORVANE, 'trim', '--input', src, '--out', os.path.join(d, 'out.wav'), '--defaults-cfg', cfg])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('leading: channel 0, sample %d,' % (2 * RATE - test_trim.TONE), r.stdout)

    def test_trim_float_capture_with_a_bad_sample(self):
        d = self.fresh()
        cfg = os.path.join(self.fresh(), 'window.cfg')
        with open(cfg, 'w') as f:
            f.write('{"alignment": {"sync_search_window_sec": 2.0}}')
        frames = RATE * 10
        base = test_trim.capture(frames, [50000, frames - 90000])
        # (where the bad samples go, the one named)
        cases = [('in the kept stretch', [(200000, 1)], 200000, 1),
                 ('in the trailing window', [(frames - 20000, 0)], frames - 20000, 0),
                 ('in the leading window', [(1000, 1), (300000, 0)], 1000, 1),
                 ('between, with another in the trailing window', [(250000, 0), (frames - 100, 1)], 250000, 0)]
        for name, bad, frame, channel in cases:
            with self.subTest(name):
                chans = [list(c) for c in base]
                for at, c in bad:
                    chans[c][at] = float('nan')
                src = os.path.join(d, 'f.wav')
                wavgen.write_float(src, chans, rate=RATE)
                out = os.path.join(d, 'out.wav')
                r = run([CORVANE, 'trim', '--input', src, '--out', out, '--defaults-cfg', cfg])
                self.assertEqual((r.returncode, r.stdout), (1, ''))
                self.assertEqual(r.stderr, "error: failed to read --input '%s' (contains NaN or infinite samples, "
                                 "first at frame %d, channel %d)\n" % (src, frame, channel))
                self.assertFalse(os.path.exists(out))
                self.assertEqual(os.listdir(d), ['f.wav'])

    def test_trim_digital_silence_around_the_tone(self):
        d = self.fresh()
        frames = RATE * 10
        chans = [[0.0] * frames, [0.0] * frames]
        for at in (50000, frames - 90000):
            for i, v in enumerate(test_trim.PATTERN):
                chans[0][at + i] = v
        for i in range(RATE * 3, RATE * 6):
            chans[1][i] = 0.25
        src = os.path.join(d, 'silent.wav')
        wavgen.write_pcm(src, chans, rate=RATE)
        r = run([CORVANE, 'trim', '--input', src, '--out', os.path.join(d, 'out.wav')])
        self.assertEqual(r.returncode, 0, r.stderr)
        figures = [float(x) for x in re.findall(r'(?<![.\d])(\d+\.\d\d)(?![\d])', r.stdout)]
        self.assertGreaterEqual(len(figures), 10, r.stdout)
        for value in figures:
            self.assertLess(value, 1e7, r.stdout)  # against one 16-bit step, not against nothing

    def test_corvpeek(self):
        d = self.fresh()
        page = os.path.join(d, 'q.html')
        with self.subTest('a window that reaches past the start'):
            r = run([CORVPEEK, '--input', self.ref, '--at', '0', '--html', page])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "note: 2048 of the window's 4096 samples lie outside '%s' and are read as "
                             "silence; levels read low and the window's edges may show as peaks\nwrote %s\n"
                             % (self.ref, page))
            text = content(page).decode()
            self.assertIn('<div class="kpi-note neutral">2048 of 4096 samples outside the file, read as silence'
                          '</div>', text)
        with self.subTest('a window inside the file says nothing of padding'):
            r = run([CORVPEEK, '--input', self.ref, '--at', '1', '--html', page])
            self.assertEqual(r.stderr, 'wrote %s\n' % page)
            text = content(page).decode()
            self.assertNotIn('outside the file', text)
        with self.subTest('the page\'s notes are neutral'):
            self.assertEqual(len(re.findall(r'class="kpi-note neutral"', text)), 2)
            self.assertNotIn('class="kpi-note"', text)
        with self.subTest('nine channels: channel 8 is named alone'):
            nine = os.path.join(d, 'nine.wav')
            wavgen.write_pcm(nine, [wavgen.tones(RATE, RATE)] * 9, rate=RATE)
            r = run([CORVPEEK, '--input', nine, '--at', '0.5', '--csv'])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "note: '%s' has 9 channels; channel 8 was not searched\n" % nine)
        for name, args, message in [
                ('a floor far below anything', ['--noise-floor-db', '-1e300'],
                 "error: --noise-floor-db must be between -400 and 0 (got '-1e300')\n"),
                ('a floor above full scale', ['--noise-floor-db', '3'],
                 "error: --noise-floor-db must be between -400 and 0 (got '3')\n"),
                ('a separation beyond the top frequency', ['--min-separation-hz', '1e300'],
                 "error: --min-separation-hz must be at most half the sample rate, 24000 Hz (got '1e300')\n")]:
            with self.subTest(name):
                out = os.path.join(d, 'absurd.html')
                r = run([CORVPEEK, '--input', self.ref, '--at', '1', '--html', out] + args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, '', message))
                self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    unittest.main()
