"""`corvpeek` end to end: sines made by sox in every format read back at
their frequency and level, every console line and message as one table of
command lines, CSV and strict JSON that agree with the page's chart data,
the whole-page checks on its pages, and hostile inputs and outputs."""
import csv
import io
import json
import math
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import peek_pages
from test_whole_page import check_document

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVPEEK = os.path.join(BUILD, 'peek', 'corvpeek')

USAGE = """corvpeek -- point-in-time frequency/level query

usage:
  corvpeek --input <in.wav> (--at <SECONDS> | --at-sample <N>)
           [--window-samples 1024|2048|4096|8192|16384|32768]
           [--top N] [--min-separation-hz HZ] [--noise-floor-db DB]
           [--channel N] [--json] [--csv] [--html FILE]

  --input FILE           WAV file to query (16/24/32-bit integer or 32/64-bit float PCM).
  --at SECONDS           Query point as a timestamp. Mutually exclusive
                         with --at-sample -- exactly one is required.
  --at-sample N          Query point as an exact sample index.
  --window-samples N     Default 4096. Must be one of the discrete sizes
                         above.
  --top N                Default 5. May return fewer if fewer peaks
                         survive the separation/floor gates.
  --min-separation-hz HZ Default 4 x bin_width (= 4 x sample_rate /
                         window_samples), computed per query.
  --noise-floor-db DB    Default -80.0. Candidates below this are never
                         picked.
  --channel N            Restrict to one channel (0-indexed). Omitted
                         means every channel is analyzed and reported.
  --json                 Print the result as JSON instead of text.
  --csv                  Print the result as flat CSV instead of text.
                         Mutually exclusive with --json.
  --html FILE            Also write a self-contained HTML report to FILE,
                         one spectral chart with labeled peak markers per
                         channel. Independent of --json/--csv -- the stdout
                         format is chosen the same way whether or not --html
                         is also given.
"""

SOX_FORMATS = [('16-bit', ['-b', '16']), ('24-bit', ['-b', '24']), ('32-bit', ['-b', '32']),
               ('float32', ['-e', 'floating-point', '-b', '32']), ('float64', ['-e', 'floating-point', '-b', '64'])]


def refuse_constant(name):
    raise ValueError('non-finite number in JSON: ' + name)


def strict_json(text):
    return json.loads(text, parse_constant=refuse_constant)


def run(*args):
    # A hang guard, generous for the sanitizer build on a busy machine.
    return subprocess.run([CORVPEEK, *args], capture_output=True, text=True, errors='surrogateescape', timeout=900)


def sox(*args):
    subprocess.run(['sox', *args], check=True)


