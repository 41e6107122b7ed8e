"""`corvane analyze` end to end on generated WAV files: verdicts, exit codes,
status lines, the results JSON (file and embedded block), run errors with the
ERROR page, and the page markers that the report summary tool reads."""
import html.parser
import json
import os
import re
import subprocess
import tempfile
import unittest

import wavgen

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
RATE = 48000
N = 96000  # two seconds, a multiple of 100


def refuse_constant(name):
    raise ValueError('non-finite number in JSON: ' + name)


def strict_json(text):
    return json.loads(text, parse_constant=refuse_constant)


def embedded_results(page):
    m = re.search(r'<script[^>]*id="corvane-results"[^>]*>(.*?)</script>', page, re.S)
    assert m, 'no embedded results block'
    return strict_json(m.group(1))


class ScriptCounter(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.scripts = 0

    def handle_starttag(self, tag, attrs):
        if tag == 'script':
            self.scripts += 1


def script_count(page):
    p = ScriptCounter()
    p.feed(page)
    return p.scripts


NON_FINITE = re.compile(r'\b(nan|inf|infinity)\b', re.I)


class AnalyzeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.left = wavgen.noise(N, seed=1)
        cls.right = wavgen.noise(N, seed=2)
        cls.ref = os.path.join(d, 'ref.wav')
        wavgen.write_pcm(cls.ref, [cls.left, cls.right])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def dut(self, name, transform):
        p = self.path(name)
        wavgen.write_pcm(p, [transform(self.left), transform(self.right)])
        return p

    def run_analyze(self, *args):
        return subprocess.run([CORVANE, 'analyze', *args], capture_output=True, text=True, errors='replace')

    def check_page(self, page_path):
        with open(page_path, encoding='utf-8') as f:
            page = f.read()
        self.assertNotIn('\r', page)
        self.assertIsNone(NON_FINITE.search(page), 'non-finite number in the page')
        return page

    def test_identical_files_pass_with_status_lines(self):
        dut = self.dut('same.wav', lambda s: s)
        out = self.path('same.html')
        r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, 'Aligning...\nAnalyzing...\nWriting report...\n')
        self.assertEqual(r.stdout, 'wrote %s (overall: PASS)\n' % out)
        page = self.check_page(out)
        res = embedded_results(page)
        self.assertEqual(res['overall_verdict'], 'PASS')
        self.assertEqual(res['align_file_offset'], 0)
        self.assertEqual(res['bitexact_verdict'], 'PASS')
        # The markers the report summary tool reads, byte for byte.
        self.assertIn('<div class="k">Overall Verdict</div>', page)
        self.assertRegex(page, r'<div class="k">Overall Verdict</div>\n?<div class="v">PASS')
        self.assertIn('<nav class="nav-tabs">', page)
        self.assertIn('<div class="k">Analysis Mode</div>\n<div class="v">', page)
        self.assertNotIn(' data-fail', page)

    def test_known_delay_is_found(self):
        for delay in (100, -37):
            with self.subTest(delay=delay):
                dut = self.dut('delay%d.wav' % delay, lambda s: wavgen.delayed(s, delay))
                out = self.path('delay%d.html' % delay)
                r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', out, '--json', '--quiet')
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path('delay%d.json' % delay)) as f:
                    res = strict_json(f.read())
                self.assertEqual(res['align_file_offset'], delay)

    def test_length_mismatch_boundary(self):
        # Offset N/100 leaves exactly 1.0 % of the reference uncovered: passes;
        # one frame more fails (strictly greater is needed).
        for delay, verdict in ((N // 100, 'PASS'), (N // 100 + 1, 'FAIL')):
            with self.subTest(delay=delay):
                dut = self.dut('lm%d.wav' % delay, lambda s: wavgen.delayed(s, delay))
                out = self.path('lm%d.html' % delay)
                r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', out, '--json', '--quiet')
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path('lm%d.json' % delay)) as f:
                    res = strict_json(f.read())
                self.assertEqual(res['length_mismatch_verdict'], verdict)
                self.assertEqual(res['length_mismatch_ref_uncovered_samples'], delay)
                self.assertEqual(res['overall_verdict'], verdict)
                if verdict == 'FAIL':
                    self.assertEqual(r.stdout, 'wrote %s + %s (overall: FAIL -- Length Mismatch)\n'
                                     % (out, self.path('lm%d.json' % delay)))

    def test_quieter_dut_fails_only_loudness(self):
        dut = self.dut('quiet.wav', lambda s: wavgen.scaled(s, -0.8))
        out = self.path('quiet.html')
        r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', out, '--json')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('(overall: PASS)', r.stdout)
        with open(self.path('quiet.json')) as f:
            res = strict_json(f.read())
        self.assertEqual(res['loudness_verdict'], 'FAIL')
        self.assertEqual(res['overall_verdict'], 'PASS')
        # The file and the embedded block are the same document.
        self.assertEqual(res, embedded_results(self.check_page(out)))
        page = self.check_page(out)
        self.assertRegex(page, r'<a [^>]* data-fail[^>]* data-nongating[^>]*>Loudness</a>')

        out2 = self.path('quiet-gated.html')
        r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', out2, '--loudness', '--exit-code', '--quiet')
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stderr, '')
        self.assertEqual(r.stdout, 'wrote %s (overall: FAIL -- Loudness)\n' % out2)
        res = embedded_results(self.check_page(out2))
        self.assertEqual(res['overall_verdict'], 'FAIL')
        self.assertEqual(res['gating_failures'], 'loudness')

    def test_output_folder_names_page_after_dut(self):
        dut = self.dut('named take.wav', lambda s: s)
        folder = self.path('reports') + '/'
        r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', folder, '--json', '--quiet')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(folder, 'named take.html')))
        self.assertTrue(os.path.isfile(os.path.join(folder, 'named take.json')))

    def test_snapshot_times_outside_the_compared_audio_are_warned_about(self):
        # The DUT starts 480 frames into the reference (offset -480), so the
        # compared audio runs from 0.010 s to the end at 2.000 s; a time
        # outside it is measured at the first or last 8192-frame frame.
        dut = self.dut('advanced.wav', lambda s: s[480:] + [0.0] * 480)
        cfg = self.path('times.json')
        with open(cfg, 'w') as f:
            json.dump({'spectral_fidelity': {'snapshots': [{'time_sec': t} for t in (-1.0, 0.005, 1.0, 5.0)]}}, f)
        out = self.path('times.html')
        r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', out, '--config', cfg, '--quiet')
        self.assertEqual(r.returncode, 0, r.stderr)
        first, last = (480 + 4096) / RATE, (N - 4096) / RATE
        line = ('warning: spectral_fidelity.snapshots time %.3f s is %s of the compared audio (%.3f s); that '
                'snapshot is taken at %.3f s, in the %s frame\n')
        self.assertEqual(r.stderr, line % (-1.0, 'before the start', 0.010, first, 'first') +
                         line % (0.005, 'before the start', 0.010, first, 'first') +
                         line % (5.0, 'past the end', 2.0, last, 'last'))
        res = embedded_results(self.check_page(out))
        self.assertEqual(res['align_file_offset'], -480)
        taken = [res['spectral_channel_0_snapshot_%d_time_sec' % k] for k in range(4)]
        for got, want in zip(taken, (first, first, 1.0, last)):
            self.assertAlmostEqual(got, want, places=6)

    def test_hostile_path_cannot_inject_markup(self):
        d = self.path('x</SCRIPT><script>alert(1)</script>')
        os.makedirs(os.path.dirname(d + '/r.wav'), exist_ok=True)
        hostile_ref = d + '/r.wav'
        with open(self.ref, 'rb') as src, open(hostile_ref, 'wb') as dst:
            dst.write(src.read())
        normal = self.path('plain.html')
        hostile = self.path('hostile.html')
        self.assertEqual(self.run_analyze('--ref', self.ref, '--dut', self.ref, '--out', normal, '--quiet').returncode, 0)
        r = self.run_analyze('--ref', hostile_ref, '--dut', self.ref, '--out', hostile, '--quiet')
        self.assertEqual(r.returncode, 0, r.stderr)
        page = self.check_page(hostile)
        self.assertEqual(script_count(page), script_count(self.check_page(normal)))
        self.assertNotIn('</SCRIPT>', page.replace('<\\/SCRIPT>', ''))
        self.assertEqual(embedded_results(page)['ref_file'], hostile_ref)

    def test_output_never_replaces_an_input(self):
        dut = self.dut('keep.wav', lambda s: s)
        with open(dut, 'rb') as f:
            before = f.read()
        r = self.run_analyze('--ref', self.ref, '--dut', dut, '--out', dut, '--quiet')
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith('error: '), r.stderr)
        with open(dut, 'rb') as f:
            self.assertEqual(f.read(), before)

    def test_run_errors_write_the_error_page(self):
        d = self.tmp.name
        mono = self.path('mono.wav')
        wavgen.write_pcm(mono, [self.left])
        low = self.path('low.wav')
        wavgen.write_pcm(low, [self.left[:16000]], rate=16000)
        high = self.path('high.wav')
        wavgen.write_pcm(high, [self.left], rate=200000)
        three = self.path('three.wav')
        wavgen.write_pcm(three, [self.left, self.right, self.left])
        r44 = self.path('r44.wav')
        wavgen.write_pcm(r44, [self.left, self.right], rate=44100)
        other = self.path('other.wav')
        wavgen.write_pcm(other, [wavgen.noise(N, seed=7), wavgen.noise(N, seed=8)])
        truncated = self.path('truncated.wav')
        with open(self.ref, 'rb') as f:
            data = f.read()
        with open(truncated, 'wb') as f:
            f.write(data[:30])
        missing = os.path.join(d, 'missing.wav')
        cases = [
            ('missing ref', missing, self.ref, "failed to read --ref '%s' (" % missing),
            ('truncated dut', self.ref, truncated, "failed to read --dut '%s' (" % truncated),
            ('rates out of range', low, high,
             '--ref sample rate 16000 Hz is outside the supported range [22050, 192000] Hz; '
             '--dut sample rate 200000 Hz is outside the supported range [22050, 192000] Hz'),
            ('three channels', three, mono, '--ref has 3 channel(s) -- corvane only accepts mono or stereo input'),
            ('channel counts differ', mono, self.ref,
             '--ref has 1 channel(s) but --dut has 2 -- ref and DUT must have identical channel count'),
            ('rates differ', r44, self.ref,
             '--ref is 44100 Hz but --dut is 48000 Hz -- ref and DUT must share the same sample rate '
             '(corvane does no resampling of its own)'),
            ('alignment fails', self.ref, other, ''),
        ]
        for i, (name, ref, dut, message) in enumerate(cases):
            with self.subTest(name):
                out = self.path('err%d.html' % i)
                r = self.run_analyze('--ref', ref, '--dut', dut, '--out', out, '--json', '--quiet')
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.startswith('error: ' + message.split('; ')[0]), r.stderr)
                self.assertEqual(r.stdout, '')
                page = self.check_page(out)
                self.assertRegex(page, r'<div class="k">Overall Verdict</div>\n?<div class="v">ERROR')
                self.assertIn('<p class="run-error">', page)
                with open(self.path('err%d.json' % i)) as f:
                    err = strict_json(f.read())
                self.assertEqual(err['status'], 'error')
                if message:
                    self.assertTrue(err['error'].startswith(message), err['error'])


if __name__ == '__main__':
    unittest.main()
