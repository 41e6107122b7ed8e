"""Verdicts at the quantisation floor, through the whole program: lossless
copies of a reference (to a deeper integer format, or to float under either
common scale) pass with nothing differing and no artifact; rounding of one
step, and the residual of a resampling round trip, are no artifacts; a click,
a dropout and clipping still fail at their frames in every format.

The reference is speech-like: bursts of tones and noise between stretches of
digital silence, where a residual of one quantisation step used to look
enormous against a spread of nothing. The copies are written by sox where sox
writes them (a deeper integer format, float as code/2^(n-1)), and here for
float as code/(2^(n-1) - 1)."""
import array
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import wavgen

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
RATE = 48000
FRAMES = 4 * RATE
CLICK, DROPOUT, CLIP = 60000, 110000, 150000  # frames inside bursts


def speech_like():
    """Four bursts of tones and noise, each fading in and out, between
    stretches of exact digital silence."""
    rng = random.Random(7)
    out = [0.0] * FRAMES
    for start in range(RATE // 4, FRAMES, RATE):
        length = RATE * 2 // 3
        for i in range(length):
            t = start + i
            if t >= FRAMES:
                break
            env = min(1.0, i / 2400.0, (length - i) / 2400.0)
            v = (0.3 * math.sin(2 * math.pi * 220 * t / RATE) + 0.15 * math.sin(2 * math.pi * 1370 * t / RATE)
                 + rng.uniform(-0.05, 0.05))
            out[t] = env * v
    return out


def read_codes(path):
    with wave.open(path, 'rb') as w:
        width, n = w.getsampwidth(), w.getnframes()
        raw = w.readframes(n)
    if width == 2:
        return list(array.array('h', raw))
    return [int.from_bytes(raw[i:i + 3], 'little', signed=True) for i in range(0, len(raw), 3)]


def write_codes(path, codes, bits):
    wavgen.write_pcm(path, [[c / ((1 << (bits - 1)) - 1) for c in codes]], rate=RATE, bits=bits)


def write_float_codes(path, codes, scale):
    """A float32 copy with every sample code / scale."""
    wavgen.write_float(path, [[c / scale for c in codes]], rate=RATE, bits=32)


def sox(*args):
    subprocess.run(['sox', *args], check=True, capture_output=True)


def build_cases(d):
    """(name, reference, DUT, expectation) for every run of the table; the
    expectation is 'lossless', 'no artifact' or a (kind, frame) defect."""
    ref16, ref24 = os.path.join(d, 'ref16.wav'), os.path.join(d, 'ref24.wav')
    signal = speech_like()
    wavgen.write_pcm(ref16, [signal], rate=RATE, bits=16)
    wavgen.write_pcm(ref24, [signal], rate=RATE, bits=24)
    codes16, codes24 = read_codes(ref16), read_codes(ref24)
    p = lambda name: os.path.join(d, name)
    cases = []

    sox(ref16, '-b', '24', p('16to24.wav'))
    sox(ref16, '-e', 'signed-integer', '-b', '32', p('16to32.wav'))
    sox(ref16, '-e', 'floating-point', '-b', '32', p('16tofloat_sox.wav'))
    write_float_codes(p('16tofloat_32767.wav'), codes16, 32767.0)
    sox(ref24, '-e', 'floating-point', '-b', '32', p('24tofloat_sox.wav'))
    for name in ('16to24', '16to32', '16tofloat_sox', '16tofloat_32767'):
        cases.append((name, ref16, p(name + '.wav'), 'lossless'))
    cases.append(('24tofloat_sox', ref24, p('24tofloat_sox.wav'), 'lossless'))

    # One step up or down on 0.5 % of the samples.
    rng = random.Random(11)
    lsb = list(codes24)
    for i in rng.sample(range(FRAMES), FRAMES // 200):
        lsb[i] += 1 if rng.random() < 0.5 else -1
    write_codes(p('24_lsb.wav'), lsb, 24)
    cases.append(('24-bit, +-1 LSB on 0.5 % of samples', ref24, p('24_lsb.wav'), 'no artifact'))
    # A 24-bit sweep through sox's resampler, 48 to 44.1 and back.
    sweep = p('sweep24.wav')
    sox('-n', '-r', str(RATE), '-b', '24', sweep, 'synth', '4', 'sine', '20-20000', 'vol', '0.5')
    sox(sweep, '-r', '44100', p('sweep441.wav'))
    sox(p('sweep441.wav'), '-r', str(RATE), '-b', '24', p('sweep_round_trip.wav'))
    cases.append(('24-bit sweep, 48 -> 44.1 -> 48 kHz', sweep, p('sweep_round_trip.wav'), 'no artifact'))

    # Defects in otherwise identical copies, in each format.
    for fmt in ('16', '24', 'float'):
        base = codes16 if fmt == '16' else codes24
        bits = 16 if fmt == '16' else 24
        full = (1 << (bits - 1)) - 1
        ref = ref16 if fmt == '16' else ref24
        for kind, frame in (('click', CLICK), ('dropout', DROPOUT), ('clipping', CLIP)):
            values = [c / full for c in base]
            if kind == 'click':
                values[frame] += 0.1
            elif kind == 'dropout':
                for i in range(frame, frame + 10):
                    values[i] = 0.0
            else:
                for i in range(frame, frame + 8):
                    values[i] = 1.0 if values[i] >= 0 else -1.0
            out = p('%s_%s.wav' % (fmt, kind))
            if fmt == 'float':
                wavgen.write_float(out, [values], rate=RATE, bits=32)
            else:
                wavgen.write_pcm(out, [values], rate=RATE, bits=bits)
            cases.append(('%s-bit %s' % (fmt, kind) if fmt != 'float' else 'float %s' % kind, ref, out, (kind, frame)))
    return cases


def analyze(corvane, ref, dut, out_dir, name):
    out = os.path.join(out_dir, name.replace(' ', '_').replace('>', '').replace('%', '') + '.html')
    p = subprocess.run([corvane, 'analyze', '--ref', ref, '--dut', dut, '--out', out, '--json', '--quiet'],
                       capture_output=True, text=True, timeout=900)
    with open(out[:-5] + '.json') as f:
        return p, json.load(f)


class QuantisationFloorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cases = build_cases(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_table(self):
        for name, ref, dut, expect in self.cases:
            with self.subTest(name):
                p, r = analyze(CORVANE, ref, dut, self.tmp.name, name)
                self.assertEqual(p.returncode, 0, p.stderr)
                if expect == 'lossless':
                    self.assertEqual(r['overall_verdict'], 'PASS')
                    self.assertEqual(r['bitexact_samples_differing'], 0)
                    self.assertEqual(r['bitexact_verdict'], 'PASS')
                    self.assertEqual(r['artifact_channel_0_event_count'], 0)
                elif expect == 'no artifact':
                    self.assertEqual(r['artifact_verdict'], 'PASS')
                    self.assertEqual(r['artifact_channel_0_counted_event_count'], 0)
                else:
                    kind, frame = expect
                    self.assertEqual(r['artifact_verdict'], 'FAIL')
                    self.assertEqual(r['overall_verdict'], 'FAIL')
                    self.assertEqual(r['artifact_channel_0_counted_event_count'], 1)
                    start = r['artifact_channel_0_worst_event_start_frame']
                    self.assertTrue(frame - 1 <= start <= frame, (kind, start, frame))


def main(argv):
    """Prints the table's figures for one build: quantisation_floor.py CORVANE."""
    d = tempfile.mkdtemp()
    try:
        for name, ref, dut, expect in build_cases(d):
            p, r = analyze(argv[1], ref, dut, d, name)
            print('%-40s %-7s bit-exact %-4s %7d differing   artifact %-4s %6d events (%d counted)' % (
                name, r['overall_verdict'], r['bitexact_verdict'], r['bitexact_samples_differing'],
                r['artifact_verdict'], r['artifact_channel_0_event_count'],
                r['artifact_channel_0_counted_event_count']))
    finally:
        shutil.rmtree(d)
    return 0


if __name__ == '__main__' and len(sys.argv) == 2 and not sys.argv[1].startswith('-'):
    sys.exit(main(sys.argv))
elif __name__ == '__main__':
    unittest.main()
