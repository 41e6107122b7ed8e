"""docs/guide.md as a new test engineer would follow it: every command in
it, in order, in one folder, with the built programs on the PATH. The sync
tone the recipe makes is found by trim sample-exactly, the CI example
prints the verdict (or an ERROR report's reason) and fails on every run
while a report fails or errors, the results JSON section lists exactly the
members the programs write, the figures the guide works out are those the
programs print, and every message the documents quote is one the programs
print."""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
SOURCE = os.environ.get('CORVANE_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
GUIDE = os.path.join(SOURCE, 'docs', 'guide.md')
RATE = 48000
TONE = 36000


def blocks():
    """The guide's fenced blocks in order: (language, text)."""
    with open(GUIDE, encoding='utf-8') as f:
        text = f.read()
    return re.findall(r'^```(\w+)\n(.*?)^```$', text, re.S | re.M)


def frames(path):
    with wave.open(path, 'rb') as w:
        return w.getparams(), w.readframes(w.getnframes())


# The 48-tap interpolation filter of ITU-R BS.1770-4, Annex 2, as the
# standard prints it: phase p of the 4x oversampled signal takes taps p,
# p + 4, p + 8, ... (read here as BS1770_TAPS[p::4]).
BS1770_TAPS = [
    0.0017089843750, -0.0291748046875, -0.0189208984375, -0.0083007812500,
    0.0109863281250, 0.0292968750000, 0.0330810546875, 0.0148925781250,
    -0.0196533203125, -0.0517578125000, -0.0582275390625, -0.0266113281250,
    0.0332031250000, 0.0891113281250, 0.1015625000000, 0.0476074218750,
    -0.0594482421875, -0.1665039062500, -0.2003173828125, -0.1022949218750,
    0.1373291015625, 0.4650878906250, 0.7797851562500, 0.9721679687500,
    0.9721679687500, 0.7797851562500, 0.4650878906250, 0.1373291015625,
    -0.1022949218750, -0.2003173828125, -0.1665039062500, -0.0594482421875,
    0.0476074218750, 0.1015625000000, 0.0891113281250, 0.0332031250000,
    -0.0266113281250, -0.0582275390625, -0.0517578125000, -0.0196533203125,
    0.0148925781250, 0.0330810546875, 0.0292968750000, 0.0109863281250,
    -0.0083007812500, -0.0189208984375, -0.0291748046875, 0.0017089843750,
]


class GuideTest(unittest.TestCase):
    def test_every_command_runs(self):
        found = blocks()
        self.assertEqual([lang for lang, _ in found], ['sh', 'sh', 'sh', 'sh', 'sh', 'make', 'sh'])
        with tempfile.TemporaryDirectory() as d:
            path = os.pathsep.join(os.path.abspath(os.path.join(BUILD, sub)) for sub in ('cli', 'peek', 'tally'))
            env = dict(os.environ, PATH=path + os.pathsep + os.environ['PATH'])
            outputs = []
            for lang, body in found:
                if lang == 'make':
                    with open(os.path.join(d, 'Makefile'), 'w') as f:
                        f.write(body)
                    continue
                p = subprocess.run(['bash', '-euo', 'pipefail', '-c', body], cwd=d, env=env, capture_output=True,
                                   text=True, timeout=900)
                self.assertEqual(p.returncode, 0, '%s\n%s\n%s' % (body, p.stdout, p.stderr))
                outputs.append(p.stdout)

            # The recipe's tone, around a programme, is found sample-exactly:
            # what trim keeps is the programme, sample for sample.
            programme, trimmed = frames(os.path.join(d, 'programme.wav')), frames(os.path.join(d, 'trimmed.wav'))
            self.assertEqual(trimmed[0].nframes, programme[0].nframes)
            self.assertEqual(trimmed[1], programme[1])
            with open(os.path.join(d, 'trim.json')) as f:
                report = json.load(f)
            silence = int(1.5 * RATE)
            self.assertEqual((report['leading_sample_offset'], report['trailing_sample_offset']),
                             (silence, silence + TONE + programme[0].nframes))
            self.assertGreaterEqual(report['leading_similarity'], 0.99)

            # The CI example: the verdict and the summary, read with jq.
            self.assertEqual(outputs[-1].splitlines(),
                             ['PASS ', 'wrote summary/index.html (1 corvane reports: 1 passed, 0 failed) + json',
                              'wrote summary/index.json', 'PASS trimmed.html'])
            with open(os.path.join(d, 'reports', 'trimmed.json')) as f:
                self.assertEqual(json.load(f)['overall_verdict'], 'PASS')

            # The make target fails on every run while the report fails, and
            # passes again once the DUT does.
            def make_check():
                return subprocess.run(['make', 'check'], cwd=d, env=env, capture_output=True, text=True,
                                      timeout=900)

            self.assertEqual(make_check().returncode, 0)
            trimmed = os.path.join(d, 'trimmed.wav')
            # A second rule with the same recipe for another target checks
            # the same DUT into a report of its own.
            with open(os.path.join(d, 'Makefile')) as f:
                rule = re.search(r'^reports/trimmed\.json:.*\n((?:\t.*\n)+)', f.read(), re.M)
            with open(os.path.join(d, 'Makefile'), 'a') as f:
                f.write('\nreports/again.json: programme.wav trimmed.wav\n' + rule.group(1))
            p = subprocess.run(['make', 'reports/again.json'], cwd=d, env=env, capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stderr), (0, ''))
            self.assertEqual(sorted(os.listdir(os.path.join(d, 'reports'))),
                             ['again.html', 'again.json', 'trimmed.html', 'trimmed.json'])
            os.remove(os.path.join(d, 'reports', 'again.html'))
            os.remove(os.path.join(d, 'reports', 'again.json'))
            # A DUT 0.2 dB louder passes the target, and fails Distortion
            # without --no-distortion.
            os.rename(trimmed, trimmed + '.good')
            p = subprocess.run(['sox', trimmed + '.good', trimmed, 'gain', '0.2'], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            p = make_check()
            self.assertEqual((p.returncode, p.stdout.splitlines()[-1]), (0, 'PASS '), p.stderr)
            p = subprocess.run(['corvane', 'analyze', '--ref', 'programme.wav', '--dut', 'trimmed.wav', '--out',
                                'louder.html', '--json', '--quiet'], cwd=d, env=env, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, 'louder.json')) as f:
                self.assertEqual(json.load(f)['gating_failures'], 'distortion')
            os.replace(trimmed + '.good', trimmed)
            os.rename(trimmed, trimmed + '.good')
            p = subprocess.run(['sox', trimmed + '.good', trimmed, 'vol', '0.5'], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            for attempt in range(2):
                p = make_check()
                self.assertNotEqual(p.returncode, 0, 'make check passed on attempt %d after a FAIL' % attempt)
                self.assertTrue(p.stdout.splitlines()[-1].startswith('FAIL '), p.stdout)
            # A DUT that cannot be compared: an ERROR report, whose reason
            # shows on the first run (analyze's own line) and on every later
            # one (read from the JSON).
            p = subprocess.run(['sox', trimmed + '.good', '-c', '2', trimmed], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            for attempt in range(2):
                p = make_check()
                self.assertNotEqual(p.returncode, 0, 'make check passed on attempt %d after an ERROR' % attempt)
                with open(os.path.join(d, 'reports', 'trimmed.json')) as f:
                    report = json.load(f)
                self.assertEqual(report['overall_verdict'], 'ERROR')
                if attempt == 0:
                    self.assertIn('error: ' + report['error'], p.stderr)
                else:
                    self.assertEqual(p.stdout.splitlines()[-1], 'ERROR ' + report['error'])
            os.replace(trimmed + '.good', trimmed)
            os.utime(trimmed)
            p = make_check()
            self.assertEqual((p.returncode, p.stdout.splitlines()[-1]), (0, 'PASS '), p.stderr)

            # A PASS in which spectral fidelity and THD+N had nothing to
            # measure (an overlap shorter than one FFT frame) fails the build.
            for name in ('programme.wav', 'trimmed.wav'):
                path = os.path.join(d, name)
                os.replace(path, path + '.full')
                p = subprocess.run(['sox', '-D', '-n', '-r', str(RATE), '-c', '1', '-b', '16', path, 'synth', '0.1',
                                    'sine', '1000', 'vol', '0.5'], capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
            p = make_check()
            self.assertNotEqual(p.returncode, 0)
            self.assertEqual(p.stdout.splitlines()[-2:], ['PASS ', 'a check had nothing to measure'])
            for name in ('programme.wav', 'trimmed.wav'):
                os.replace(os.path.join(d, name + '.full'), os.path.join(d, name))
                os.utime(os.path.join(d, name))
            self.assertEqual(make_check().returncode, 0)

            # corvtally passes a folder without reports; the count does not.
            os.mkdir(os.path.join(d, 'nothing'))
            p = subprocess.run(['corvtally', '--input', 'nothing', '-o', 'nothing.html', '--json'], cwd=d, env=env,
                               capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stderr),
                             (0, "warning: no corvane analyze reports found in 'nothing'\n"))
            p = subprocess.run(['jq', '-e', '.total_reports == 1', 'nothing.json'], cwd=d, capture_output=True,
                               text=True)
            self.assertEqual(p.returncode, 1, p.stdout)

    def test_the_artifact_limit_and_its_remedies(self):
        # The guide's example, on its material (3 s of stereo tones: 440,
        # 1000 and 5000 Hz at 0.2, 0.25 and 0.1 of full scale): 48 or 200
        # frames held at 0.9 of full scale a quarter of a second in pass
        # every check with the defaults; a window of 512 fails them as
        # artifacts, a minimum sustained run of 1 ms in level fidelity.
        import wavgen
        corvane = os.path.join(BUILD, 'cli', 'corvane')
        with tempfile.TemporaryDirectory() as d:
            ref = wavgen.tones(RATE * 3, RATE)
            wavgen.write_pcm(os.path.join(d, 'ref.wav'), [ref, ref], rate=RATE)
            rows = [('{}', 'PASS', ''), ('{"artifact": {"window_samples": 512}}', 'FAIL', 'artifact'),
                    ('{"level_fidelity": {"min_sustained_run_ms": 1}}', 'FAIL', 'levelfidelity')]
            for frames in (48, 200):
                dut = list(ref)
                for i in range(12000, 12000 + frames):
                    dut[i] = 0.9
                wavgen.write_pcm(os.path.join(d, 'dut.wav'), [dut, dut], rate=RATE)
                for settings, verdict, failures in rows:
                    with self.subTest(frames=frames, settings=settings):
                        with open(os.path.join(d, 'c.json'), 'w') as f:
                            f.write(settings)
                        p = subprocess.run([corvane, 'analyze', '--ref', 'ref.wav', '--dut', 'dut.wav', '--out',
                                            'r.html', '--json', '--quiet', '--config', 'c.json'], cwd=d,
                                           capture_output=True, text=True)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        with open(os.path.join(d, 'r.json')) as f:
                            doc = json.load(f)
                        self.assertEqual((doc['overall_verdict'], doc['gating_failures']), (verdict, failures))

    def test_worked_figures(self):
        # The figures the guide gives for the bit-accuracy and THD+N examples,
        # read from its text and measured on the material it names.
        import wavgen
        with open(GUIDE, encoding='utf-8') as f:
            text = ' '.join(f.read().split())
        bits = re.search(r'A 1 kHz sine at half of full scale against a copy 3 dB down reads (\d+\.\d+) dB at 16 bits '
                         r'\((PASS|FAIL)\) and (\d+\.\d+) dB at 24 bits \((PASS|FAIL)\)', text)
        thdn = re.search(r'adds a third harmonic 30 dB below the fundamental reads (\d+\.\d+)', text)
        to_float = re.search(r'a reference sox converted to float \(code/32768\) differs at nearly every sample; for '
                             r'the 1 kHz sine at half of full scale of the example below it reads (\d+\.\d+) dB '
                             r'\((PASS|FAIL)\)', text)
        widest = re.findall(r'a float reference at (\d\.\d+) where the 16-bit DUT holds (-\d+) reads (\d+\.\d+) dB, '
                            r'(PASS|FAIL)\)', text)
        float_bound = re.search(r'it reads at most (\d+\.\d+) dB while the reference stays within full scale', text)
        integer_bound = re.search(r'Against an integer reference a 16-bit DUT differs by less than 65536 of its '
                                  r'steps, at most (\d+) dB', text)
        rounded = re.search(r'A 24-bit reference and a 16-bit DUT each rounded without dither from one float '
                            r'programme that neither clips \(as `sox -D` rounds\) differ by at most half a 16-bit step '
                            r'and read at most (-\d+) dB \(a 1 kHz sine at half of full scale reads (-\d+\.\d) dB\)',
                            text)
        widened = 'so a copy widened from 16 to 24 or 32 bits is exact whichever of the two is the reference' in text
        self.assertIsNotNone(bits, 'the bit-accuracy example is not in the guide')
        self.assertIsNotNone(to_float, 'the float reference example is not in the guide')
        self.assertEqual(len(widest), 2, 'the widest 16-bit differences are not in the guide')
        self.assertIsNotNone(float_bound, 'the bound against a float reference is not in the guide')
        self.assertIsNotNone(integer_bound, 'the bound against an integer reference is not in the guide')
        self.assertIsNotNone(rounded, 'the two roundings of one programme are not in the guide')
        self.assertTrue(widened, 'the widened reference is not in the guide')
        self.assertIsNotNone(thdn, 'the THD+N example is not in the guide')
        corvane = os.path.join(BUILD, 'cli', 'corvane')

        def analyze(d, ref, dut, *extra):
            p = subprocess.run([corvane, 'analyze', '--ref', ref, '--dut', dut, '--out', 'r.html', '--json', '--quiet']
                               + list(extra), cwd=d, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, 'r.json')) as f:
                return json.load(f)

        with tempfile.TemporaryDirectory() as d:
            for depth, figure, verdict in ((16, bits.group(1), bits.group(2)), (24, bits.group(3), bits.group(4))):
                with self.subTest(depth=depth):
                    for args in (['-n', '-r', '48000', '-c', '1', '-b', str(depth), 'sine.wav', 'synth', '3', 'sine',
                                  '1000', 'vol', '0.5'], ['sine.wav', 'down.wav', 'gain', '-3']):
                        p = subprocess.run(['sox', '-D'] + args, cwd=d, capture_output=True, text=True)
                        self.assertEqual(p.returncode, 0, p.stderr)
                    doc = analyze(d, 'sine.wav', 'down.wav', '--bitaccuracy')
                    self.assertEqual(('%.1f' % doc['bitexact_max_error_db'], doc['bit_accuracy_verdict']),
                                     (figure, verdict))
                    if depth == 16:
                        # The same 16-bit sine against the reference sox made of it in float.
                        p = subprocess.run(['sox', 'sine.wav', '-e', 'floating-point', '-b', '32', 'float.wav'],
                                           cwd=d, capture_output=True, text=True)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        doc = analyze(d, 'float.wav', 'sine.wav')
                        self.assertEqual(('%.1f' % doc['bitexact_max_error_db'], doc['bitexact_verdict']),
                                         to_float.groups())
            # One sample of a float sine against a 16-bit copy as far from it
            # as a code can be: the guide's examples, and the largest figure
            # within full scale below its bound.
            sine = wavgen.tones(RATE, RATE, parts=((1000.0, 0.5),))
            for ref_value, code, figure, verdict in widest + [('1.0', '-32768', None, None)]:
                with self.subTest(float_reference=ref_value):
                    ref, copy = list(sine), list(sine)
                    ref[100], copy[100] = float(ref_value), int(code) / 32767
                    wavgen.write_float(os.path.join(d, 'wide_ref.wav'), [ref])
                    wavgen.write_pcm(os.path.join(d, 'wide_dut.wav'), [copy])
                    doc = analyze(d, 'wide_ref.wav', 'wide_dut.wav', '--bitaccuracy')
                    if figure:
                        self.assertEqual(('%.6f' % doc['bitexact_max_error_db'], doc['bit_accuracy_verdict']),
                                         (figure, verdict))
                    if float(ref_value) <= 1.0:
                        self.assertLessEqual(doc['bitexact_max_error_db'], float(float_bound.group(1)))
            # Against an integer reference of each depth at full scale, the
            # 16-bit DUT at the other end stays within the integer bound.
            for depth in (16, 24, 32):
                with self.subTest(integer_reference=depth):
                    ref, copy = list(sine), list(sine)
                    ref[100], copy[100] = 1.0, -32768 / 32767
                    wavgen.write_pcm(os.path.join(d, 'int_ref.wav'), [ref], RATE, depth)
                    wavgen.write_pcm(os.path.join(d, 'int_dut.wav'), [copy])
                    doc = analyze(d, 'int_ref.wav', 'int_dut.wav', '--bitaccuracy')
                    self.assertLessEqual(doc['bitexact_max_error_db'], float(integer_bound.group(1)))
                    self.assertGreater(doc['bitexact_max_error_db'], float(integer_bound.group(1)) - 0.001)
                    self.assertEqual(doc['bit_accuracy_verdict'], 'PASS')
            # A 16-bit file widened by sox to 24 bits is exact against it,
            # either way round; the sine rounded by sox to 24 and to 16 bits
            # reads the guide's figure.
            for args in (['-n', '-r', '48000', '-c', '1', '-b', '16', 'a16.wav', 'synth', '1', 'sine', '1000', 'vol',
                          '0.5'], ['a16.wav', '-b', '24', 'a24.wav'],
                         ['-n', '-r', '48000', '-c', '1', '-e', 'floating-point', '-b', '32', 'prog.wav', 'synth', '2',
                          'sine', '1000', 'vol', '0.5'], ['prog.wav', '-b', '24', 'p24.wav'],
                         ['prog.wav', '-b', '16', 'p16.wav']):
                p = subprocess.run(['sox', '-D'] + args, cwd=d, capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
            for ref, dut in (('a24.wav', 'a16.wav'), ('a16.wav', 'a24.wav')):
                doc = analyze(d, ref, dut, '--bitexact')
                self.assertEqual((doc['bitexact_verdict'], doc['bitexact_samples_differing']), ('PASS', 0))
            doc = analyze(d, 'p24.wav', 'p16.wav')
            self.assertEqual('%.1f' % doc['bitexact_max_error_db'], rounded.group(2))
            self.assertLessEqual(doc['bitexact_max_error_db'], float(rounded.group(1)))
            fundamental = wavgen.tones(RATE * 3, RATE, parts=((1000.0, 0.5),))
            harmonic = wavgen.tones(RATE * 3, RATE, parts=((1000.0, 0.5), (3000.0, 0.5 * 10 ** (-30 / 20))))
            wavgen.write_pcm(os.path.join(d, 'pure.wav'), [fundamental], rate=RATE, bits=24)
            wavgen.write_pcm(os.path.join(d, 'third.wav'), [harmonic], rate=RATE, bits=24)
            doc = analyze(d, 'pure.wav', 'third.wav')
            self.assertEqual('%.4f' % doc['distortion_channel_0_thdn_ratio'], thdn.group(1))

    def test_true_peak_against_bs1770s_filter(self):
        # The guide's word on this true peak against a meter built on the
        # interpolation filter BS.1770 prints, on seeded 24-bit white noise.
        import random
        import wavgen
        with open(GUIDE, encoding='utf-8') as f:
            text = ' '.join(f.read().split())
        self.assertIn('on material rich in high frequencies, such as white noise, it can read several tenths of a '
                      'dB below a BS.1770 meter', text)
        phases = [BS1770_TAPS[p::4] for p in range(4)]
        with tempfile.TemporaryDirectory() as d:
            for seed in (1, 2):
                with self.subTest(seed=seed):
                    rng = random.Random(seed)
                    x = [round(rng.uniform(-0.3, 0.3) * 8388607) / 8388607 for _ in range(2 * RATE)]
                    wavgen.write_pcm(os.path.join(d, 'white.wav'), [x], RATE, 24)
                    p = subprocess.run([os.path.join(BUILD, 'cli', 'corvane'), 'analyze', '--ref', 'white.wav',
                                        '--dut', 'white.wav', '--out', 'r.html', '--json', '--quiet', '--loudness'],
                                       cwd=d, capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    with open(os.path.join(d, 'r.json')) as f:
                        ours = json.load(f)['loudness_ref_true_peak_dbtp']
                    peak = max(abs(v) for v in x)
                    padded = [0.0] * 11 + x + [0.0] * 11
                    for h in phases:
                        for n in range(len(x) + 11):
                            window = padded[n:n + 12]
                            peak = max(peak, abs(sum(h[11 - k] * window[k] for k in range(12))))
                    # Several tenths: 0.2 dB or more.
                    self.assertGreaterEqual(20 * math.log10(peak) - ours, 0.2)

    def test_quoted_messages_are_the_programs(self):
        # Every console line the guide, the README and the map quote ("error:
        # ...", "warning: ...", "note: ...", "wrote ...") is one that a format
        # of the sources prints. A conversion stands for any text, and so
        # does a <placeholder> in the quote; a format that holds no words of
        # its own beyond the line's first word ("error: %s") matches only
        # when each conversion is a placeholder or a text another format
        # prints.
        conversion = r'%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t)?[diouxXeEfgGsc]'
        literal = r'"(?:[^"\\\n]|\\.)*"'
        lead = re.compile(r'(?:error:|warning:|note:|wrote) ?')
        worded, bare = [], []
        for top in ('core', 'engine', 'report', 'cli', 'peek', 'tally'):
            for root, _, files in os.walk(os.path.join(SOURCE, top)):
                for name in files:
                    if not name.endswith(('.cpp', '.h')):
                        continue
                    with open(os.path.join(root, name), encoding='utf-8') as f:
                        code = f.read()
                    # Adjacent literals are one string; a PRId64-style macro
                    # between two of them ends the conversion whose '%' (and
                    # flags) close the literal before it.
                    for run in re.finditer(literal + r'(?:\s*(?:PRI[a-z0-9]+\s*)?' + literal + r')*', code):
                        text = ''.join('d' if piece.startswith('PRI') else piece[1:-1]
                                       for piece in re.findall(literal + r'|PRI[a-z0-9]+', run.group(0)))
                        text = re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t'}.get(m.group(1), m.group(1)), text)
                        text = text.rstrip('\n')
                        pieces = re.split('(%%|' + conversion + ')', text)
                        # Odd pieces are the separators: "%%" or a conversion.
                        pattern = ''.join(re.escape(p) if i % 2 == 0 else '%' if p == '%%' else '(.+?)'
                                          for i, p in enumerate(pieces))
                        words = ''.join(p for p in pieces[::2])
                        (worded if re.search('[A-Za-z]', lead.sub('', words, count=1)) else bare).append(pattern)

        def printed(line, depth=0):
            if line == 'X' or any(re.fullmatch(f, line) for f in worded):
                return True
            return depth == 0 and any(m and all(printed(g, 1) for g in m.groups())
                                      for m in (re.fullmatch(f, line) for f in bare))

        quoted = []
        for doc in ('docs/guide.md', 'README.md', 'ARCHITECTURE.md'):
            with open(os.path.join(SOURCE, doc), encoding='utf-8') as f:
                text = ' '.join(f.read().split())
            quoted += re.findall(r'"((?:error|warning|note): [^"]+|wrote [^"]+)"', text)
        self.assertGreaterEqual(len(quoted), 3)
        for message in quoted:
            with self.subTest(message):
                self.assertTrue(printed(re.sub(r'<[a-z ]+>', 'X', message)), 'no program prints this')

    def test_what_the_guide_says_a_run_lets_through(self):
        # The length test counts only the reference: a DUT with more audio
        # after the programme, or a little before it, passes. The defaults
        # file is the one beside the program file itself: a link to corvane
        # elsewhere does not read one beside the link. An RF64 file is
        # refused; a plain one ends at 4 GiB, however large the file, and one
        # larger than its sizes can describe is warned of as the guide says.
        with open(GUIDE, encoding='utf-8') as f:
            text = ' '.join(f.read().split())
        for said in ('a DUT longer than the reference (extra audio after the programme, or before it within the '
                     'alignment\'s search window) passes it',
                     'beside the program file itself, links followed: one beside a link to `corvane` is not read',
                     'an RF64 file (the 64-bit form some recorders switch to past 4 GiB) is one. A plain WAV file ends '
                     'at 4 GiB, its sizes being 32-bit: its audio is what its data chunk claims, however large the '
                     'file',
                     'A file larger than those sizes can describe (more than 4 GiB and 7 bytes: a recorder that ran '
                     'on past 4 GiB without switching to RF64) is measured so too when its data chunk is a whole '
                     'number of frames (one claiming 4294967295 bytes, an odd count, is refused in a file of 16-, 32- '
                     'or 64-bit samples)'):
            self.assertTrue(said in text, 'the guide does not say: ' + said)
        corvane = os.path.join(BUILD, 'cli', 'corvane')
        sox = lambda d, *a: self.assertEqual(subprocess.run(['sox', '-D', *a], cwd=d, capture_output=True).returncode,
                                             0, a)
        with tempfile.TemporaryDirectory() as d:
            sox(d, '-n', '-r', str(RATE), '-c', '1', '-b', '16', 'ref.wav', 'synth', '3', 'pinknoise', 'vol', '0.3')
            sox(d, '-n', '-r', str(RATE), '-c', '1', '-b', '16', 'more.wav', 'synth', '2', 'sine', '300', 'vol', '0.3')
            sox(d, '-n', '-r', str(RATE), '-c', '1', '-b', '16', 'lead.wav', 'synth', '0.05', 'sine', '300')
            sox(d, 'ref.wav', 'more.wav', 'after.wav')
            sox(d, 'lead.wav', 'ref.wav', 'before.wav')
            for dut in ('after.wav', 'before.wav'):
                with self.subTest(dut):
                    p = subprocess.run([corvane, 'analyze', '--ref', 'ref.wav', '--dut', dut, '--out', 'r.html',
                                        '--json', '--quiet'], cwd=d, capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    with open(os.path.join(d, 'r.json')) as f:
                        doc = json.load(f)
                    self.assertGreater(doc['dut_frame_count'], doc['ref_frame_count'])
                    self.assertEqual((doc['length_mismatch_verdict'], doc['overall_verdict']), ('PASS', 'PASS'))
            for place in ('link', 'copy'):
                with self.subTest(place):
                    folder = os.path.join(d, place)
                    os.mkdir(folder)
                    with open(os.path.join(folder, 'corvane-defaults.cfg'), 'w') as f:
                        f.write('{ not JSON')
                    program = os.path.join(folder, 'corvane')
                    if place == 'link':
                        os.symlink(os.path.abspath(corvane), program)
                    else:
                        shutil.copy(corvane, program)
                    p = subprocess.run([program, 'plot', '--input', 'ref.wav', '--out', place + '.html'], cwd=d,
                                       capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0 if place == 'link' else 1, p.stderr)
            with open(os.path.join(d, 'ref.wav'), 'rb') as f:
                head = f.read(36)  # RIFF header and a plain 16-byte fmt chunk, as sox writes a mono 16-bit file
            self.assertEqual(head[12:20], b'fmt \x10\x00\x00\x00')
            full = 0xFFFFFFFE  # the largest even data chunk
            with open(os.path.join(d, 'rf64.wav'), 'wb') as f:
                f.write(b'RF64\xff\xff\xff\xffWAVEds64' + struct.pack('<IQQQI', 28, 0, 0, 0, 0) + head[12:36] +
                        b'data\xff\xff\xff\xff' + b'\x00' * 1000)
            with open(os.path.join(d, 'vast.wav'), 'wb') as f:
                f.write(head + b'data' + struct.pack('<I', full))
            os.truncate(os.path.join(d, 'vast.wav'), 5 << 30)  # sparse: nothing large touches the disk
            corvpeek = os.path.join(BUILD, 'peek', 'corvpeek')
            p = subprocess.run([corvpeek, '--input', 'rf64.wav', '--at', '0'], cwd=d, capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stderr), (1, "error: failed to read --input 'rf64.wav' (not a supported "
                                                           "16/24/32-bit integer or 32/64-bit float PCM WAV file)\n"))
            p = subprocess.run([corvpeek, '--input', 'vast.wav', '--at-sample', str(full // 2)], cwd=d,
                               capture_output=True, text=True)
            # The warning the guide quotes is, word for word, the one for this file.
            warned = re.search(r'\("(warning: --input \'vast\.wav\' is [^"]+)"\)', text).group(1)
            self.assertEqual((p.returncode, p.stderr), (1, warned + "\nerror: query point (sample %d) is at or past "
                                                           "the end of 'vast.wav' (%d samples)\n"
                                                           % (full // 2, full // 2)))
            # A data chunk that is not a whole number of frames, as the guide
            # quotes it (a stray byte), and one of 4294967295 bytes past 4 GiB
            # in each kind of file the guide names: (tag, bits, data bytes).
            quoted = re.search(r'\("(data chunk holds 2001 bytes, [^"]+)"\)', text).group(1)
            for tag, bits, size in ((1, 16, 2001), (1, 16, 0xFFFFFFFF), (1, 32, 0xFFFFFFFF), (3, 32, 0xFFFFFFFF),
                                    (3, 64, 0xFFFFFFFF)):
                with self.subTest(tag=tag, bits=bits, size=size):
                    with open(os.path.join(d, 'odd.wav'), 'wb') as f:
                        f.write(b'RIFF\xff\xff\xff\xffWAVEfmt ' +
                                struct.pack('<IHHIIHH', 16, tag, 1, RATE, RATE * bits // 8, bits // 8, bits) +
                                b'data' + struct.pack('<I', size))
                    os.truncate(os.path.join(d, 'odd.wav'), 44 + size + 1 if size < 4096 else 5 << 30)
                    p = subprocess.run([corvpeek, '--input', 'odd.wav', '--at', '0'], cwd=d, capture_output=True,
                                       text=True)
                    reason = (quoted if size < 4096 else 'data chunk holds 4294967295 bytes, not a whole number of '
                              '%d-byte frames' % (bits // 8))
                    self.assertEqual((p.returncode, p.stderr),
                                     (1, "error: failed to read --input 'odd.wav' (%s)\n" % reason))

    def test_help_lists_every_option_and_version_is_named_apart(self):
        # Every option a program's option tables take is in its --help text;
        # --version, which the README names apart, is in none and prints the
        # program's version as the README shows it.
        with open(os.path.join(SOURCE, 'README.md'), encoding='utf-8') as f:
            readme = ' '.join(f.read().split())
        said = re.search(r'`--version`, which no help text lists, prints a program\'s version \(`corvane (v[^`]+)`\)',
                         readme)
        self.assertIsNotNone(said, 'the README does not name --version apart from the help texts')
        for folder, program in (('cli', 'corvane'), ('peek', 'corvpeek'), ('tally', 'corvtally')):
            with self.subTest(program):
                exe = os.path.join(BUILD, folder, program)
                shown = subprocess.run([exe, '--help'], capture_output=True, text=True)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                version = subprocess.run([exe, '--version'], capture_output=True, text=True)
                self.assertEqual((version.returncode, version.stdout), (0, '%s %s\n' % (program, said.group(1))))
                self.assertNotIn('--version', shown.stdout)
                taken = set()
                for root, _, files in os.walk(os.path.join(SOURCE, folder)):
                    for name in files:
                        if name.endswith('.cpp'):
                            with open(os.path.join(root, name), encoding='utf-8') as f:
                                taken.update(re.findall(r'\{"(--?[a-z][a-z0-9-]*)", (?:&|nullptr)', f.read()))
                self.assertTrue(taken)
                self.assertEqual(sorted(o for o in taken if not re.search(r'(?<![\w-])%s(?![\w-])' % o, shown.stdout)),
                                 [])

    def test_results_json_section_names_every_member(self):
        # The members the guide lists, with <n>, <k> and <i> standing for
        # numbers, against the documents the programs write: every member
        # written is listed and every member listed is written by some run.
        with open(GUIDE, encoding='utf-8') as f:
            section = f.read().split('\n## Results JSON\n', 1)[1]
        tables = []
        for part in re.split(r'\n(?=\| members \|)', section)[1:]:
            names = set()
            for line in part.splitlines():
                if not line.startswith('| `'):
                    if names and not line.startswith('|'):
                        break
                    continue
                names.update(re.findall(r'`([a-z0-9_<>]+)`', line.split(' | ')[0]))
            tables.append(names)
        self.assertEqual(len(tables), 4, 'results JSON, ERROR JSON, trim report and plot JSON tables')

        def pattern(key):
            key = re.sub(r'channel_\d+', 'channel_<n>', key)
            key = re.sub(r'snapshot_\d+', 'snapshot_<k>', key)
            return re.sub(r'rep_psr_\d+', 'rep_psr_<i>', key)

        written = [set(), set(), set(), set()]
        with tempfile.TemporaryDirectory() as d:
            ref, dut, clicks, mono = (os.path.join(d, n) for n in ('ref.wav', 'dut.wav', 'clicks.wav', 'mono.wav'))
            sox = lambda *a: self.assertEqual(subprocess.run(['sox', *a], capture_output=True).returncode, 0, a)
            sox('-n', '-r', '48000', '-c', '2', '-b', '16', ref, 'synth', '4', 'sine', '440', 'sine', '1000',
                'gain', '-6')
            sox(ref, dut, 'vol', '0.999')
            sox(ref, mono, 'remix', '1')
            corvane = os.path.join(BUILD, 'cli', 'corvane')
            # A click in the DUT: an artifact event and a failing time domain.
            with open(ref, 'rb') as f:
                raw = bytearray(f.read())
            raw[44 + 4 * 48000:44 + 4 * 48000 + 8] = b'\xff\x7f' * 4
            with open(clicks, 'wb') as f:
                f.write(raw)
            runs = [
                [ref, dut, []], [ref, dut, ['--snapshots', '2']], [mono, mono, []],
                [ref, clicks, ['--deepscan', '--impulse', '--bitaccuracy', '--bitexact']],
            ]
            for i, (r, t, extra) in enumerate(runs):
                out = os.path.join(d, 'r%d.html' % i)
                p = subprocess.run([corvane, 'analyze', '--ref', r, '--dut', t, '--out', out, '--json', '--quiet']
                                   + extra, capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(out[:-5] + '.json') as f:
                    written[0].update(pattern(k) for k in json.load(f))
            p = subprocess.run([corvane, 'analyze', '--ref', ref, '--dut', os.path.join(d, 'none.wav'), '--out',
                                os.path.join(d, 'e.html'), '--json', '--quiet'], capture_output=True, text=True)
            self.assertEqual(p.returncode, 1, p.stderr)
            with open(os.path.join(d, 'e.json')) as f:
                written[1].update(json.load(f))
            capture = os.path.join(d, 'capture.wav')
            import test_trim
            import wavgen
            wavgen.write_pcm(capture, test_trim.capture(RATE * 6, [20000, RATE * 6 - 60000]), rate=RATE)
            p = subprocess.run([corvane, 'trim', '--input', capture, '--out', os.path.join(d, 't.wav'), '--report',
                                os.path.join(d, 't.json')], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, 't.json')) as f:
                written[2].update(pattern(k) for k in json.load(f))
            p = subprocess.run([corvane, 'plot', '--input', ref, '--out', os.path.join(d, 'p.html'), '--json'],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(d, 'p.json')) as f:
                written[3].update(json.load(f))
        # The golden documents of the builder's own tests hold the members
        # that only a failing check writes.
        for golden in sorted(os.listdir(os.path.join(SOURCE, 'tests', 'golden'))):
            if golden.startswith('results_') and golden.endswith('.json'):
                with open(os.path.join(SOURCE, 'tests', 'golden', golden)) as f:
                    written[0].update(pattern(k) for k in json.load(f))
        for name, listed, wrote in zip(('results JSON', 'ERROR JSON', 'trim report', 'plot JSON'), tables, written):
            with self.subTest(name):
                self.assertEqual(sorted(wrote - listed), [], 'written but not in the guide')
                self.assertEqual(sorted(listed - wrote), [], 'in the guide but never written')


if __name__ == '__main__':
    unittest.main()
