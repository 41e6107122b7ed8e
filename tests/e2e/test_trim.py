"""`corvane trim` end to end on captures framed by the sync tone: exact cut
points checked against sox, every sample format, the console lines, the
failure texts (with nothing left on disk), the report JSON, and writes that
are refused or fail part-way."""
import json
import math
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
RATE = 48000
TONE = 36000  # the pattern's length at 48 kHz


def half_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def sync_pattern(rate):
    """The built-in sync tone from its definition: four chirps that fall from
    their high to their low frequency and back, 3 ms linear fades, gaps."""
    pairs = [(1100.0, 7800.0), (900.0, 7000.0), (1300.0, 8200.0), (1000.0, 7500.0)]
    n, g = half_away(0.15 * rate), half_away(0.05 * rate)
    f = min(n // 2, half_away(0.003 * rate))
    h = n // 2
    amp = 10 ** (-20.0 / 20)
    out = []
    for k, (lo, hi) in enumerate(pairs):
        phase = 0.0
        for i in range(n):
            freq = hi + (i / h) * (lo - hi) if i < h else lo + ((i - h) / (n - h)) * (hi - lo)
            phase = phase + (freq * 6.283185307179586) / rate
            env = 1.0
            if f > 0:
                if i < f:
                    env = i / f
                elif i >= n - f:
                    env = (n - 1 - i) / f
            out.append(math.sin(phase) * amp * env)
        if k < len(pairs) - 1:
            out.extend([0.0] * g)
    return out


PATTERN = sync_pattern(RATE)


def capture(frames, tones, channels=2, tone_channel=0, program=True):
    """Channels of a capture: quiet noise, a test signal in the middle and the
    sync tone added at each frame of `tones` on `tone_channel`."""
    chans = [wavgen.scaled(wavgen.noise(frames, seed=c + 1), -40) for c in range(channels)]
    if program:
        sig = wavgen.noise(frames, seed=9, level=0.5)
        for c in range(channels):
            for i in range(frames // 4, 3 * frames // 4):
                chans[c][i] += sig[i]
    for at in tones:
        ch = chans[tone_channel]
        for i, v in enumerate(PATTERN):
            if 0 <= at + i < frames:
                ch[at + i] += v
    return chans


def refuse_constant(name):
    raise ValueError('non-finite number in JSON: ' + name)


def data_bytes(path):
    """The payload of the file's data chunk."""
    with open(path, 'rb') as f:
        b = f.read()
    pos = 12
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], int.from_bytes(b[pos + 4:pos + 8], 'little')
        if cid == b'data':
            return b[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise AssertionError('no data chunk in ' + path)


def mount_tiny_tmpfs(test, folder, size='64k'):
    r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=' + size, 'tmpfs', folder], capture_output=True)
    if r.returncode != 0:
        if os.environ.get('CI'):
            test.fail('cannot mount a tmpfs for the full-disk test (needs root): ' + r.stderr.decode(errors='replace'))
        test.skipTest('cannot mount a tmpfs here (needs root); CI is not set')
    test.addCleanup(subprocess.run, ['umount', folder])


class TrimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.frames = 4 * RATE
        cls.lead, cls.trail = 10000, 4 * RATE - TONE - 7000
        cls.chans = capture(cls.frames, [cls.lead, cls.trail])
        cls.wav16 = cls.path('in16.wav')
        wavgen.write_pcm(cls.wav16, cls.chans)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.tmp.name, name)

    def trim(self, *args):
        return subprocess.run([CORVANE, 'trim', *args], capture_output=True, text=True, errors='replace')

    def assert_nothing_written(self, r, *paths):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertNotIn('wrote', r.stdout)
        for p in paths:
            self.assertFalse(os.path.exists(p), p)

    def test_cut_matches_sox_in_every_format(self):
        start, count = self.lead + TONE, self.trail - self.lead - TONE
        cases = [('16', lambda p: wavgen.write_pcm(p, self.chans, bits=16), 'Signed Integer PCM', '16'),
                 ('24', lambda p: wavgen.write_pcm(p, self.chans, bits=24), 'Signed Integer PCM', '24'),
                 ('32', lambda p: wavgen.write_pcm(p, self.chans, bits=32), 'Signed Integer PCM', '32'),
                 ('f32', lambda p: wavgen.write_float(p, self.chans, bits=32), 'Floating Point PCM', '32'),
                 ('f64', lambda p: wavgen.write_float(p, self.chans, bits=64), 'Floating Point PCM', '64')]
        for name, write, encoding, bits in cases:
            with self.subTest(name):
                src, out = self.path('fmt_%s.wav' % name), self.path('fmt_%s_out.wav' % name)
                write(src)
                r = self.trim('--input', src, '--out', out)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0], 'wrote %s (%d clean-signal frames)' % (out, count))
                rep = r' \(reps:( \d+\.\d\d){4}\)$'
                self.assertRegex(lines[1], r'^  leading: channel 0, sample %d, PSR \d+\.\d\d, similarity \d\.\d{3}' %
                                 self.lead + rep)
                self.assertRegex(lines[2], r'^  trailing: channel 0, sample %d, PSR \d+\.\d\d, similarity \d\.\d{3}' %
                                 self.trail + rep)
                self.assertEqual(len(lines), 3)
                soxi = lambda opt: subprocess.run(['soxi', opt, out], capture_output=True, text=True).stdout.strip()
                self.assertEqual((soxi('-s'), soxi('-e'), soxi('-b'), soxi('-r'), soxi('-c')),
                                 (str(count), encoding, bits, str(RATE), '2'))
                # The samples are the input's own, bit for bit: the slice of
                # its data chunk, and for integer files what sox cuts out.
                width = 2 * int(bits) // 8
                self.assertTrue(data_bytes(out) == data_bytes(src)[width * start:width * (start + count)])
                if not encoding.startswith('Floating'):
                    sox = subprocess.run(['sox', src, '-t', 'raw', '-', 'trim', '%ds' % start, '%ds' % count],
                                         capture_output=True, check=True).stdout
                    self.assertTrue(data_bytes(out) == sox)

    def test_note_for_a_sixty_second_capture(self):
        frames = 60 * RATE
        mono = [0.0] * frames
        for at in (RATE, frames - RATE - TONE):
            mono[at:at + TONE] = PATTERN
        src, out = self.path('sixty.wav'), self.path('sixty_out.wav')
        wavgen.write_pcm(src, [mono])
        r = self.trim('--input', src, '--out', out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr,
                         "note: sync_search_window_sec=45.0s (2160000 samples) exceeds half this file's length -- "
                         "capped to 30.00s (1440000 samples) so the leading/trailing searches can't overlap "
                         "(see the technical guide's alignment section)\n")
        self.assertIn('(%d clean-signal frames)' % (frames - 2 * RATE - 2 * TONE), r.stdout)

    def test_failures_name_the_occurrence_and_write_nothing(self):
        only_lead = self.path('only_lead.wav')
        wavgen.write_pcm(only_lead, capture(self.frames, [self.lead]))
        short = self.path('short.wav')
        wavgen.write_pcm(short, capture(RATE, [100]))
        # Tones one tone length apart meet at the middle of the file: the
        # trailing one starts where the leading one ends.
        touching = self.path('touching.wav')
        wavgen.write_pcm(touching, capture(4 * RATE, [2 * RATE - TONE, 2 * RATE], program=False))
        low_threshold = self.path('low.cfg')
        with open(low_threshold, 'w') as f:
            f.write('{"alignment": {"sync_psr_threshold": 1.0}}')
        # A NaN between short windows, in a capture whose trailing tone is
        # missing: the file is refused as the reader refuses it, before any
        # search, although neither window holds the NaN.
        with_nan = self.path('with_nan.wav')
        chans = capture(self.frames, [self.lead])
        chans[1][2 * RATE] = float('nan')
        wavgen.write_float(with_nan, chans)
        short_window = self.path('short_window.cfg')
        with open(short_window, 'w') as f:
            f.write('{"alignment": {"sync_search_window_sec": 1.0}}')
        # A trailing tone that the capture does not reach, as a window sized by
        # the setting sees it (no programme, so that no edge of it stands out).
        lead_only_short = self.path('lead_only_short.wav')
        wavgen.write_pcm(lead_only_short, capture(self.frames, [self.lead], program=False))
        # After the failure, where the search looked and what may be wrong:
        # the whole capture, when the windows were cut to half of it each.
        half = ('note: searched the {0} half of the capture \\({1}s\\): check the capture '
                '\\(it may {2} the tone\\)\\n$')
        trailing_fails = ('^error: (PSR below threshold \\(trailing\\): got \\d+\\.\\d\\d, need 6\\.00|sync tone not '
                          'detected \\(trailing\\): the strongest match [^\\n]*)[^\\n]*\\n')
        cases = [
            ('short capture', [short], '^error: PSR below threshold \\(leading\\): got 0\\.00, need 6\\.00[^\\n]*\\n' +
             half.format('first', '0\\.50', 'begin after')),
            ('no trailing tone', [only_lead], trailing_fails + half.format('last', '2\\.00', 'end before')),
            ('no resemblance', [only_lead, '--defaults-cfg', low_threshold],
             '^error: sync tone not detected \\(trailing\\): the strongest match does not resemble the sync tone '
             '\\(similarity 0\\.\\d\\d, need 0\\.12\\)\\n' + half.format('last', '2\\.00', 'end before')),
            ('no trailing tone within the window the setting sizes', [lead_only_short, '--defaults-cfg', short_window],
             trailing_fails + 'note: searched the last 1\\.00s of the capture: if the trailing tone lies further from '
             'the end, widen alignment\\.sync_search_window_sec in the defaults file; otherwise check the capture '
             '\\(it may end before the tone\\)\\n$'),
            ('non-finite sample', [with_nan, '--defaults-cfg', short_window],
             "^error: failed to read --input '[^\\n]*' \\(contains NaN or infinite samples, first at frame 96000, "
             "channel 1\\)\\n$"),
            ('order', [touching],
             '^note: [^\\n]*\\nerror: trailing occurrence \\(sample 96000\\) is not after the leading occurrence ends '
             '\\(sample 96000\\) -- check the input file\\n$'),
        ]
        for name, args, pattern in cases:
            with self.subTest(name):
                out, report = self.path('fail_out.wav'), self.path('fail_report.json')
                r = self.trim('--input', args[0], '--out', out, '--report', report, *args[1:])
                self.assert_nothing_written(r, out, report)
                # Short files also get the note on the capped window first.
                self.assertRegex(r.stderr, re.compile('^(note: [^\\n]*\\n)?' + pattern.lstrip('^'), re.S))
                self.assertEqual(r.stdout, '')

    def test_the_note_after_a_refusal_tells_what_the_best_match_was(self):
        # The tone in the window and refused by a threshold the file set: the
        # threshold is to blame. A tone buried in noise in the window: neither
        # the threshold nor the window. Nothing that stands out: where the
        # search looked.
        buried = self.path('buried.wav')
        chans = [wavgen.noise(self.frames, seed=5, level=0.1)]
        for at in (20000, self.frames - 60000):
            for i, v in enumerate(PATTERN):
                chans[0][at + i] += 0.05 * v
        wavgen.write_pcm(buried, chans)
        window = '"sync_search_window_sec": 1.5'
        strict = '"sync_psr_threshold": 100000'
        refused = ("^error: PSR below threshold \\(leading\\): got \\d+\\.\\d\\d, need 100000\\.00 "
                   "\\(alignment\\.sync_psr_threshold in --defaults-cfg '{cfg}'\\)\\n")
        unlike = ('^error: sync tone not detected \\(leading\\): the strongest match does not resemble the sync tone '
                  '\\(similarity 0\\.\\d\\d, need 0\\.12\\)\\n')
        faint = ('note: the best match in the first {0}, at sample 20000, stands out from noise but resembles the '
                 'sync tone only faintly \\(similarity 0\\.(0[6-9]|1[01])\\d\\): check the capture \\(the tone may '
                 'be buried in noise\\)\\n$')
        cases = [
            ('the tone, a window the setting sizes', self.wav16, window + ', ' + strict, refused +
             "note: the best match in the first 1\\.50s of the capture, at sample 10000, resembles the sync tone "
             "\\(similarity 1\\.000\\): the threshold refused it -- lower alignment\\.sync_psr_threshold in "
             "--defaults-cfg '{cfg}'\\n$"),
            ('a buried tone, the same threshold', buried, window + ', ' + strict,
             refused + faint.format('1\\.50s of the capture')),
            ('a buried tone, the built-in threshold', buried, window, unlike + faint.format('1\\.50s of the capture')),
            ('a buried tone, a window cut to half the capture', buried, strict,
             '^note: [^\\n]*\\n' + refused.lstrip('^') + faint.format('half of the capture \\(2\\.00s\\)')),
            ('no tone', self.path('none.wav'), window + ', ' + strict, refused +
             'note: searched the first 1\\.50s of the capture: if the leading tone lies further in, widen '
             'alignment\\.sync_search_window_sec in the defaults file; otherwise check the capture \\(it may begin '
             'after the tone\\)\\n$'),
        ]
        wavgen.write_pcm(self.path('none.wav'), capture(self.frames, [], program=False))
        for name, capture_path, settings, pattern in cases:
            with self.subTest(name):
                cfg, out = self.path('note.cfg'), self.path('note_out.wav')
                with open(cfg, 'w') as f:
                    f.write('{"alignment": {%s}}' % settings)
                r = self.trim('--input', capture_path, '--out', out, '--defaults-cfg', cfg)
                self.assert_nothing_written(r, out)
                self.assertRegex(r.stderr, pattern.replace('{cfg}', re.escape(cfg)))

    def test_report_json(self):
        # A long path with a control byte, a quote and a byte that is not
        # UTF-8 must come out whole, as valid JSON.
        odd_dir = os.path.join(self.path('odd\x01"dir' + os.fsdecode(b'\xff')), *(['d' * 200] * 4))
        os.makedirs(odd_dir, exist_ok=True)
        src = os.path.join(odd_dir, 'in.wav')
        shutil.copy(self.wav16, src)
        out, report = self.path('rep_out.wav'), self.path('rep.json')
        r = self.trim('--input', src, '--out', out, '--report', report)
        self.assertEqual(r.returncode, 0, r.stderr)
        count = self.trail - self.lead - TONE
        self.assertEqual(r.stdout, 'wrote %s (%d clean-signal frames) + %s\n' % (out, count, report))
        with open(report, encoding='utf-8') as f:
            text = f.read()
        doc = json.loads(text, parse_constant=refuse_constant)
        keys = ['input_file']
        for side in ('leading', 'trailing'):
            keys += ['%s_sample_offset' % side, '%s_channel' % side, '%s_psr' % side, '%s_similarity' % side]
            keys += ['%s_rep_psr_%d' % (side, i) for i in range(4)]
        keys += ['sync_point', 'trim_point']
        self.assertEqual(list(doc), keys)
        self.assertEqual(doc['input_file'], src.replace(os.fsdecode(b'\xff'), '\ufffd'))
        self.assertEqual((doc['leading_sample_offset'], doc['trailing_sample_offset']), (self.lead, self.trail))
        self.assertEqual((doc['sync_point'], doc['trim_point']), (self.lead + TONE, self.trail))
        for side in ('leading', 'trailing'):
            self.assertGreater(doc['%s_similarity' % side], 0.9)
            for i in range(4):
                self.assertGreater(doc['%s_rep_psr_%d' % (side, i)], 6.0)

    def test_report_into_a_missing_folder_writes_neither(self):
        # The two outputs go in place together or not at all: a report that
        # cannot be written leaves an earlier trimmed file as it was.
        out, report = self.path('kept.wav'), self.path('no/such/folder/rep.json')
        with open(out, 'wb') as f:
            f.write(b'earlier')
        r = self.trim('--input', self.wav16, '--out', out, '--report', report)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.splitlines()[-1],
                         "error: failed to write '%s' (folder '%s' does not exist)" % (report, os.path.dirname(report)))
        with open(out, 'rb') as f:
            self.assertEqual(f.read(), b'earlier')
        self.assertEqual([n for n in os.listdir(self.path('')) if n.startswith('.corvane-')], [])
        self.assertNotIn('wrote', r.stdout)

    def test_outputs_that_are_refused(self):
        cfg = self.path('refuse.cfg')
        with open(cfg, 'w') as f:
            f.write('{}')
        out = self.path('refused_out.wav')
        cases = [
            ('device', ['--out', '/dev/full'], "error: failed to write '/dev/full' (not a regular file)\n"),
            ('report is the input', ['--out', out, '--report', self.wav16],
             "error: output '%s' would overwrite input '%s'\n" % (self.wav16, self.wav16)),
            ('report is the output', ['--out', out, '--report', out],
             "error: outputs '%s' and '%s' are the same file\n" % (out, out)),
            ('output is the defaults file', ['--out', cfg, '--defaults-cfg', cfg],
             "error: output '%s' would overwrite input '%s'\n" % (cfg, cfg)),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                before = os.stat(self.wav16)
                r = self.trim('--input', self.wav16, *args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, '', message))
                self.assertFalse(os.path.exists(out))
                self.assertEqual(os.stat(self.wav16).st_mtime_ns, before.st_mtime_ns)
        with open(cfg) as f:
            self.assertEqual(f.read(), '{}')

    def test_defaults_file_settings(self):
        cases = [
            ('infinite threshold', '{"alignment": {"sync_psr_threshold": 1e999}}', 1,
             "^error: --defaults-cfg '{cfg}': alignment.sync_psr_threshold must be a finite number\\n$"),
            ('minus infinity window', '{"alignment": {"sync_search_window_sec": -1e999}}', 1,
             "^error: --defaults-cfg '{cfg}': alignment.sync_search_window_sec must be a finite number\\n$"),
            ('zero window', '{"alignment": {"sync_search_window_sec": 0}}', 1,
             '^error: PSR below threshold \\(leading\\): got 0\\.00, need 6\\.00[^\\n]*\\nnote: searched the first '
             '0\\.00s of the capture: if the leading tone lies further in, widen alignment\\.sync_search_window_sec '
             'in the defaults file; otherwise check the capture \\(it may begin after the tone\\)\\n$'),
            # A threshold the file set is named with the file, and the note
            # says the tone was there.
            ('a threshold no tone reaches', '{"alignment": {"sync_psr_threshold": 2147483648}}', 1,
             "error: PSR below threshold \\(leading\\): got \\d+\\.\\d\\d, need 2147483648\\.00 "
             "\\(alignment\\.sync_psr_threshold in --defaults-cfg '{cfg}'\\)\\nnote: the best match in the first "
             "half of the capture \\(2\\.00s\\), at sample 10000, resembles the sync tone \\(similarity 1\\.000\\): "
             "the threshold refused it -- lower alignment\\.sync_psr_threshold in --defaults-cfg '{cfg}'\\n$"),
            # A negative window or threshold is refused by name before the
            # capture is read, not left to fail as a PSR below threshold.
            ('negative window', '{"alignment": {"sync_search_window_sec": -3}}', 1,
             "^error: --defaults-cfg '{cfg}': alignment.sync_search_window_sec must be a number >= 0 \\(got -3\\)\\n$"),
            ('negative threshold', '{"alignment": {"sync_psr_threshold": -1}}', 1,
             "^error: --defaults-cfg '{cfg}': alignment.sync_psr_threshold must be a number >= 0 \\(got -1\\)\\n$"),
            # The fine-alignment keys are analyze's: trim does not read them.
            ('keys trim does not read', '{"alignment": {"fine_align_max_search_sec": 1e999, '
             '"fine_align_confidence_threshold": -3}}', 0, '\\A(note: [^\\n]*\\n)*\\Z'),
            # Both tones lie whole inside a 1 s window, with the programme
            # starting just past its edge: the tones are found, not said to
            # run past the edge.
            ('a window that ends where the programme starts', '{"alignment": {"sync_search_window_sec": 1.0}}', 0,
             '\\A\\Z'),
            ('huge window', '{"alignment": {"sync_search_window_sec": 1e300}}', 0,
             '^note: sync_search_window_sec=\\d+\\.0s \\(9223372036854775807 samples\\) exceeds half this '
             'file\'s length -- capped to 2\\.00s \\(96000 samples\\)'),
        ]
        for name, text, code, pattern in cases:
            with self.subTest(name):
                cfg, out = self.path('settings.cfg'), self.path('settings_out.wav')
                with open(cfg, 'w') as f:
                    f.write(text)
                r = self.trim('--input', self.wav16, '--out', out, '--defaults-cfg', cfg)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertRegex(r.stderr, pattern.replace('{cfg}', re.escape(cfg)))
                self.assertEqual(os.path.exists(out), code == 0)
                if code == 0:
                    os.remove(out)

    def test_unreadable_inputs(self):
        fifo = self.path('fifo.wav')
        os.mkfifo(fifo)
        missing = self.path('missing.wav')
        cases = [(missing, 'file not found'), (fifo, 'not a regular file')]
        for src, reason in cases:
            with self.subTest(src):
                r = subprocess.run([CORVANE, 'trim', '--input', src, '--out', self.path('u.wav')],
                                   capture_output=True, text=True, timeout=900)
                self.assertEqual((r.returncode, r.stderr), (1, "error: failed to read --input '%s' (%s)\n" % (src, reason)))

    def test_in_place_trim(self):
        src = self.path('in_place.wav')
        shutil.copy(self.wav16, src)
        r = self.trim('--input', src, '--out', src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(data_bytes(src) == data_bytes(self.wav16)[4 * (self.lead + TONE):4 * self.trail])

    def test_full_disk(self):
        folder = self.path('tiny')
        os.makedirs(folder, exist_ok=True)
        mount_tiny_tmpfs(self, folder)
        # The trimmed file does not fit at all.
        r = self.trim('--input', self.wav16, '--out', os.path.join(folder, 'out.wav'))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.splitlines()[-1], "error: failed to write '%s' (No space left on device)" % os.path.join(folder, 'out.wav'))
        self.assertEqual(os.listdir(folder), [])
    def test_in_place_trim_on_a_full_disk(self):
        # The input fits; the input and its trimmed copy together do not, so
        # the write fails and the input stays as it was.
        folder = self.path('small_disk')
        os.makedirs(folder, exist_ok=True)
        mount_tiny_tmpfs(self, folder, size='256k')
        frames = 2 * TONE + 12000
        src = os.path.join(folder, 'capture.wav')
        wavgen.write_pcm(src, capture(frames, [0, frames - TONE], channels=1, program=False))
        with open(src, 'rb') as f:
            before = f.read()
        vfs = os.statvfs(folder)
        free = vfs.f_bavail * vfs.f_frsize
        self.assertGreater(free, 8192)
        filler = os.path.join(folder, 'filler')
        with open(filler, 'wb') as f:
            f.write(b'\0' * (free - 8192))  # two pages stay free; the trimmed file needs six
        r = self.trim('--input', src, '--out', src)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stderr.splitlines()[-1], "error: failed to write '%s' (No space left on device)" % src)
        with open(src, 'rb') as f:
            self.assertTrue(f.read() == before)
        self.assertEqual(sorted(os.listdir(folder)), ['capture.wav', 'filler'])


if __name__ == '__main__':
    unittest.main()
