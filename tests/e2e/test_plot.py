"""`corvane plot` end to end: pages and JSON for files written by sox in
every format, rate and layout (checked as whole documents, with soxi as the
oracle of length and format), the FFT size each picks, the too-short note,
output naming, the defaults file's settings, every refusal with its message
and nothing written, and outputs that must never replace what the run read."""
import json
import os
import re
import subprocess
import tempfile
import unittest

import plot_pages
import wavgen
from test_whole_page import check_document, refuse_constant

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
SOURCE = os.environ.get('CORVANE_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
with open(os.path.join(SOURCE, 'tests', 'golden', 'usage.txt')) as f:
    USAGE = f.read()
NOT_WAV = 'not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file'


def strict_json(text):
    return json.loads(text, parse_constant=refuse_constant)


def soxi(flag, path):
    return subprocess.run(['soxi', flag, path], capture_output=True, text=True, check=True).stdout.strip()


def chart_data(page, block_id):
    m = re.search(r'<script type="application/json" id="%s">(.*?)</script>' % re.escape(block_id), page)
    return strict_json(m.group(1)) if m else None


def listing(folder):
    """Every file below folder with its bytes."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = os.path.join(root, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, 'rb') as f:
                    out[p] = f.read()
            else:
                out[p] = None
    return out


class PlotPagesTest(unittest.TestCase):
    """The pages of plot_pages.RUNS: every format at every rate, mono and stereo."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.runs = plot_pages.write_pages(CORVANE, cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_pages_and_json_match_the_files(self):
        for run, wav, html_path, json_path, proc in self.runs:
            with self.subTest(run.name):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, '')
                self.assertEqual(proc.stdout, 'wrote %s/%s.html + %s/%s.json\n' % (self.tmp.name, run.name,
                                                                                  self.tmp.name, run.name))
                with open(html_path, 'rb') as f:
                    raw = f.read()
                check_document(self, raw)
                page = raw.decode('utf-8')
                self.assertNotIn('Overall Verdict', page)

                with open(json_path, encoding='utf-8') as f:
                    doc = strict_json(f.read())
                frames = int(soxi('-s', wav))
                rate = int(soxi('-r', wav))
                self.assertEqual(list(doc), ['status', 'input_file', 'sample_rate', 'channels', 'bit_depth',
                                             'sample_format', 'frame_count', 'duration_seconds'])
                self.assertEqual(doc['status'], 'plotted')
                self.assertEqual(doc['input_file'], wav)
                self.assertEqual((doc['sample_rate'], doc['channels']), (rate, int(soxi('-c', wav))))
                self.assertEqual(doc['frame_count'], frames)
                self.assertAlmostEqual(doc['duration_seconds'], frames / rate, places=6)
                self.assertEqual(doc['bit_depth'], int(soxi('-b', wav)))
                encoding = soxi('-e', wav)
                self.assertEqual(doc['sample_format'], 'float' if 'Floating Point' in encoding else 'integer')

                label = ('%d-bit float' % run.bits) if run.is_float else ('%d-bit' % run.bits)
                self.assertIn('<div class="signal-meta">%d Hz &middot; %s &middot; %s &middot; %.2fs</div>' %
                              (rate, label, 'Stereo' if run.channels == 2 else 'Mono', frames / rate), page)
                suffixes = ['-ch0', '-ch1'] if run.channels == 2 else ['']
                for s in suffixes:
                    for block in ('cv-spectral-data' + s, 'cv-spectral-data-linear' + s):
                        data = chart_data(page, block)
                        self.assertIsNotNone(data, block)
                        # The frame length the plot chose, read back from the chart.
                        self.assertEqual(round(rate / data['binHz']), run.fft_size, block)
                        self.assertEqual(len(data['ref']), run.fft_size // 2)
                        self.assertEqual(data['tierNoiseFloorDb'], -100.0)
                    for block in ('cv-envelope-data' + s, 'cv-envelope-data%s-energy' % s):
                        data = chart_data(page, block)
                        self.assertEqual(data['totalFrames'], frames, block)
                # The left channel's 1 kHz tone is the spectrum's peak.
                data = chart_data(page, 'cv-spectral-data' + suffixes[0])
                peak = max(range(len(data['ref'])), key=lambda k: data['ref'][k])
                self.assertAlmostEqual(peak * data['binHz'], 1000.0, delta=data['binHz'])


class PlotCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.mono = cls.path('take.wav')
        wavgen.write_pcm(cls.mono, [wavgen.tones(44100, 44100)], rate=44100)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def path(cls, *names):
        return os.path.join(cls.tmp.name, *names)

    def plot(self, *args, cwd=None):
        return subprocess.run([CORVANE, 'plot', *args], capture_output=True, text=True, errors='replace', cwd=cwd,
                              timeout=900)

    def folder(self, name):
        p = self.path(name)
        os.makedirs(p, exist_ok=True)
        return p

    def test_file_mode_and_folder_mode(self):
        d = self.folder('modes')
        page = os.path.join(d, 'page.html')
        r = self.plot('--input', self.mono, '--out', page)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, 'wrote %s\n' % page, ''))
        self.assertEqual(sorted(os.listdir(d)), ['page.html'])
        # Folder mode names the outputs after the input; the folder is made.
        out = os.path.join(d, 'new') + '/'
        r = self.plot('--input', self.mono, '--out', out, '--json')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, 'wrote %snew/take.html + %snew/take.json\n' % (d + '/', d + '/'))
        self.assertEqual(sorted(os.listdir(out)), ['take.html', 'take.json'])
        # A run over earlier outputs replaces them.
        r = self.plot('--input', self.mono, '--out', os.path.join(d, 'new'), '--json')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(out)), ['take.html', 'take.json'])

    def test_defaults_file_settings(self):
        d = self.folder('defaults')
        cases = [
            # (name, defaults text, FFT size, noise floor, footer tester row or None)
            ('none', '{}', 8192, -100.0, None),
            ('configured', '{"analysis": {"spectral_fidelity": {"fft_size": 2048, "noise_floor_db": -90.5}}}',
             2048, -90.5, None),
            ('only a product', '{"general": {"tester_info_enabled": true, "test_product": "Box & <1>", '
             '"test_engineer": ""}}', 8192, -100.0, 'Product <b>Box &amp; &lt;1&gt;</b>'),
            ('names switched off', '{"general": {"tester_info_enabled": false, "test_product": "Box"}}',
             8192, -100.0, None),
        ]
        for name, text, fft, floor, tester in cases:
            with self.subTest(name):
                cfg = os.path.join(d, 'defaults.cfg')
                with open(cfg, 'w') as f:
                    f.write(text)
                out = os.path.join(d, 'page.html')
                r = self.plot('--input', self.mono, '--out', out, '--defaults-cfg', cfg)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, 'rb') as f:
                    raw = f.read()
                check_document(self, raw)
                page = raw.decode('utf-8')
                data = chart_data(page, 'cv-spectral-data')
                self.assertEqual(len(data['ref']), fft // 2)
                self.assertEqual(data['tierNoiseFloorDb'], floor)
                footer = page[page.index('<footer>'):page.index('</footer>')]
                if tester is None:
                    self.assertNotIn('footer-row-tester', footer)
                else:
                    self.assertIn('<div class="footer-row-tester">%s</div>' % tester, footer)

    def test_file_shorter_than_the_frame(self):
        d = self.folder('short')
        wav = os.path.join(d, 'short.wav')
        wavgen.write_pcm(wav, [wavgen.tones(5000, 44100)], rate=44100)
        r = self.plot('--input', wav, '--out', d + '/', '--json')
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(d, 'short.html'), 'rb') as f:
            raw = f.read()
        check_document(self, raw)
        page = raw.decode('utf-8')
        self.assertEqual(page.count('<p class="cv-chart-note">Not enough overlapping samples to render a spectral '
                                    'snapshot.</p>'), 2)
        self.assertIsNotNone(chart_data(page, 'cv-envelope-data'))
        self.assertIsNotNone(chart_data(page, 'cv-envelope-data-energy'))

    def test_huge_float_samples_stay_finite(self):
        d = self.folder('huge')
        wav = os.path.join(d, 'huge.wav')
        left = [1e134 if i % 7 == 0 else -1e134 if i % 5 == 0 else 1e-300 * i for i in range(20000)]
        wavgen.write_float(wav, [left, [0.0] * 20000], rate=48000, bits=64)
        r = self.plot('--input', wav, '--out', d, '--json')
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(d, 'huge.html'), 'rb') as f:
            check_document(self, f.read())
        with open(os.path.join(d, 'huge.json')) as f:
            self.assertEqual(strict_json(f.read())['sample_format'], 'float')

    def test_path_members_of_any_name(self):
        # A long path (over 511 characters) and a name that is not UTF-8: the
        # JSON stays strict and carries the path (bytes that are not UTF-8 as
        # U+FFFD).
        d = self.folder('names')
        long_dir = os.path.join(d, 'a' * 200, 'b' * 200)
        os.makedirs(long_dir)
        long_wav = os.path.join(long_dir, 'c' * 150 + '.wav')
        bad = os.path.join(os.fsencode(d), b'\xff\xfe take.wav')
        for wav in (long_wav, bad):
            with self.subTest(len(wav)):
                with open(self.mono, 'rb') as src, open(wav, 'wb') as dst:
                    dst.write(src.read())
                out = os.path.join(d, 'out.html')
                r = subprocess.run([os.fsencode(CORVANE), b'plot', b'--input', os.fsencode(wav), b'--out',
                                    os.fsencode(out), b'--json'], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(d, 'out.json'), 'rb') as f:
                    doc = strict_json(f.read().decode('utf-8'))
                self.assertEqual(doc['input_file'], os.fsencode(wav).decode('utf-8', 'replace'))

    def test_refusals_write_nothing(self):
        d = self.folder('refusals')
        three = os.path.join(d, 'three.wav')
        wavgen.write_pcm(three, [[0.1] * 1000] * 3, rate=44100)
        low = os.path.join(d, 'low.wav')
        wavgen.write_pcm(low, [[0.1] * 1000], rate=16000)
        high = os.path.join(d, 'high.wav')
        wavgen.write_pcm(high, [[0.1] * 1000], rate=192001)
        # A NaN deep in a float file, past the first block: it is met before
        # anything is written, and before the file's rate is judged.
        nan_wav = os.path.join(d, 'nan.wav')
        nan_low = os.path.join(d, 'nan_low.wav')
        bad = [[0.1] * 40000, [0.2] * 40000]
        bad[1][33333] = float('nan')
        wavgen.write_float(nan_wav, bad, rate=48000)
        wavgen.write_float(nan_low, bad, rate=16000)
        nan_reason = 'contains NaN or infinite samples, first at frame 33333, channel 1'
        text = os.path.join(d, 'text.wav')
        with open(text, 'w') as f:
            f.write('not audio')
        cfgs = {
            'fft3000': '{"analysis": {"spectral_fidelity": {"fft_size": 3000}}}',
            'inf': '{"analysis": {"spectral_fidelity": {"noise_floor_db": -1e999}}}',
            'broken': '{"analysis": {',
            'plain': '{}',
        }
        for name, body in cfgs.items():
            with open(os.path.join(d, name + '.cfg'), 'w') as f:
                f.write(body)
        cfg = lambda name: os.path.join(d, name + '.cfg')
        os.mkfifo(os.path.join(d, 'fifo.html'))
        os.makedirs(os.path.join(d, 'busy', 'take.html'))
        with open(os.path.join(d, 'take.html'), 'w') as f:
            f.write('earlier page')
        as_json = os.path.join(d, 'in.json')  # a WAV file whose name the JSON output would take
        with open(self.mono, 'rb') as src, open(as_json, 'wb') as dst:
            dst.write(src.read())
        new = os.path.join(d, 'new') + '/'
        mono = self.mono
        cases = [
            ('no options', [], 'error: plot requires --input and --out\n\n' + USAGE),
            ('no --out', ['--input', mono], 'error: plot requires --input and --out\n\n' + USAGE),
            ('unknown option', ['--input', mono, '--out', new, '--ref', mono],
             "error: unrecognized argument '--ref'\n\n" + USAGE),
            ('missing defaults file', ['--input', mono, '--out', new, '--defaults-cfg', cfg('nothing')],
             "error: --defaults-cfg '%s' does not exist\n" % cfg('nothing')),
            ('unparsable defaults file', ['--input', mono, '--out', new, '--defaults-cfg', cfg('broken')],
             "error: --defaults-cfg '%s' could not be parsed (line 1, column 15: the text ends before '}' closes "
             "the object)\n" % cfg('broken')),
            ('infinite noise floor', ['--input', mono, '--out', new, '--defaults-cfg', cfg('inf')],
             "error: --defaults-cfg '%s': analysis.spectral_fidelity.noise_floor_db must be a finite number\n"
             % cfg('inf')),
            ('missing input', ['--input', os.path.join(d, 'none.wav'), '--out', new],
             "error: failed to read --input '%s' (file not found)\n" % os.path.join(d, 'none.wav')),
            ('not a WAV file', ['--input', text, '--out', new],
             "error: failed to read --input '%s' (%s)\n" % (text, NOT_WAV)),
            ('a NaN sample', ['--input', nan_wav, '--out', new, '--json'],
             "error: failed to read --input '%s' (%s)\n" % (nan_wav, nan_reason)),
            ('a NaN sample at 16 kHz', ['--input', nan_low, '--out', new],
             "error: failed to read --input '%s' (%s)\n" % (nan_low, nan_reason)),
            ('16 kHz', ['--input', low, '--out', new],
             'error: --input sample rate 16000 Hz is outside the supported range [22050, 192000] Hz\n'),
            ('192001 Hz', ['--input', high, '--out', new],
             'error: --input sample rate 192001 Hz is outside the supported range [22050, 192000] Hz\n'),
            ('three channels', ['--input', three, '--out', new],
             'error: --input has 3 channel(s) -- corvane only accepts mono or stereo input\n'),
            # The folder of folder mode is not made for a run that is refused.
            ('FFT size 3000', ['--input', mono, '--out', new, '--defaults-cfg', cfg('fft3000')],
             "error: --defaults-cfg '%s': analysis.spectral_fidelity.fft_size 3000 not supported -- must be one of "
             "1024, 2048, 4096, 8192, 16384, 32768\n" % cfg('fft3000')),
            ('folder that cannot be made', ['--input', mono, '--out', os.path.join(d, 'x', 'y') + '/'],
             "error: could not create output directory '%s' (folder '%s' does not exist)\n"
             % (os.path.join(d, 'x', 'y'), os.path.join(d, 'x'))),
            ('page over the input', ['--input', mono, '--out', mono],
             "error: output '%s' would overwrite input '%s'\n" % (mono, mono)),
            ('JSON over the input', ['--input', as_json, '--out', os.path.join(d, 'in.html'), '--json'],
             "error: output '%s' would overwrite input '%s'\n" % (as_json, as_json)),
            ('page over the defaults file', ['--input', mono, '--out', cfg('plain'), '--defaults-cfg', cfg('plain')],
             "error: output '%s' would overwrite input '%s'\n" % (cfg('plain'), cfg('plain'))),
            ('JSON over the page', ['--input', mono, '--out', os.path.join(d, 'a.json'), '--json'],
             "error: outputs '%s' and '%s' are the same file\n" % (os.path.join(d, 'a.json'),
                                                                    os.path.join(d, 'a.json'))),
            ('a FIFO', ['--input', mono, '--out', os.path.join(d, 'fifo.html')],
             "error: failed to write '%s' (not a regular file)\n" % os.path.join(d, 'fifo.html')),
            ('a folder', ['--input', mono, '--out', os.path.join(d, 'busy') + '/'],
             "error: failed to write '%s' (not a regular file)\n" % os.path.join(d, 'busy', 'take.html')),
        ]
        for name, args, err in cases:
            with self.subTest(name):
                before = listing(d)
                r = self.plot(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, '')
                self.assertEqual(r.stderr, err)
                self.assertEqual(listing(d), before, 'something was written')
        with open(os.path.join(d, 'take.html')) as f:
            self.assertEqual(f.read(), 'earlier page')

    def test_device_is_never_replaced(self):
        r = self.plot('--input', self.mono, '--out', '/dev/null')
        self.assertEqual((r.returncode, r.stderr), (1, "error: failed to write '/dev/null' (not a regular file)\n"))
        self.assertFalse(os.path.isfile('/dev/null'))


if __name__ == '__main__':
    unittest.main()
