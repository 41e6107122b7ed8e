"""Bad input as a new user types it, through all five entry points (analyze,
trim, plot, corvpeek, corvtally): numbers that are not entirely numbers, a
value option given last, inputs that cannot be used, and configuration or
defaults files that are not what they claim. Each refusal exits 1 with its
one message and leaves the working folder exactly as it was; whatever a run
passes over and goes on without is named in a warning."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import wavgen

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
CORVPEEK = os.path.join(BUILD, 'peek', 'corvpeek')
CORVTALLY = os.path.join(BUILD, 'tally', 'corvtally')
RATE = 48000
FRAMES = RATE
UNSUPPORTED = 'not a supported 16/24/32-bit integer or 32/64-bit float PCM WAV file'
SIZES = '1024, 2048, 4096, 8192, 16384, 32768'


def tree(folder):
    """Every path below folder with its kind and, for files, a digest."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), folder)] = 'dir'
        for f in files:
            p = os.path.join(root, f)
            with open(p, 'rb') as fh:
                out[os.path.relpath(p, folder)] = hashlib.sha256(fh.read()).hexdigest()
    return out


class BadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        wavgen.write_pcm(os.path.join(d, 'ref.wav'), [wavgen.tones(FRAMES, RATE)], rate=RATE)
        with open(os.path.join(d, 'ref.wav'), 'rb') as f:
            whole = f.read()
        # A recorder that stopped half way: the header still claims every byte.
        with open(os.path.join(d, 'cut.wav'), 'wb') as f:
            f.write(whole[:len(whole) // 2])
        with open(os.path.join(d, 'notes.wav'), 'w') as f:
            f.write('not audio\n')
        os.makedirs(os.path.join(d, 'reports'))
        os.makedirs(os.path.join(d, 'takes.wav'))
        cls.claimed = len(whole) - 44
        cls.follow = len(whole) // 2 - 44

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_in_folder(self, argv):
        before = tree(self.tmp.name)
        p = subprocess.run(argv, cwd=self.tmp.name, capture_output=True, text=True, timeout=900)
        self.assertEqual(tree(self.tmp.name), before, 'the run wrote or changed something')
        return p

    def test_bad_command_lines(self):
        usage_first = object()  # marks a message followed by the usage text
        cut_reason = 'data chunk claims %d bytes but only %d follow' % (self.claimed, self.follow)
        analyze = [CORVANE, 'analyze', '--ref', 'ref.wav', '--dut', 'ref.wav']
        peek = [CORVPEEK, '--input', 'ref.wav']
        cases = [
            # analyze
            ('analyze: --snapshots as a word', analyze + ['--out', 'o/', '--snapshots', 'abc'],
             "error: --snapshots expects a whole number (got 'abc')\n"),
            ('analyze: --snapshots with trailing text', analyze + ['--out', 'o/', '--snapshots', '3x'],
             "error: --snapshots expects a whole number (got '3x')\n"),
            ('analyze: --out without its value', analyze + ['--out'], ('error: --out needs a value\n', usage_first)),
            ('analyze: --config without its value', analyze + ['--out', 'o/', '--config'],
             ('error: --config needs a value\n', usage_first)),
            # trim
            ('trim: --out without its value', [CORVANE, 'trim', '--input', 'ref.wav', '--out'],
             ('error: --out needs a value\n', usage_first)),
            ('trim: missing input', [CORVANE, 'trim', '--input', 'none.wav', '--out', 't.wav'],
             "error: failed to read --input 'none.wav' (file not found)\n"),
            ('trim: a folder as input', [CORVANE, 'trim', '--input', 'takes.wav', '--out', 't.wav'],
             "error: failed to read --input 'takes.wav' (not a regular file)\n"),
            ('trim: a recording cut short', [CORVANE, 'trim', '--input', 'cut.wav', '--out', 't.wav'],
             "error: failed to read --input 'cut.wav' (%s)\n" % cut_reason),
            # plot
            ('plot: missing input', [CORVANE, 'plot', '--input', 'none.wav', '--out', 'p.html'],
             "error: failed to read --input 'none.wav' (file not found)\n"),
            ('plot: a folder as input', [CORVANE, 'plot', '--input', 'takes.wav', '--out', 'p.html'],
             "error: failed to read --input 'takes.wav' (not a regular file)\n"),
            ('plot: a recording cut short', [CORVANE, 'plot', '--input', 'cut.wav', '--out', 'p.html'],
             "error: failed to read --input 'cut.wav' (%s)\n" % cut_reason),
            ('plot: not a WAV file', [CORVANE, 'plot', '--input', 'notes.wav', '--out', 'p.html'],
             "error: failed to read --input 'notes.wav' (%s)\n" % UNSUPPORTED),
            # corvpeek
            ('corvpeek: --channel as a word', peek + ['--at', '1', '--channel', 'abc'],
             "error: --channel expects a whole number (got 'abc')\n"),
            ('corvpeek: --at-sample in exponent form', peek + ['--at-sample', '1e3'],
             "error: --at-sample expects a whole number (got '1e3')\n"),
            ('corvpeek: --window-samples with trailing text', peek + ['--at', '0.5', '--window-samples', '4096abc'],
             'error: --window-samples must be one of %s (got 4096abc)\n' % SIZES),
            # A refusal names its reason: the form, or a size no double holds.
            ('corvpeek: --at in hexadecimal', peek + ['--at', '0x10'],
             "error: --at expects a decimal number (got '0x10')\n"),
            ('corvpeek: --at as infinity', peek + ['--at', 'inf'], "error: --at must be a finite number (got 'inf')\n"),
            ('corvpeek: --at beyond a double', peek + ['--at', '1e999'],
             "error: --at must be a finite number (got '1e999')\n"),
            ('corvpeek: --top with a blank', peek + ['--at', '0.5', '--top', ' 3'],
             'error: --top must be between 1 and 64 (got  3)\n'),
            ('corvpeek: --noise-floor-db with a unit', peek + ['--at', '0.5', '--noise-floor-db', '-80dB'],
             "error: --noise-floor-db expects a decimal number (got '-80dB')\n"),
            ('corvpeek: --html before a refused number', peek + ['--at', 'soon', '--html', 'q.html'],
             "error: --at expects a decimal number (got 'soon')\n"),
            ('corvpeek: --at without its value', peek + ['--at'], ('error: --at needs a value\n', usage_first)),
            ('corvpeek: missing input', [CORVPEEK, '--input', 'none.wav', '--at', '0'],
             "error: failed to read --input 'none.wav' (file not found)\n"),
            ('corvpeek: a recording cut short', [CORVPEEK, '--input', 'cut.wav', '--at', '0'],
             "error: failed to read --input 'cut.wav' (%s)\n" % cut_reason),
            # corvtally
            ('corvtally: missing folder', [CORVTALLY, '--input', 'none', '-o', 's.html'],
             "error: failed to read --input 'none' (folder not found)\n"),
            ('corvtally: a file as the folder', [CORVTALLY, '--input', 'ref.wav', '-o', 's.html'],
             "error: failed to read --input 'ref.wav' (not a folder)\n"),
            ('corvtally: -o without its value', [CORVTALLY, '--input', 'reports', '-o'],
             ('error: -o needs a value\n', usage_first)),
        ]
        for name, argv, err in cases:
            with self.subTest(name):
                p = self.run_in_folder(argv)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stdout, '')
                if isinstance(err, tuple):
                    first, rest = p.stderr.split('\n', 1)
                    self.assertEqual(first + '\n', err[0])
                    self.assertTrue(rest.startswith('\n') and 'usage:' in rest, rest)
                else:
                    self.assertEqual(p.stderr, err)

    def test_bad_configuration_and_defaults_files(self):
        no_value = 'no JSON value (a number, a text in double quotes, true, false, null, an object or a list)'
        count = 'expects a whole number from 1 to 2147483647'
        window = 'expects a whole number from 1 to 32768'  # a count with a range of its own
        # (name, file text, key of the message, expected reason or value message)
        config_cases = [
            ('words', 'hello world',
             "failed to read or parse --config 'c.json' (line 1, column 1: the file must hold one JSON object, "
             "starting with '{')"),
            ('a key = value line', 'alignment.fine_align_max_search_sec = 4\n',
             "failed to read or parse --config 'c.json' (line 1, column 1: the file must hold one JSON object, "
             "starting with '{')"),
            ('a comment and a word', '// settings\nnone',
             "failed to read or parse --config 'c.json' (line 2, column 1: the file must hold one JSON object, "
             "starting with '{')"),
            ('a missing comma', '{"artifact": {"k": 6\n  "min_run": 2}}',
             "failed to read or parse --config 'c.json' (line 2, column 3: expected ',' or '}')"),
            # A word where a value belongs, or a raw control character in a text, is no JSON: named by its key.
            ('NaN', '{"artifact": {"k": NaN}}',
             "failed to read or parse --config 'c.json' (line 1, column 20: artifact.k holds NaN, which is %s)"
             % no_value),
            ('trueish', '{"loudness": {"enabled": trueish}}',
             "failed to read or parse --config 'c.json' (line 1, column 26: loudness.enabled holds trueish, which is "
             "%s)" % no_value),
            ('a bare word for a switch', '{"level_fidelity": {"gates_overall": yes}}',
             "failed to read or parse --config 'c.json' (line 1, column 38: level_fidelity.gates_overall holds yes, "
             "which is %s)" % no_value),
            ('a raw tab in a text', '{"level_fidelity": {"profile": "a\tb"}}',
             "failed to read or parse --config 'c.json' (line 1, column 34: level_fidelity.profile holds a control "
             "character (U+0009), which no text may hold (got \"a\\tb\"))"),
            ('a key that decodes to a control character', '{"artifact": {"k\\u001b": 6}}',
             "--config 'c.json': artifact.k\\u001b is a key that holds a control character (U+001B), which no key "
             "may hold"),
            ('a key that holds half a surrogate pair', '{"artifact": {"\\udc00": 6}}',
             "--config 'c.json': artifact.\\udc00 is a key that holds half of a surrogate pair (\\udc00), which no "
             "key may hold"),
            ('a quoted number', '{"level_fidelity": {"p99_tolerance_db": "4"}}',
             "--config 'c.json': level_fidelity.p99_tolerance_db expects a number (got \"4\")"),
            ('fft_size 0', '{"spectral_fidelity": {"fft_size": 0}}',
             "--config 'c.json': spectral_fidelity.fft_size %s (got 0)" % count),
            ('fft_size -8192', '{"spectral_fidelity": {"fft_size": -8192}}',
             "--config 'c.json': spectral_fidelity.fft_size %s (got -8192)" % count),
            ('fft_size 2^31', '{"spectral_fidelity": {"fft_size": 2147483648}}',
             "--config 'c.json': spectral_fidelity.fft_size %s (got 2147483648)" % count),
            ('fft_size 2^64', '{"spectral_fidelity": {"fft_size": 18446744073709551616}}',
             "--config 'c.json': spectral_fidelity.fft_size %s (got 18446744073709551616)" % count),
            ('fft_size 1e20', '{"spectral_fidelity": {"fft_size": 1e20}}',
             "--config 'c.json': spectral_fidelity.fft_size %s (got 1e20)" % count),
            ('fft_size 4096.7', '{"spectral_fidelity": {"fft_size": 4096.7}}',
             "--config 'c.json': spectral_fidelity.fft_size %s (got 4096.7)" % count),
            ('window_samples 1e12', '{"artifact": {"window_samples": 1e12}}',
             "--config 'c.json': artifact.window_samples %s (got 1e12)" % window),
            ('window_samples -1', '{"artifact": {"window_samples": -1}}',
             "--config 'c.json': artifact.window_samples %s (got -1)" % window),
            ('a 32-bit key given 2^32 + 1', '{"spectral_fidelity": {"sweep_edge_skip_samples": 4294967297}}',
             "--config 'c.json': spectral_fidelity.sweep_edge_skip_samples expects a whole number from -2147483648 "
             "to 2147483647 (got 4294967297)"),
            ('a profile that is no text', '{"level_fidelity": {"profile": 7}}',
             "--config 'c.json': level_fidelity.profile expects a text in double quotes of at most 15 bytes of "
             "UTF-8 (got 7)"),
            ('a sweep shape that is no text', '{"spectral_fidelity": {"freq_sweep_shape": null}}',
             "--config 'c.json': spectral_fidelity.freq_sweep_shape expects a text in double quotes of at most 31 "
             "bytes of UTF-8 (got null)"),
            ('a switch given as a word', '{"loudness": {"enabled": "yes"}}',
             "--config 'c.json': loudness.enabled expects true or false (got \"yes\")"),
            ('a section that is no object', '{"artifact": 5}', "--config 'c.json': artifact expects an object (got 5)"),
            ('a band without one of its numbers',
             '{"spectral_fidelity": {"bands": [{"upper_freq_hz": 1000, "noise_floor_db": -90}]}}',
             "--config 'c.json': spectral_fidelity.bands[0] has no low_level_signal_threshold_db; a band needs all "
             "seven of upper_freq_hz, noise_floor_db, low_level_signal_threshold_db, peak_threshold_db, "
             "signal_tolerance_db, low_level_signal_tolerance_db and peak_tolerance_db"),
        ]
        for name, text, message in config_cases:
            with self.subTest('--config: ' + name):
                with open(os.path.join(self.tmp.name, 'c.json'), 'w') as f:
                    f.write(text)
                p = self.run_in_folder([CORVANE, 'analyze', '--ref', 'ref.wav', '--dut', 'ref.wav', '--out',
                                        'o/', '--json', '--config', 'c.json'])
                self.assertEqual((p.returncode, p.stdout, p.stderr), (1, '', 'error: %s\n' % message))
        os.remove(os.path.join(self.tmp.name, 'c.json'))

        # A defaults file that cannot be read, or is no JSON, stops every
        # subcommand the same way; a value of the wrong kind stops only those
        # that read its key, and the others say they pass it over and go on:
        # a file shared by a suite stops no command for a key it does not read.
        every = ('analyze', 'trim', 'plot')
        defaults_cases = [
            ('unbalanced', '{"analysis": {', every, "--defaults-cfg 'd.cfg' could not be parsed "
             "(line 1, column 15: the text ends before '}' closes the object)"),
            ('missing', None, every, "--defaults-cfg 'd.cfg' does not exist"),
            ('a bare word', '{"alignment": {"sync_psr_threshold": six}}', every,
             "--defaults-cfg 'd.cfg' could not be parsed (line 1, column 38: "
             "alignment.sync_psr_threshold holds six, which is %s)" % no_value),
            ('a quoted number for the sync-tone threshold', '{"alignment": {"sync_psr_threshold": "6"}}', ('trim',),
             ('alignment.sync_psr_threshold', 'expects a number (got "6")')),
            ('a fraction for the frame size', '{"analysis": {"spectral_fidelity": {"fft_size": 8192.5}}}',
             ('analyze', 'plot'), ('analysis.spectral_fidelity.fft_size', '%s (got 8192.5)' % count)),
            ('a word for a level tolerance', '{"analysis": {"level_fidelity": {"p99_tolerance_db": "x"}}}',
             ('analyze',), ('analysis.level_fidelity.p99_tolerance_db', 'expects a number (got "x")')),
            ('a tester name that is no text', '{"general": {"test_engineer": 7}}', ('analyze', 'plot'),
             ('general.test_engineer', 'expects a text in double quotes of at most 255 bytes of UTF-8 (got 7)')),
            ('an analysis that is no object', '{"analysis": [1]}', ('analyze', 'plot'),
             ('analysis', 'expects an object (got [1])')),
        ]
        runs = {'analyze': [CORVANE, 'analyze', '--ref', 'ref.wav', '--dut', 'ref.wav', '--out', 'o/'],
                'trim': [CORVANE, 'trim', '--input', 'ref.wav', '--out', 't.wav'],
                'plot': [CORVANE, 'plot', '--input', 'ref.wav', '--out', 'p.html']}
        d = os.path.join(self.tmp.name, 'd.cfg')
        for name, text, readers, message in defaults_cases:
            if text is None:
                if os.path.exists(d):
                    os.remove(d)
            else:
                with open(d, 'w') as f:
                    f.write(text)
            for program, argv in runs.items():
                with self.subTest('--defaults-cfg: %s, %s' % (name, program)):
                    if isinstance(message, str):
                        p = self.run_in_folder(argv + ['--defaults-cfg', 'd.cfg'])
                        self.assertEqual((p.returncode, p.stdout, p.stderr), (1, '', 'error: %s\n' % message))
                        continue
                    key, what = message
                    if program in readers:
                        p = self.run_in_folder(argv + ['--defaults-cfg', 'd.cfg'])
                        self.assertEqual((p.returncode, p.stdout, p.stderr),
                                         (1, '', "error: --defaults-cfg 'd.cfg': %s %s\n" % (key, what)))
                        continue
                    # Run where it may write: it goes on past the file.
                    work = tempfile.mkdtemp(dir=self.tmp.name)
                    shutil.copy(os.path.join(self.tmp.name, 'ref.wav'), work)
                    shutil.copy(d, work)
                    p = subprocess.run(argv + ['--defaults-cfg', 'd.cfg'], cwd=work, capture_output=True, text=True,
                                       timeout=900)
                    first, rest = p.stderr.split('\n', 1)
                    self.assertEqual(first, "warning: configuration key '%s' in 'd.cfg' %s; %s does not read it "
                                            "(ignored)" % (key, what, program))
                    self.assertNotIn("d.cfg'", rest)
                    # trim finds no sync tone in a file without one; the others finish.
                    self.assertEqual(p.returncode, 1 if program == 'trim' else 0, p.stderr)
        if os.path.exists(d):
            os.remove(d)

    def test_files_the_design_loads_change_only_what_they_say(self):
        # Each file through every place a file is read (--config of analyze,
        # --defaults-cfg and corvane-defaults.cfg beside the program, of
        # analyze, trim and plot): exit 0, the one warning, and outputs byte
        # for byte those of the same run with the file that means the same.
        # (name, sections, warning ('{key}' and '{f}' filled in), sections that mean the same[, the text the
        # outputs show for it and the one they show for the same])
        rows = [
            ('an empty file', '', '', None),
            ('blanks and comments only', '// the settings of this bench\n\n   // none yet\n', '', None),
            ('a profile outside its names', '"level_fidelity": {"profile": "music"}',
             "warning: configuration key '{key}level_fidelity.profile' in '{f}' is 'music', neither \"general\" nor "
             "\"impulse\"; it counts as \"general\"\n", '"level_fidelity": {"profile": "general"}',
             (b'music', b'general')),
            ('a sweep shape alone', '"spectral_fidelity": {"freq_sweep_shape": "exp"}',
             "warning: configuration key '{key}spectral_fidelity.freq_sweep_shape' in '{f}' is 'exp', neither "
             "\"linear\" nor \"log\"; it has no effect without freq_sweep_start_hz and freq_sweep_end_hz\n", ''),
            # A file of old Mac line ends: the comment ends at its CR.
            ('a comment line ended by a lone CR', '// strict level test\r"level_fidelity": {"p99_tolerance_db": 2.0}',
             '', '"level_fidelity": {"p99_tolerance_db": 2.0}'),
            # Names are read as JSON reads them: an escape stands for its character.
            ('keys and sections named by \\u escapes',
             '"level\\u005ffidelity": {"pro\\u0066ile": "impulse", "\\u0070\\u0039\\u0039_tolerance_db": 0.5}', '',
             '"level_fidelity": {"profile": "impulse", "p99_tolerance_db": 0.5}'),
            ('a profile given as \\u escapes', '"level_fidelity": {"profile": "Pr\\u00fcfung"}',
             "warning: configuration key '{key}level_fidelity.profile' in '{f}' is 'Pr\u00fcfung', neither "
             "\"general\" nor \"impulse\"; it counts as \"general\"\n", '"level_fidelity": {"profile": "general"}',
             ('Pr\u00fcfung'.encode('utf-8'), b'general')),
        ]
        d = tempfile.mkdtemp(dir=self.tmp.name)
        ref = os.path.join(self.tmp.name, 'ref.wav')
        capture = os.path.join(d, 'capture.wav')
        import test_trim
        wavgen.write_pcm(capture, test_trim.capture(RATE * 6, [20000, RATE * 6 - 60000]), rate=RATE)
        bin_dir = os.path.join(d, 'bin')
        os.mkdir(bin_dir)
        beside_corvane = os.path.join(bin_dir, 'corvane')
        shutil.copy(CORVANE, beside_corvane)
        beside = os.path.join(bin_dir, 'corvane-defaults.cfg')

        def outputs(folder):
            got = {}
            for n in sorted(os.listdir(folder)):
                with open(os.path.join(folder, n), 'rb') as fh:
                    got[n] = re.sub(rb'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC', b'<time>', fh.read())
            return got

        cache = {}

        def run(program, place, text):
            """Runs program with a file of text at place (None: no file); its
            exit code, standard error and outputs (a run asked for again is
            not run again)."""
            key = (program, place, text)
            if key not in cache:
                cache[key] = run_once(program, place, text)
            return cache[key]

        def run_once(program, place, text):
            out = tempfile.mkdtemp(dir=d)
            exe, extra = CORVANE, []
            if os.path.exists(beside):
                os.remove(beside)
            f = os.path.join(d, 'settings.cfg')
            if text is not None:
                if place == 'beside':
                    f = beside
                    exe = beside_corvane
                with open(f, 'w') as fh:
                    fh.write(text)
                if place != 'beside':
                    extra = [place, f]
            argv = {'analyze': [exe, 'analyze', '--ref', ref, '--dut', ref, '--out', out + '/', '--json', '--quiet'],
                    'trim': [exe, 'trim', '--input', capture, '--out', os.path.join(out, 't.wav'), '--report',
                             os.path.join(out, 't.json')],
                    'plot': [exe, 'plot', '--input', ref, '--out', os.path.join(out, 'p.html'), '--json']}[program]
            p = subprocess.run(argv + extra, capture_output=True, text=True, timeout=900)
            return p.returncode, p.stderr, outputs(out), f

        places = [('--config', ['analyze'], ''), ('--defaults-cfg', ['analyze', 'trim', 'plot'], 'analysis.'),
                  ('beside', ['analyze', 'trim', 'plot'], 'analysis.')]
        for name, sections, warning, same, *shown in rows:
            for place, programs, key in places:
                def wrap(body):
                    if body.startswith('//') and '\r' in body:
                        comment, rest = body.split('\r', 1)
                        return comment + '\r' + wrap(rest)
                    if not body.strip().startswith('"'):
                        return body  # comments and blanks stand as they are
                    return '{%s}' % (body if place == '--config' else '"analysis": {%s}' % body)
                for program in programs:
                    with self.subTest(name, place=place, program=program):
                        rc, err, got, f = run(program, place, wrap(sections))
                        rc2, err2, expected, _ = run(program, place, None if same is None else
                                                     wrap(same) if same else '{}')
                        self.assertEqual((rc, rc2), (0, 0), err)
                        # What the run says of its input (trim's note on a short capture) follows.
                        # The warnings are of analyze's keys: trim and plot, which do not read
                        # them, say nothing of them.
                        said = warning if program == 'analyze' else ''
                        self.assertEqual(err, said.replace('{key}', key).replace('{f}', f) + err2)
                        self.assertNotIn('warning', err2)
                        for given, same_shown in shown:
                            got = {n: b.replace(given, same_shown) for n, b in got.items()}
                        self.assertEqual(got, expected)

    def test_what_a_run_passes_over_is_named(self):
        d = tempfile.mkdtemp(dir=self.tmp.name)
        ref = os.path.join(self.tmp.name, 'ref.wav')
        cases = [
            ('a misspelt section', '--config', '{"levle_fidelity": {"p99_tolerance_db": 4}}',
             "warning: unknown configuration key 'levle_fidelity' in '{f}' (ignored)\n"),
            ('an unknown key', '--config', '{"artifact": {"k": 6, "windw_samples": 64}}',
             "warning: unknown configuration key 'artifact.windw_samples' in '{f}' (ignored)\n"),
            ('an alignment section in --config', '--config', '{"alignment": {"fine_align_max_search_sec": 4}}',
             "warning: --config '{f}' has an 'alignment' section; alignment settings are read from the defaults "
             "file only (ignored)\n"),
            ('a key given twice', '--config', '{"artifact": {"k": 6, "k": 7}}',
             "warning: configuration key 'artifact.k' in '{f}' is not read: an earlier 'k' is read instead "
             "(ignored)\n"),
            ('a check section outside analysis', '--defaults-cfg', '{"loudness": {"enabled": false}}',
             "warning: unknown configuration key 'loudness' in '{f}' (ignored)\n"),
            # A key is read only where its section holds it: the notes below
            # set nothing, and the run says so.
            ('a key inside an unknown object of its section', '--config',
             '{"level_fidelity": {"notes": {"p99_tolerance_db": 100}, "p99_tolerance_db": 0.5}}',
             "warning: unknown configuration key 'level_fidelity.notes' in '{f}' (ignored)\n"),
            ('a section inside an unknown object', '--config',
             '{"old": {"level_fidelity": {"p99_tolerance_db": 100}}, "level_fidelity": {"p99_tolerance_db": 0.5}}',
             "warning: unknown configuration key 'old' in '{f}' (ignored)\n"),
        ]
        for name, option, text, warning in cases:
            with self.subTest(name):
                f = os.path.join(d, 'settings.json')
                with open(f, 'w') as fh:
                    fh.write(text)
                out = os.path.join(d, 'r.html')
                p = subprocess.run([CORVANE, 'analyze', '--ref', ref, '--dut', ref, '--out', out, '--quiet', option, f],
                                   capture_output=True, text=True, timeout=900)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, warning.replace('{f}', f))
                self.assertTrue(os.path.isfile(out))
                if '"p99_tolerance_db": 0.5' in text:
                    with open(out, encoding='utf-8') as fh:
                        page = fh.read()
                    self.assertTrue('0.50 dB' in page and '100.00 dB' not in page, 'the P99 Tolerance read')
        # trim and plot read the defaults file too, and say what it passed over.
        f = os.path.join(d, 'settings.json')
        with open(f, 'w') as fh:
            fh.write('{"alignment": {"sync_psr": 7}}')
        p = subprocess.run([CORVANE, 'plot', '--input', ref, '--out', os.path.join(d, 'p.html'), '--defaults-cfg', f],
                           capture_output=True, text=True, timeout=900)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "warning: unknown configuration key 'alignment.sync_psr' in '%s' (ignored)\n" % f)
        p = subprocess.run([CORVANE, 'trim', '--input', ref, '--out', os.path.join(d, 't.wav'), '--defaults-cfg', f],
                           capture_output=True, text=True, timeout=900)
        self.assertTrue(p.stderr.startswith("warning: unknown configuration key 'alignment.sync_psr' in '%s' "
                                            "(ignored)\n" % f), p.stderr)

    def test_bytes_that_are_not_utf8_reach_no_console(self):
        # A file saved in Latin-1: analyze, trim and plot read it, and every
        # message shows its bytes that are not UTF-8 as \\xHH; the page shows
        # U+FFFD for them.
        d = tempfile.mkdtemp(dir=self.tmp.name)
        ref = os.path.join(self.tmp.name, 'ref.wav')
        defaults, config = os.path.join(d, 'd.cfg'), os.path.join(d, 'c.json')
        with open(defaults, 'wb') as f:
            f.write(b'{"general": {"test_engineer": "Ren\xe9", "tester_info_enabled": true, "n\xe9": 1},\n'
                    b' "analysis": {"level_fidelity": {"profile": "Pr\xfcfung"}}}')
        tester = "warning: configuration key 'general.test_engineer' in '%s' is 'Ren\\xe9': the bytes shown as " \
                 "\\xHH are not UTF-8, and the pages show each as U+FFFD\n" % defaults
        unknown = "warning: unknown configuration key 'general.n\\xe9' in '%s' (ignored)\n" % defaults
        profile = "warning: configuration key 'analysis.level_fidelity.profile' in '%s' is 'Pr\\xfcfung', neither " \
                  "\"general\" nor \"impulse\"; it counts as \"general\"\n" % defaults
        page = os.path.join(d, 'p.html')
        rows = [
            ('analyze', [CORVANE, 'analyze', '--ref', ref, '--dut', ref, '--out', page, '--quiet'], 0,
             tester + unknown + profile),
            # The profile is analyze's: plot and trim do not read it, nor tell of it.
            ('plot', [CORVANE, 'plot', '--input', ref, '--out', page], 0, tester + unknown),
            ('trim, which shows no tester', [CORVANE, 'trim', '--input', ref, '--out', os.path.join(d, 't.wav')], 1,
             unknown),
        ]
        for name, argv, code, lines in rows:
            with self.subTest(name):
                p = subprocess.run(argv + ['--defaults-cfg', defaults], capture_output=True, timeout=900)
                err = p.stderr.decode('utf-8')  # strict: raises on a byte that is not UTF-8
                self.assertEqual(p.returncode, code, err)
                self.assertTrue(err.startswith(lines), err)
                self.assertEqual('level_fidelity.profile' in err, name == 'analyze', err)
                if code == 0:
                    with open(page, 'rb') as f:
                        self.assertIn('Ren\ufffd'.encode('utf-8'), f.read())
        # Refusals quote the same way: a value as typed, a text a rule names.
        refusals = [
            (b'{"artifact": {"k": "\xff"}}',
             "error: --config '%s': artifact.k expects a number (got \"\\xff\")\n" % config),
            (b'{"spectral_fidelity": {"profile": "s\xe9"}}',
             "error: --config '%s': spectral_fidelity.profile 's\\xe9' not recognized -- must be one of "
             "\"freq_domain_multitone\", \"freq_sweep\", \"amp_sweep\"\n" % config),
        ]
        for text, message in refusals:
            with self.subTest(text):
                with open(config, 'wb') as f:
                    f.write(text)
                p = subprocess.run([CORVANE, 'analyze', '--ref', ref, '--dut', ref, '--out', page, '--quiet',
                                    '--config', config], capture_output=True, timeout=900)
                self.assertEqual((p.returncode, p.stderr.decode('utf-8')), (1, message))

    def test_a_sweep_shape_is_judged_on_both_files(self):
        # The shape in --config, the frequencies it shapes in the defaults
        # file: the run is refused for the shape, with no warning that it
        # has no effect.
        d = tempfile.mkdtemp(dir=self.tmp.name)
        shape, freqs = os.path.join(d, 'shape.json'), os.path.join(d, 'freqs.cfg')
        with open(shape, 'w') as f:
            f.write('{"spectral_fidelity": {"freq_sweep_shape": "cubic"}}')
        with open(freqs, 'w') as f:
            f.write('{"analysis": {"spectral_fidelity": {"freq_sweep_start_hz": 100, "freq_sweep_end_hz": 8000}}}')
        ref = os.path.join(self.tmp.name, 'ref.wav')
        p = subprocess.run([CORVANE, 'analyze', '--ref', ref, '--dut', ref, '--out', os.path.join(d, 'r.html'),
                            '--quiet', '--freqsweep', '--config', shape, '--defaults-cfg', freqs],
                           capture_output=True, text=True, timeout=900)
        self.assertEqual((p.returncode, p.stdout, p.stderr),
                         (1, '', 'error: --config \'%s\': spectral_fidelity.freq_sweep_shape \'cubic\' not recognized '
                                 '-- must be "linear" or "log"\n' % shape))
        self.assertEqual(sorted(os.listdir(d)), ['freqs.cfg', 'shape.json'])


if __name__ == '__main__':
    unittest.main()