class Files:
    """The small inputs the tests share, made once."""

    def __init__(self, d):
        self.dir = d
        self.silence = os.path.join(d, 'silence.wav')      # 1 s of mono 48 kHz zeros
        self.tone = os.path.join(d, 'tone.wav')            # 1 s, mono float, 1 kHz at 0.5
        self.stereo = os.path.join(d, 'stereo.wav')        # 1 s, 1 kHz left, 3 kHz right, 24-bit
        self.ten = os.path.join(d, 'ten.wav')              # 0.5 s, 10 channels
        self.text = os.path.join(d, 'notes.wav')           # not a WAV
        self.truncated = os.path.join(d, 'truncated.wav')  # a WAV cut inside its data
        sox('-n', '-r', '48000', '-c', '1', '-b', '16', self.silence, 'trim', '0', '1')
        sox('-n', '-r', '48000', '-c', '1', '-e', 'floating-point', '-b', '32', self.tone, 'synth', '1', 'sine',
            '1000', 'vol', '0.5')
        sox('-n', '-r', '48000', '-c', '2', '-b', '24', '-D', self.stereo, 'synth', '1', 'sine', '1000', 'sine', '3000',
            'vol', '0.5')
        sox('-n', '-r', '48000', '-c', '10', '-b', '16', '-D', self.ten, 'synth', '0.5',
            *[w for k in range(10) for w in ('sine', str(400 * (k + 1)))], 'vol', '0.3')
        with open(self.text, 'w') as f:
            f.write('not audio\n')
        with open(self.stereo, 'rb') as f:
            whole = f.read()
        with open(self.truncated, 'wb') as f:
            f.write(whole[:len(whole) // 2])


class CorvpeekTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.f = Files(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_sox_sines_read_back_at_their_frequency_and_level(self):
        # On a bin centre and between bins, at three rates and in every
        # format: within 0.01 bin and 0.02 dB of a sine at half scale.
        n = 4096
        for rate in (44100, 48000, 96000):
            bin_hz = rate / n
            for label, fmt in SOX_FORMATS:
                for bins in (250.0, 181.37):
                    with self.subTest(rate=rate, format=label, bins=bins):
                        wav = self.path('sine-%d-%s.wav' % (rate, label))
                        sox('-n', '-r', str(rate), '-c', '1', *fmt, '-D', wav, 'synth', '1', 'sine',
                            repr(bins * bin_hz), 'vol', '0.5')
                        p = run('--input', wav, '--at', '0.5', '--json', '--top', '1')
                        self.assertEqual((p.returncode, p.stderr), (0, ''))
                        peak = strict_json(p.stdout)['results'][0]['dominant_peak']
                        self.assertLess(abs(peak['frequency_hz'] / bin_hz - bins), 0.01)
                        self.assertLess(abs(peak['level_db'] - 20 * math.log10(0.5)), 0.02)

    def test_console_lines_and_messages(self):
        f = self.f
        tone_text = ('\nquery time     0.500s (sample 24,000 @ 48000Hz)\n'
                     'window         4096 samples (85.3ms, resolution 11.7Hz/bin)\n\n'
                     'channel 0:\n  dominant peak  1000.0 Hz  @  -6.0 dB\n\n'
                     '  top 1 peak:\n    1.  1000.0 Hz    -6.0 dB\n\n')
        silence_text = ('\nquery time     0.500s (sample 24,000 @ 48000Hz)\n'
                        'window         4096 samples (85.3ms, resolution 11.7Hz/bin)\n\n'
                        'channel 0:\n  no peaks above the noise floor in this window\n\n')
        silence_json = ('{\n    "input_file": "%s",\n    "sample_rate": 48000,\n    "channels": 1,\n'
                        '    "query_time_s": 0.500000,\n    "query_sample": 24000,\n    "window_samples": 4096,\n'
                        '    "window_duration_ms": 85.333333,\n    "resolution_hz": 11.718750,\n'
                        '    "min_separation_hz": 46.875000,\n    "noise_floor_db": -80.000000,\n'
                        '    "results": [\n        {\n            "channel": 0,\n'
                        '            "dominant_peak": null,\n            "top_peaks": [\n            ]\n'
                        '        }\n    ]\n}\n') % f.silence
        usage_error = lambda msg: msg + '\n' + USAGE
        unrecognized = lambda arg: usage_error("error: unrecognized argument '%s'\n" % arg)
        input_required = usage_error('error: --input is required\n')
        exactly_one = usage_error('error: exactly one of --at or --at-sample is required\n')
        window_error = 'error: --window-samples must be one of 1024, 2048, 4096, 8192, 16384, 32768 (got %s)\n'
        top_error = 'error: --top must be between 1 and 64 (got %s)\n'
        past = "error: query point (sample %s) is at or past the end of '%s' (48000 samples)\n"
        whole = "error: %s expects a whole number (got '%s')\n"
        decimal = "error: %s expects a decimal number (got '%s')\n"
        two_peaks = re.compile(r'channel,rank,frequency_hz,level_db\n0,1,(999\.99|1000\.00)\d\d,-6\.0\d{3}\n'
                               r'1,1,(2999\.99|3000\.00)\d\d,-6\.0\d{3}\n$')
        cases = [
            ('no argument', [], '', input_required, 1),
            ('--help', ['--help'], USAGE, '', 0),
            ('-h after options, the rest unread', ['--input', 'x', '-h', '--bogus'], USAGE, '', 0),
            ('--version', ['--version'], 'corvpeek v0.7.1-beta\n', '', 0),
            ('--version first, anything after', ['--version', '--bogus'], 'corvpeek v0.7.1-beta\n', '', 0),
            ('--version later', ['--input', f.tone, '--version'], '', unrecognized('--version'), 1),
            ('unknown option', ['--input', f.tone, '--at', '1', '--frobnicate'], '', unrecognized('--frobnicate'), 1),
            ('equals form', ['--input=' + f.tone], '', unrecognized('--input=' + f.tone), 1),
            ('value option last', ['--input', f.tone, '--at'], '', usage_error('error: --at needs a value\n'), 1),
            ('no --input', ['--at', '1'], '', input_required, 1),
            ('neither point', ['--input', f.tone], '', exactly_one, 1),
            ('both points', ['--input', f.tone, '--at', '0.5', '--at-sample', '3'], '', exactly_one, 1),
            ('window 3000', ['--input', f.tone, '--at', '0.5', '--window-samples', '3000'], '', window_error % 3000, 1),
            ('window without digits', ['--input', f.tone, '--at', '0.5', '--window-samples', 'big'], '',
             window_error % 'big', 1),
            ('window with trailing text', ['--input', f.tone, '--at', '0.5', '--window-samples', '4096abc'], '',
             window_error % '4096abc', 1),
            ('window as a fraction', ['--input', f.tone, '--at', '0.5', '--window-samples', '4096.0'], '',
             window_error % '4096.0', 1),
            ('window beyond 64 bits', ['--input', f.tone, '--at', '0.5', '--window-samples', '99999999999999999999'],
             '', window_error % '99999999999999999999', 1),
            ('top 0', ['--input', f.tone, '--at', '0.5', '--top', '0'], '', top_error % 0, 1),
            ('top 65', ['--input', f.tone, '--at', '0.5', '--top', '65'], '', top_error % 65, 1),
            ('top without digits', ['--input', f.tone, '--at', '0.5', '--top', 'x'], '', top_error % 'x', 1),
            ('top with a blank', ['--input', f.tone, '--at', '0.5', '--top', ' 3'], '', top_error % ' 3', 1),
            ('json and csv', ['--input', f.tone, '--at', '0.5', '--json', '--csv'], '',
             'error: --json and --csv are mutually exclusive\n', 1),
            ('--at nan', ['--input', f.tone, '--at', 'nan'], '', "error: --at must be a finite number (got 'nan')\n", 1),
            ('--at beyond double', ['--input', f.tone, '--at', '1e999'], '',
             "error: --at must be a finite number (got '1e999')\n", 1),
            ('separation inf', ['--input', f.tone, '--at', '0.5', '--min-separation-hz', 'inf'], '',
             "error: --min-separation-hz must be a finite number (got 'inf')\n", 1),
            ('floor -nan', ['--input', f.tone, '--at', '0.5', '--noise-floor-db', '-nan'], '',
             "error: --noise-floor-db must be a finite number (got '-nan')\n", 1),
            ('--at hexadecimal', ['--input', f.tone, '--at', '0x10'], '', decimal % ('--at', '0x10'), 1),
            ('--at with a unit', ['--input', f.tone, '--at', '1s'], '', decimal % ('--at', '1s'), 1),
            ('empty --at', ['--input', f.tone, '--at', ''], '', decimal % ('--at', ''), 1),
            ('separation with a comma', ['--input', f.tone, '--at', '0.5', '--min-separation-hz', '4,5'], '',
             decimal % ('--min-separation-hz', '4,5'), 1),
            ('floor with trailing text', ['--input', f.tone, '--at', '0.5', '--noise-floor-db', '-80dB'], '',
             decimal % ('--noise-floor-db', '-80dB'), 1),
            ('sample in exponent form', ['--input', f.tone, '--at-sample', '1e3'], '', whole % ('--at-sample', '1e3'), 1),
            ('sample beyond 64 bits', ['--input', f.tone, '--at-sample', '-99999999999999999999'], '',
             whole % ('--at-sample', '-99999999999999999999'), 1),
            ('channel as a word', ['--input', f.tone, '--at', '1', '--channel', 'abc'], '',
             whole % ('--channel', 'abc'), 1),
            ('channel as a fraction', ['--input', f.tone, '--at', '1', '--channel', '0.5'], '',
             whole % ('--channel', '0.5'), 1),
            ('missing input', ['--input', self.path('missing.wav'), '--at', '0'], '',
             "error: failed to read --input '%s' (file not found)\n" % self.path('missing.wav'), 1),
            ('not a WAV', ['--input', f.text, '--at', '0'], '',
             "error: failed to read --input '%s' (not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV "
             "file)\n" % f.text, 1),
            ('truncated WAV', ['--input', f.truncated, '--at', '0'], '',
             "error: failed to read --input '%s' (data chunk claims 288000 bytes but only 143960 follow)\n"
             % f.truncated, 1),
            ('folder as input', ['--input', self.tmp.name, '--at', '0'], '',
             "error: failed to read --input '%s' (not a regular file)\n" % self.tmp.name, 1),
            ('channel beyond mono', ['--input', f.tone, '--at', '0.5', '--channel', '1'], '',
             "error: --channel 1 is out of range ('%s' has 1 channel)\n" % f.tone, 1),
            ('channel beyond stereo', ['--input', f.stereo, '--at', '0.5', '--channel', '2'], '',
             "error: --channel 2 is out of range ('%s' has 2 channels)\n" % f.stereo, 1),
            ('sample = frame count', ['--input', f.tone, '--at-sample', '48000'], '', past % (48000, f.tone), 1),
            ('negative time', ['--input', f.tone, '--at', '-0.5'], '',
             "error: query point (sample -24000) is before the start of '%s'\n" % f.tone, 1),
            ('time beyond 64-bit samples', ['--input', f.tone, '--at', '1e300'], '',
             past % (9223372036854775807, f.tone), 1),
            ('text report', ['--input', f.tone, '--at', '0.5'], tone_text, '', 0),
            ('last frame', ['--input', f.tone, '--at-sample', '47999', '--top', '1', '--csv'],
             re.compile(r'channel,rank,frequency_hz,level_db\n0,1,\d+\.\d{4},-\d+\.\d{4}\n$'),
             "note: 2047 of the window's 4096 samples lie outside '%s' and are read as silence; levels read low and "
             "the window's edges may show as peaks\n" % f.tone, 0),
            ('later --at wins', ['--input', f.tone, '--at', '0.1', '--at', '0.5'], tone_text, '', 0),
            ('time in exponent form', ['--input', f.silence, '--at', '5e-1'], silence_text, '', 0),
            ('sample with a plus sign', ['--input', f.silence, '--at-sample', '+24000'], silence_text, '', 0),
            ('sample as time', ['--input', f.silence, '--at-sample', '24000'], silence_text, '', 0),
            ('no peaks, JSON', ['--input', f.silence, '--at', '0.5', '--json'], silence_json, '', 0),
            ('top 64 accepted', ['--input', f.silence, '--at', '0.5', '--top', '64'], silence_text, '', 0),
            ('every channel without --channel', ['--input', f.stereo, '--at', '0.5', '--csv'], two_peaks, '', 0),
            ('a negative --channel is no channel', ['--input', f.stereo, '--at', '0.5', '--channel', '-3', '--csv'],
             '', 'error: --channel must be 0 or more (got -3)\n', 1),
            ('one channel, the one searched', ['--input', f.stereo, '--at', '0.5', '--channel', '1', '--csv'],
             re.compile(r'channel,rank,frequency_hz,level_db\n1,1,(2999\.99|3000\.00)\d\d,-6\.0\d{3}\n$'), '', 0),
        ]
        for name, args, out, err, code in cases:
            with self.subTest(name):
                p = run(*args)
                self.assertEqual(p.stderr, err)
                if isinstance(out, str):
                    self.assertEqual(p.stdout, out)
                else:
                    self.assertRegex(p.stdout, out)
                self.assertEqual(p.returncode, code)

    def test_more_channels_than_searched(self):
        p = run('--input', self.f.ten, '--at', '0.25', '--json', '--top', '2')
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, "note: '%s' has 10 channels; channels 8 to 9 were not searched\n" % self.f.ten)
        doc = strict_json(p.stdout)
        self.assertEqual(doc['channels'], 10)
        self.assertEqual([r['channel'] for r in doc['results']], list(range(8)))
        for r in doc['results']:
            self.assertAlmostEqual(r['dominant_peak']['frequency_hz'], 400 * (r['channel'] + 1), delta=0.2)
        # Asking for one of them is answered without a note.
        p = run('--input', self.f.ten, '--at', '0.25', '--channel', '9', '--csv')
        self.assertEqual((p.returncode, p.stderr), (0, ''))
        rows = list(csv.reader(io.StringIO(p.stdout)))
        self.assertEqual(rows[1][:2], ['9', '1'])
        self.assertAlmostEqual(float(rows[1][2]), 4000.0, delta=0.2)

    def test_query_at_the_start_equals_explicit_zeros(self):
        padded = self.path('padded.wav')
        sox(self.f.stereo, padded, 'pad', '2048s', '0')
        at_start = strict_json(run('--input', self.f.stereo, '--at-sample', '0', '--json').stdout)
        shifted = strict_json(run('--input', padded, '--at-sample', '2048', '--json').stdout)
        self.assertTrue(at_start['results'][0]['top_peaks'])
        self.assertEqual(at_start['results'], shifted['results'])

    def test_csv_json_and_page_agree(self):
        page = self.path('agree.html')
        common = ['--input', self.f.stereo, '--at', '0.3', '--top', '4', '--noise-floor-db', '-140']
        p_json = run(*common, '--json', '--html', page)
        self.assertEqual(p_json.returncode, 0)
        self.assertEqual(p_json.stderr, 'wrote %s\n' % page)
        doc = strict_json(p_json.stdout)
        p_csv = run(*common, '--csv')
        rows = list(csv.DictReader(io.StringIO(p_csv.stdout)))
        self.assertEqual(len(rows), sum(len(r['top_peaks']) for r in doc['results']))
        with open(page, 'rb') as fh:
            raw = fh.read()
        check_document(self, raw)
        text = raw.decode('utf-8')
        for r in doc['results']:
            peaks = r['top_peaks']
            self.assertEqual([(int(x['channel']), int(x['rank'])) for x in rows if int(x['channel']) == r['channel']],
                             [(r['channel'], k + 1) for k in range(len(peaks))])
            for x in rows:
                if int(x['channel']) == r['channel']:
                    peak = peaks[int(x['rank']) - 1]
                    self.assertEqual((float(x['frequency_hz']), float(x['level_db'])),
                                     (peak['frequency_hz'], peak['level_db']))
            self.assertEqual(r['dominant_peak'], {'frequency_hz': peaks[0]['frequency_hz'],
                                                  'level_db': peaks[0]['level_db']})
            m = re.search(r'<script type="application/json" id="cv-spectral-data-ch%d">(.*?)</script>' % r['channel'],
                          text)
            drawn = strict_json(m.group(1))['peaks']
            # The chart carries the same peaks, in ascending frequency.
            want = sorted(peaks, key=lambda q: q['frequency_hz'])
            self.assertEqual(len(drawn), len(want))
            for d, w in zip(drawn, want):
                self.assertAlmostEqual(d['freqHz'], w['frequency_hz'], delta=0.00051)
                self.assertAlmostEqual(d['levelDb'], w['level_db'], delta=0.0051)
            self.assertIn('<span class="badge info">%d peak%s</span>' % (len(peaks), '' if len(peaks) == 1 else 's'),
                          text)

    def test_pages_pass_the_whole_page_checks(self):
        out = self.path('pages')
        for run_, path, proc in peek_pages.write_pages(CORVPEEK, out):
            with self.subTest(run_.name):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(path, 'rb') as fh:
                    raw = fh.read()
                check_document(self, raw)
                text = raw.decode('utf-8')
                self.assertEqual(text.count('<section class="card" id="channel-'), run_.cards)
                self.assertEqual(text.count('class="zoom-frame"'), run_.cards)
        with open(os.path.join(out, 'mono-silence.html')) as fh:
            silent = fh.read()
        self.assertIn('<span class="badge info">0 peaks</span>', silent)
        self.assertIn('<p class="desc">No peaks above the noise floor in this window.</p>', silent)
        self.assertIn('"peaks":[]', silent)

    def test_outputs_never_replace_inputs_or_odd_files(self):
        f = self.f
        fifo = self.path('out.fifo')
        os.mkfifo(fifo)
        link = self.path('tone-link.wav')
        os.symlink(f.tone, link)
        with open(f.tone, 'rb') as fh:
            before = fh.read()
        spelled = os.path.join(self.tmp.name, '.', os.path.basename(f.tone))
        cases = [
            ('the input itself', f.tone, "error: output '%s' would overwrite input '%s'\n" % (f.tone, f.tone)),
            ('the input spelled otherwise', spelled, "error: output '%s' would overwrite input '%s'\n" % (spelled, f.tone)),
            ('a link to the input', link, "error: output '%s' would overwrite input '%s'\n" % (link, f.tone)),
            ('a FIFO', fifo, "error: failed to write '%s' (not a regular file)\n" % fifo),
            ('a folder', self.tmp.name, "error: failed to write '%s' (not a regular file)\n" % self.tmp.name),
            ('a missing folder', self.path('nowhere/p.html'),
             "error: failed to write '%s' (folder '%s' does not exist)\n" % (self.path('nowhere/p.html'), self.path('nowhere'))),
        ]
        for name, html, err in cases:
            with self.subTest(name):
                p = run('--input', f.tone, '--at', '0.5', '--json', '--html', html)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (1, '', err))
        with open(f.tone, 'rb') as fh:
            self.assertEqual(fh.read(), before)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(sorted(n for n in os.listdir(self.tmp.name) if n.startswith('.corvane-')), [])

    def test_fifo_input_is_refused_without_waiting(self):
        fifo = self.path('in.fifo')
        os.mkfifo(fifo)
        p = run('--input', fifo, '--at', '0')
        self.assertEqual((p.returncode, p.stdout, p.stderr),
                         (1, '', "error: failed to read --input '%s' (not a regular file)\n" % fifo))

    def test_hostile_paths_keep_the_json_valid(self):
        # Control bytes, quotes and bytes that are not UTF-8 in the file name.
        weird = os.fsencode(self.tmp.name) + b'/a"b\\c\x01\x1f\t\xff.wav'
        shutil.copy(self.f.tone, weird)
        p = subprocess.run([CORVPEEK, '--input', weird, '--at', '0.5', '--json'], capture_output=True, timeout=900)
        self.assertEqual(p.returncode, 0, p.stderr)
        doc = json.loads(p.stdout.decode('utf-8'), parse_constant=refuse_constant)
        self.assertEqual(doc['input_file'], self.tmp.name + '/a"b\\c\x01\x1f\t\ufffd.wav')

    def test_standard_output_that_cannot_be_written_fails_the_run(self):
        with open('/dev/full', 'w') as full:
            p = subprocess.run([CORVPEEK, '--input', self.f.tone, '--at', '0.5'], stdout=full,
                               stderr=subprocess.PIPE, text=True, timeout=900)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, 'error: failed to write the result to standard output\n')


if __name__ == '__main__':
    unittest.main()
