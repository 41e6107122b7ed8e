"""`corvane analyze` end to end on pairs that used to be refused or misjudged:
a DUT with a DC offset, a DUT just outside the search window, float files
with enormous samples, integer copies widened losslessly by sox, a DUT
that differs from its reference by less than one of its steps, a reference
deeper than the DUT, and pairs that line up but for the threshold."""
import json
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import wavgen
from test_analyze import CORVANE, NON_FINITE, embedded_results, strict_json

RATE = 48000
N = 96000


class AlignCompareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.left = wavgen.noise(N, seed=11)
        cls.right = wavgen.noise(N, seed=12)
        cls.ref = cls.path('ref.wav')
        wavgen.write_pcm(cls.ref, [cls.left, cls.right])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.tmp.name, name)

    def analyze(self, ref, dut, name, *extra):
        out = self.path(name + '.html')
        r = subprocess.run([CORVANE, 'analyze', '--ref', ref, '--dut', dut, '--out', out, '--json', '--quiet',
                            *extra], capture_output=True, text=True, errors='replace')
        return r, out

    def results(self, name):
        with open(self.path(name + '.json'), encoding='utf-8') as f:
            text = f.read()
        self.assertIsNone(NON_FINITE.search(text))
        return strict_json(text)

    def test_dc_offset_in_the_dut_still_aligns(self):
        for dc in (0.01, 0.05):
            with self.subTest(dc=dc):
                dut = self.path('dc%g.wav' % dc)
                wavgen.write_pcm(dut, [[v + dc for v in wavgen.delayed(s, 250)] for s in (self.left, self.right)])
                r, _ = self.analyze(self.ref, dut, 'dc%g' % dc)
                self.assertEqual(r.returncode, 0, r.stderr)
                res = self.results('dc%g' % dc)
                self.assertEqual(res['align_file_offset'], 250)
                self.assertGreater(res['align_channel_0_confidence'], 0.999)
                self.assertGreater(res['align_channel_1_confidence'], 0.999)

    def test_lag_just_outside_the_window_is_named(self):
        # The default window is 0.1 s: 4800 frames at 48 kHz.
        # The advice names the defaults file the run read: the one given
        # with --defaults-cfg, or the one beside the executable.
        given = self.path('my defaults.cfg')
        with open(given, 'w') as f:
            f.write('{}')
        for lag, text, extra, where in ((4801, '0.100 s (4801 samples) late', [],
                                         'corvane-defaults.cfg beside the executable'),
                                        (4801, '0.100 s (4801 samples) late', ['--defaults-cfg', given],
                                         "'%s'" % given),
                                        (-6000, '0.125 s (6000 samples) early', [],
                                         'corvane-defaults.cfg beside the executable')):
            with self.subTest(lag=lag, extra=extra):
                dut = self.path('lag%d.wav' % lag)
                wavgen.write_pcm(dut, [wavgen.delayed(s, lag) for s in (self.left, self.right)])
                r, out = self.analyze(self.ref, dut, 'lag%d' % lag, *extra)
                self.assertEqual(r.returncode, 1)
                self.assertIn('alignment failed -- both channels: the DUT matches the reference but ' + text +
                              ', outside the +-0.100 s search window. Set alignment.fine_align_max_search_sec to '
                              'at least 0.3 (the lag plus a margin) in %s, or trim both files so they start '
                              'together.' % where, r.stderr)
                self.assertTrue(os.path.exists(out))

    def test_enormous_float_samples_align_with_themselves(self):
        for scale in (1e80, 1e134):
            with self.subTest(scale=scale):
                f = self.path('float%g.wav' % scale)
                wavgen.write_float(f, [[v * scale for v in s] for s in (self.left, self.right)], RATE, 64)
                r, out = self.analyze(f, f, 'float%g' % scale)
                self.assertNotIn('alignment failed', r.stderr)
                self.assertEqual(r.returncode, 0, r.stderr)
                res = self.results('float%g' % scale)
                self.assertEqual(res['align_file_offset'], 0)
                self.assertEqual(res['align_channel_0_confidence'], 1.0)
                self.assertEqual(res['bitexact_samples_differing'], 0)
                with open(out, encoding='utf-8') as p:
                    page = p.read()
                embedded_results(page)
                self.assertIsNone(NON_FINITE.search(page))

    def test_lossless_widening_by_sox_is_bit_exact(self):
        if not shutil.which('sox'):
            if os.environ.get('CI'):
                self.fail('sox is not installed')
            self.skipTest('sox is not installed; CI is not set')
        ref24 = self.path('ref24.wav')
        wavgen.write_pcm(ref24, [self.left, self.right], RATE, 24)
        for ref, bits in ((self.ref, 24), (self.ref, 32), (ref24, 32)):
            name = 'wide_%s_%d' % (os.path.basename(ref)[:-4], bits)
            with self.subTest(pair=name):
                dut = self.path(name + '.wav')
                subprocess.run(['sox', '-D', ref, '-b', str(bits), dut], check=True)
                r, _ = self.analyze(ref, dut, name)
                self.assertEqual(r.returncode, 0, r.stderr)
                res = self.results(name)
                self.assertEqual(res['bitexact_verdict'], 'PASS')
                self.assertEqual(res['bitexact_samples_differing'], 0)
                self.assertEqual(res['bitexact_max_error_db'], -999.0)

    def test_a_difference_inside_one_dut_step_is_named(self):
        # A 1 kHz sine at half of full scale rounded to 24 bits for the
        # reference and to 16 for the DUT, each at code/(2^(n-1) - 1): most
        # samples differ, each by less than one 16-bit step. The files' codes
        # are compared at 24 bits, the DUT's shifted up; the figure is the
        # largest gap as a fraction of a 16-bit step, and the worst sample
        # named is one that differs.
        sine = wavgen.tones(N, RATE, parts=((1000.0, 0.5),))
        files = [self.path('sine24.wav'), self.path('sine16.wav')]
        wavgen.write_pcm(files[0], [sine], RATE, 24)
        wavgen.write_pcm(files[1], [sine], RATE, 16)
        r, _ = self.analyze(files[0], files[1], 'sine16')
        self.assertEqual(r.returncode, 0, r.stderr)
        res = self.results('sine16')
        import wave
        codes = []
        for path, width in zip(files, (3, 2)):
            with wave.open(path, 'rb') as w:
                raw = w.readframes(w.getnframes())
            codes.append([int.from_bytes(raw[i:i + width], 'little', signed=True)
                          for i in range(0, len(raw), width)])
        gaps = [abs(c24 - 256 * c16) for c24, c16 in zip(*codes)]
        worst = max(range(len(gaps)), key=lambda i: (gaps[i], -i))
        self.assertLess(gaps[worst], 256)
        self.assertEqual(res['bitexact_verdict'], 'FAIL')
        self.assertEqual(res['bitexact_samples_differing'], sum(1 for g in gaps if g > 0))
        self.assertAlmostEqual(res['bitexact_max_error_db'], 6 * math.log2(gaps[worst] / 256), delta=2e-6)
        self.assertEqual(res['bitexact_worst_diff_frame'], worst)
        self.assertNotEqual(res['bitexact_worst_diff_ref_value'], res['bitexact_worst_diff_dut_value'])

    def test_a_reference_deeper_than_the_dut_compares_codes(self):
        # sox makes the files, numpy reads their codes: a 16-bit file widened
        # to 24 bits is exact against its source both ways round, and two
        # roundings of one float programme differ where their codes differ,
        # by the largest gap counted in 16-bit steps.
        if not shutil.which('sox'):
            if os.environ.get('CI'):
                self.fail('sox is not installed')
            self.skipTest('sox is not installed; CI is not set')
        if subprocess.run(['/usr/bin/python3', '-c', 'import numpy'], capture_output=True).returncode != 0:
            if os.environ.get('CI'):
                self.fail("numpy is not installed for Debian's python3 (python3-numpy)")
            self.skipTest('python3-numpy is not installed; CI is not set')

        def sox(*args):
            p = subprocess.run(['sox', '-D', *args], cwd=self.tmp.name, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)

        sox('-n', '-r', '48000', '-c', '1', '-b', '16', 'a16.wav', 'synth', '1', 'sine', '1000', 'vol', '0.5')
        sox('a16.wav', '-b', '24', 'a24.wav')
        for ref, dut in (('a24.wav', 'a16.wav'), ('a16.wav', 'a24.wav')):
            with self.subTest(ref=ref, dut=dut):
                name = 'widened_' + ref[:-4]
                r, _ = self.analyze(self.path(ref), self.path(dut), name, '--bitexact')
                self.assertEqual(r.returncode, 0, r.stderr)
                res = self.results(name)
                self.assertEqual((res['bitexact_verdict'], res['bitexact_samples_differing'],
                                  res['bitexact_max_error_db']), ('PASS', 0, -999.0))
                self.assertEqual(res['bitexact_samples_compared'], 48000)

        # A stereo programme in float (a sine beside pink noise), rounded by
        # sox to 24 and to 16 bits.
        sox('-n', '-r', '48000', '-c', '2', '-e', 'floating-point', '-b', '32', 'prog.wav', 'synth', '2', 'sine',
            '1000', 'pinknoise', 'vol', '0.5')
        sox('prog.wav', '-b', '24', 'p24.wav')
        sox('prog.wav', '-b', '16', 'p16.wav')
        oracle = subprocess.run(['/usr/bin/python3', '-c', NUMPY_CODE_GAPS, self.path('p24.wav'),
                                 self.path('p16.wav')], capture_output=True, text=True)
        self.assertEqual(oracle.returncode, 0, oracle.stderr)
        differing, worst_gap, worst_frame, worst_channel = json.loads(oracle.stdout)
        self.assertGreater(differing, 0)
        self.assertGreater(worst_gap, 64)  # the example shows a large fraction of a step
        r, _ = self.analyze(self.path('p24.wav'), self.path('p16.wav'), 'rounded', '--bitexact', '--bitaccuracy')
        self.assertEqual(r.returncode, 0, r.stderr)
        res = self.results('rounded')
        self.assertEqual(res['bitexact_samples_compared'], 2 * 96000)
        self.assertEqual(res['bitexact_samples_differing'], differing)
        self.assertAlmostEqual(res['bitexact_max_error_db'], 6 * math.log2(worst_gap / 256), delta=2e-6)
        self.assertLessEqual(res['bitexact_max_error_db'], -6.0)
        self.assertEqual((res['bitexact_worst_diff_frame'], res['bitexact_worst_diff_channel']),
                         (worst_frame, worst_channel))
        self.assertEqual(res['bitexact_verdict'], 'FAIL')
        self.assertEqual(res['bit_accuracy_verdict'], 'PASS')

    def test_a_refusal_by_the_threshold_alone_names_it(self):
        # Files that line up throughout are refused by the threshold, not by
        # a splice: one of 1, which only a perfect match reaches, against a
        # DUT 6 dB down, named with the file that set it; the built-in one
        # against a DUT with noise all through.
        quieter = self.path('quieter.wav')
        wavgen.write_pcm(quieter, [wavgen.scaled(s, -6) for s in (self.left, self.right)])
        noisy = self.path('noisy.wav')
        wavgen.write_pcm(noisy, [[v + w for v, w in zip(s, wavgen.noise(N, seed=20 + k, level=0.186))]
                                 for k, s in enumerate((self.left, self.right))])
        perfect = '{"alignment": {"fine_align_confidence_threshold": 1}}'
        given = self.path('fa.cfg')
        with open(given, 'w') as f:
            f.write(perfect)
        bin_dir = self.path('bin')
        os.makedirs(bin_dir, exist_ok=True)
        beside_corvane = os.path.join(bin_dir, 'corvane')
        shutil.copy(CORVANE, beside_corvane)
        with open(os.path.join(bin_dir, 'corvane-defaults.cfg'), 'w') as f:
            f.write(perfect)
        one = ('the DUT lines up \\(correlation 0\\.9999+\\d+\\), but only a perfect match reaches the threshold '
               'of 1\\.0000+ \\(alignment\\.fine_align_confidence_threshold in %s\\)\\. Lower the threshold to '
               'compare these files\\.')
        cases = [
            ('a threshold of 1 in a named file', CORVANE, quieter, ['--defaults-cfg', given],
             one % re.escape("--defaults-cfg '%s'" % given)),
            ('a threshold of 1 beside the executable', beside_corvane, quieter, [],
             one % re.escape('corvane-defaults.cfg')),
            ('noise throughout, the built-in threshold', CORVANE, noisy, [],
             'the DUT lines up \\(offset \\+0 samples\\) about as well over the whole file \\(correlation '
             '0\\.8\\d{3}\\) as over its first and last 0\\.5 s \\(0\\.8\\d{3} and 0\\.8\\d{3}\\), all short '
             'of the threshold of 0\\.9000: it differs from the reference throughout, not in one stretch\\. Lower '
             'the threshold if that much difference is expected; otherwise check the capture\\.'),
        ]
        for name, exe, dut, extra, sentence in cases:
            with self.subTest(name):
                out = self.path('threshold.html')
                r = subprocess.run([exe, 'analyze', '--ref', self.ref, '--dut', dut, '--out', out, '--quiet', *extra],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr, '^error: alignment failed -- both channels: ' + sentence + '\\n')
                self.assertNotIn('splice', r.stderr)


# Reads the integer codes of a 24-bit and a 16-bit WAV file with numpy and
# prints [samples whose codes differ at 24 bits, largest gap in 24-bit steps,
# its frame, its channel] (the first of equal gaps, frame then channel).
NUMPY_CODE_GAPS = """
import json, struct, sys
import numpy as np
def codes(path):
    with open(path, 'rb') as f:
        data = f.read()
    at, fmt, raw = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        if tag == b'fmt ':
            channels, _, _, _, bits = struct.unpack('<HIIHH', data[at + 10:at + 24])
            fmt = (channels, bits // 8)
        elif tag == b'data':
            raw = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    channels, width = fmt
    b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, width).astype(np.int64)
    v = sum(b[:, k] << (8 * k) for k in range(width))
    v = np.where(v >= 1 << (8 * width - 1), v - (1 << (8 * width)), v)
    return v.reshape(-1, channels)
gap = np.abs(codes(sys.argv[1]) - 256 * codes(sys.argv[2]))
worst = int(np.argmax(gap))
print(json.dumps([int(np.count_nonzero(gap)), int(gap.max()), worst // gap.shape[1], worst % gap.shape[1]]))
"""


if __name__ == '__main__':
    unittest.main()
