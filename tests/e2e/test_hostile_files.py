"""Hostile files and scarce resources, each a row of a table run through the
built programs: gigabytes of zeros after the audio and a huge chunk before it
(sparse files, so nothing large touches the disk) go unread, a file larger
than any RIFF file can be is read as its data chunk says and warned of, 64-bit float
samples too large to measure, output names the system refuses, outputs the
paths alone refuse (stopped before any input is read), and memory limits low
enough that starting a thread or opening a file fails."""
import errno
import json
import math
import os
import resource
import shutil
import struct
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
GIB = 1 << 30
IN_CI = os.environ.get('CI', '') not in ('', 'false')
# Bytes a run may read beyond what it reads of the plain file: a few blocks of
# the chunk walk, far below the 512 MB of padding or the 3.75 GiB chunk a walk
# through them would read.
EXTRA_BYTES = 1 << 20


def sanitized():
    """True for a build under the sanitizers, whose shadow memory makes
    address-space limits meaningless."""
    try:
        with open(os.path.join(BUILD, 'CMakeCache.txt')) as f:
            cache = f.read()
    except OSError:
        return False
    return 'CORVANE_SANITIZE:BOOL=ON' in cache or 'CORVANE_TSAN:BOOL=ON' in cache


def bytes_read(pid):
    """The bytes that the finished but not yet reaped process pid read, as the
    kernel counts them: a figure the machine's load does not change. None
    where the kernel keeps no such count."""
    try:
        with open('/proc/%d/io' % pid) as f:
            fields = dict(line.split(': ') for line in f.read().splitlines())
        return int(fields['rchar'])
    except (OSError, KeyError, ValueError):
        return None


def need_read_counts(test):
    """Fails the test under CI, skips it elsewhere, where the kernel keeps no
    count of a process's reads."""
    if bytes_read(os.getpid()) is not None:
        return
    if IN_CI:
        test.fail('the kernel keeps no count of reads (/proc/PID/io)')
    test.skipTest('the kernel keeps no count of reads (/proc/PID/io)')


def measured(argv, limit_kib=None):
    """Runs argv; returns (exit code, stdout, stderr, bytes read or None, peak
    RSS in KiB)."""
    def limit():
        if limit_kib:
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, stdout=out, stderr=err, preexec_fn=limit)
        # Waited for without reaping, so that its counts can still be read.
        os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
        read = bytes_read(p.pid)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read().decode(), err.read().decode(), read, usage.ru_maxrss


def data_offset(path):
    with open(path, 'rb') as f:
        head = f.read(4096)
    at = head.index(b'data')
    return at, struct.unpack('<I', head[at + 4:at + 8])[0]


def size_warning(label, shown, size, frames):
    """The line for a file larger than any RIFF file can be, its name as the
    console shows it."""
    return ("warning: %s '%s' is %d bytes, larger than a WAV file's 32-bit sizes can describe; only the %d frames "
            "its data chunk claims were read\n" % (label, shown, size, frames))


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith('.corvane-')]


class HostileFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.ref = os.path.join(d, 'ref.wav')
        wavgen.write_pcm(cls.ref, [wavgen.tones(RATE * 2, RATE)] * 2, rate=RATE)
        frames = RATE * 6
        cls.capture = os.path.join(d, 'capture.wav')
        wavgen.write_pcm(cls.capture, test_trim.capture(frames, [20000, frames - 60000]), rate=RATE)
        # The same files with 512 MB of zeros after the data chunk.
        cls.padded, cls.padded_capture = os.path.join(d, 'padded.wav'), os.path.join(d, 'padded_capture.wav')
        for src, dst in ((cls.ref, cls.padded), (cls.capture, cls.padded_capture)):
            shutil.copy(src, dst)
            os.truncate(dst, os.path.getsize(dst) + 512 * 1024 * 1024)
        # The same files grown to 5 GiB with zeros: past what any RIFF file
        # can be (8 + 0xFFFFFFFF bytes), as a recorder that ran on past 4 GiB
        # leaves them.
        cls.past4, cls.past4_capture = os.path.join(d, 'past4.wav'), os.path.join(d, 'past4_capture.wav')
        for src, dst in ((cls.ref, cls.past4), (cls.capture, cls.past4_capture)):
            shutil.copy(src, dst)
            os.truncate(dst, 5 * GIB)
        # A JUNK chunk of 3.75 GiB between "fmt " and the audio.
        cls.junk = os.path.join(d, 'junk.wav')
        with open(cls.ref, 'rb') as f:
            ref_bytes = f.read()
        at, _ = data_offset(cls.ref)
        junk_size = 0xF0000000
        with open(cls.junk, 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', 0xFFFFFFFF) + ref_bytes[8:at])
            f.write(b'JUNK' + struct.pack('<I', junk_size))
            f.seek(junk_size, os.SEEK_CUR)
            f.write(ref_bytes[at:])
        # A 5 GiB file whose data chunk claims nearly 4 GiB of zeros.
        cls.vast = os.path.join(d, 'vast.wav')
        with open(cls.vast, 'wb') as f:
            f.write(ref_bytes[:at] + b'data' + struct.pack('<I', 0xFFFFFF00))
        os.truncate(cls.vast, 5 * GIB)
        cls.reports = os.path.join(d, 'reports')
        os.makedirs(cls.reports)
        r = subprocess.run([CORVANE, 'analyze', '--ref', cls.ref, '--dut', cls.ref, '--out', cls.reports + '/',
                            '--quiet'], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self):
        return tempfile.mkdtemp(dir=self.tmp.name)

    def test_bytes_that_are_not_audio_cost_neither_reads_nor_memory(self):
        # Each program on the plain file and on its hostile twin: the same
        # exit code and words (for a file past 4 GiB, first the warning that
        # the rest of it went unread), no more than EXTRA_BYTES read beyond
        # the plain run, and (for analyze, which holds whole files) no more
        # memory than the plain run plus 64 MiB.
        need_read_counts(self)
        rows = [
            ('corvpeek', '--input', lambda f, out: [CORVPEEK, '--input', f, '--at', '1', '--json'], False),
            ('plot', '--input', lambda f, out: [CORVANE, 'plot', '--input', f, '--out', os.path.join(out, 'p.html'),
                                                '--json'], False),
            ('analyze', '--dut', lambda f, out: [CORVANE, 'analyze', '--ref', self.ref, '--dut', f, '--out',
                                                 os.path.join(out, 'a.html'), '--json', '--quiet'], True),
        ]
        # (name, file, its frames when it is warned of)
        twins = [('512 MB of trailing zeros', self.padded, None), ('a 3.75 GiB JUNK chunk', self.junk, None),
                 ('zeros up to 5 GiB', self.past4, 2 * RATE)]
        for name, label, argv, check_memory in rows:
            out = self.fresh()
            plain = measured(argv(self.ref, out))
            self.assertEqual(plain[0], 0, plain[2])
            for twin, path, frames in twins:
                with self.subTest(program=name, file=twin):
                    out = self.fresh()
                    run = measured(argv(path, out))
                    rc, stdout, stderr, _, rss = run
                    self.assertEqual(rc, 0, stderr)
                    warned = size_warning(label, path, 5 * GIB, frames) if frames else ''
                    self.assertEqual(stderr, warned + plain[2])
                    self.assertLessEqual(run[3] - plain[3], EXTRA_BYTES, 'bytes read beyond the plain run')
                    if check_memory:
                        self.assertLess(rss, plain[4] + 64 * 1024, 'peak RSS in KiB')
                    if name == 'corvpeek':
                        self.assertEqual(stdout.replace(path, self.ref), plain[1])
                    self.assertEqual(leftovers(out), [])
        for twin, path, warned in [('512 MB of trailing zeros', self.padded_capture, ''),
                                   ('zeros up to 5 GiB', self.past4_capture,
                                    size_warning('--input', self.past4_capture, 5 * GIB, RATE * 6))]:
            with self.subTest(program='trim', file=twin):
                out = self.fresh()
                plain = measured([CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(out, 'a.wav')])
                run = measured([CORVANE, 'trim', '--input', path, '--out', os.path.join(out, 'b.wav')])
                self.assertEqual((plain[0], run[0]), (0, 0), run[2])
                self.assertEqual(run[2], warned + plain[2])
                self.assertLessEqual(run[3] - plain[3], EXTRA_BYTES, 'bytes read beyond the plain run')
                with open(os.path.join(out, 'a.wav'), 'rb') as a, open(os.path.join(out, 'b.wav'), 'rb') as b:
                    self.assertEqual(a.read(), b.read())
        with self.subTest(program='corvpeek', file='5 GiB, data chunk of nearly 4 GiB'):
            # The window around 5 s of it, read like the window around 1 s of the plain file.
            plain = measured([CORVPEEK, '--input', self.ref, '--at', '1', '--json'])
            run = measured([CORVPEEK, '--input', self.vast, '--at', '5', '--json'])
            self.assertEqual((run[0], run[2]), (0, size_warning('--input', self.vast, 5 * GIB, 0xFFFFFF00 // 4)))
            self.assertLessEqual(run[3] - plain[3], EXTRA_BYTES, 'bytes read beyond the plain run')

    def test_a_file_past_4_gib_is_measured_as_its_data_chunk_says_and_warned_of_once_per_input(self):
        # Both inputs of analyze past 4 GiB, the reference under a name
        # holding a line break: one warning each, in order, the name escaped
        # as every console line shows it, and the same results as the plain
        # pair.
        d = self.fresh()
        odd = os.path.join(d, 'take\n1.wav')
        os.link(self.past4, odd)  # no second 5 GiB file, sparse or not
        docs = []
        for ref, dut in ((self.ref, self.ref), (odd, self.past4)):
            out = os.path.join(d, 'a.html')
            rc, _, stderr, _, _ = measured([CORVANE, 'analyze', '--ref', ref, '--dut', dut, '--out', out, '--json',
                                           '--quiet'])
            self.assertEqual(rc, 0, stderr)
            with open(os.path.join(d, 'a.json')) as f:
                doc = json.load(f)
            docs.append({k: v for k, v in doc.items() if k not in ('ref_file', 'dut_file')})
        self.assertEqual(stderr, size_warning('--ref', odd.replace('\n', '\\n'), 5 * GIB, 2 * RATE) +
                         size_warning('--dut', self.past4, 5 * GIB, 2 * RATE))
        self.assertEqual(docs[1], docs[0])
        self.assertEqual(docs[1]['ref_frame_count'], 2 * RATE)

    def test_float64_samples_too_large_to_measure_are_refused(self):
        # (value, frame, channel) of the first such sample; every reader names it.
        n = 4800
        rows = [
            ('DBL_MAX', 1.7976931348623157e308, 0, 0),
            ('-DBL_MAX', -1.7976931348623157e308, 100, 1),
            ('1e155', 1e155, 4799, 0),
            ('2^448', -math.ldexp(1.0, 448), 2400, 1),
        ]
        for name, value, frame, channel in rows:
            with self.subTest(name):
                d = self.fresh()
                wav = os.path.join(d, 'big.wav')
                chans = [[0.25 * math.sin(i * 0.05) for i in range(n)] for _ in range(2)]
                chans[channel][frame] = value
                wavgen.write_float(wav, chans, rate=RATE, bits=64)
                reason = ('contains samples too large to measure (magnitude 2^448 or more), first at frame %d, '
                          'channel %d' % (frame, channel))
                out = os.path.join(d, 'out')
                os.mkdir(out)
                r = measured([CORVANE, 'analyze', '--ref', wav, '--dut', wav, '--out', out + '/', '--json',
                              '--quiet'])
                self.assertEqual(r[0], 1)
                self.assertEqual(r[2].splitlines()[0], "error: failed to read --ref '%s' (%s)" % (wav, reason))
                self.assertEqual(r[2].splitlines()[-1], 'wrote an error report to %s + %s (overall: ERROR)'
                                 % (os.path.join(out, 'big.html'), os.path.join(out, 'big.json')))
                for argv, label in (
                        ([CORVANE, 'plot', '--input', wav, '--out', os.path.join(out, 'p.html')], '--input'),
                        ([CORVANE, 'trim', '--input', wav, '--out', os.path.join(out, 't.wav')], '--input'),
                        ([CORVPEEK, '--input', wav, '--at-sample', str(frame)], '--input')):
                    r = measured(argv)
                    # corvpeek's note on a window past the file's start may come first.
                    self.assertEqual((r[0], r[1], r[2].splitlines()[-1]),
                                     (1, '', "error: failed to read %s '%s' (%s)" % (label, wav, reason)), argv[1])
                self.assertEqual(sorted(os.listdir(out)), ['big.html', 'big.json'])
        # Just below the limit the samples are measured, and every figure is finite.
        d = self.fresh()
        wav = os.path.join(d, 'large.wav')
        chans = [[1e134 * math.sin(i * 0.05) for i in range(n)] for _ in range(2)]
        wavgen.write_float(wav, chans, rate=RATE, bits=64)
        r = measured([CORVANE, 'plot', '--input', wav, '--out', os.path.join(d, 'p.html'), '--json'])
        self.assertEqual(r[0], 0, r[2])
        with open(os.path.join(d, 'p.json')) as f:
            text = f.read()
        self.assertNotIn('nan', text.lower())
        self.assertNotIn('inf', text.lower())

    def test_a_data_chunk_that_is_not_whole_frames_is_refused_by_its_size(self):
        # A stray byte in a 16-bit mono file, and a 16-bit stereo file past
        # 4 GiB whose data chunk claims 0xFFFFFFFF bytes (odd, so no whole
        # number of 4-byte frames): every program names the chunk's size and
        # the frame size, not the format, which is fine. No page but the
        # ERROR report is written, and nothing warns of the unread rest.
        d = self.fresh()
        fmt = lambda channels: b'fmt ' + struct.pack('<IHHIIHH', 16, 1, channels, RATE, RATE * 2 * channels,
                                                     2 * channels, 16)
        stray = os.path.join(d, 'stray.wav')
        body = fmt(1) + b'data' + struct.pack('<I', 2001) + bytes(2001) + b'\0'
        with open(stray, 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body)
        vast = os.path.join(d, 'vast.wav')
        with open(vast, 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + fmt(2) + b'data' +
                    struct.pack('<I', 0xFFFFFFFF))
        os.truncate(vast, 5 * GIB)
        rows = [(stray, 'data chunk holds 2001 bytes, not a whole number of 2-byte frames'),
                (vast, 'data chunk holds 4294967295 bytes, not a whole number of 4-byte frames')]
        for wav, reason in rows:
            name = os.path.basename(wav)
            out = os.path.join(d, 'out-' + name)
            os.mkdir(out)
            for argv, label in (
                    ([CORVANE, 'analyze', '--ref', self.ref, '--dut', wav, '--out', out + '/', '--json', '--quiet'],
                     '--dut'),
                    ([CORVANE, 'plot', '--input', wav, '--out', os.path.join(out, 'p.html')], '--input'),
                    ([CORVANE, 'trim', '--input', wav, '--out', os.path.join(out, 't.wav')], '--input'),
                    ([CORVPEEK, '--input', wav, '--at-sample', '0'], '--input')):
                with self.subTest(file=name, program=argv[1] if argv[0] == CORVANE else 'corvpeek'):
                    r = measured(argv)
                    self.assertEqual((r[0], r[1], r[2].splitlines()[0]),
                                     (1, '', "error: failed to read %s '%s' (%s)" % (label, wav, reason)))
            with open(os.path.join(out, name[:-4] + '.json')) as f:
                self.assertEqual(json.load(f)['error'], "failed to read --dut '%s' (%s)" % (wav, reason))
            self.assertEqual(sorted(os.listdir(out)), sorted([name[:-4] + '.html', name[:-4] + '.json']))

    def test_output_names_the_system_refuses(self):
        d = self.fresh()
        long_name = os.path.join(d, 'x' * 300)
        rows = [
            ('analyze', lambda out: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', out,
                                     '--quiet']),
            ('plot', lambda out: [CORVANE, 'plot', '--input', self.ref, '--out', out]),
            ('trim', lambda out: [CORVANE, 'trim', '--input', self.capture, '--out', out]),
            ('trim --report', lambda out: [CORVANE, 'trim', '--input', self.capture, '--out',
                                           os.path.join(d, 't.wav'), '--report', out]),
            ('corvpeek', lambda out: [CORVPEEK, '--input', self.ref, '--at', '1', '--html', out]),
            ('corvtally', lambda out: [CORVTALLY, '--input', self.reports, '-o', out]),
        ]
        for name, argv in rows:
            for out, reason in ((long_name + '.html', 'File name too long'), ('', 'no file name')):
                with self.subTest(program=name, reason=reason):
                    r = measured(argv(out))
                    self.assertEqual((r[0], r[2]), (1, "error: failed to write '%s' (%s)\n" % (out, reason)))
        self.assertEqual(os.listdir(d), [])

    def test_outputs_the_paths_alone_refuse_stop_the_run_before_any_input_is_read(self):
        # A missing folder, a folder below a missing one, a file or a link to
        # nothing where a folder must be, an output that names an input, a
        # taken summary: each said in words, and the run
        # reads no more than one that only prints its version (the loader's
        # few reads; at most 4 KiB more), however large its inputs are.
        need_read_counts(self)
        d = self.fresh()
        big = os.path.join(d, 'big.wav')  # 20 s of stereo silence, 3.84 MB
        frames = 20 * RATE
        with open(big, 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', 36 + frames * 4) + b'WAVEfmt ' +
                    struct.pack('<IHHIIHH', 16, 1, 2, RATE, RATE * 4, 4, 16) + b'data' + struct.pack('<I', frames * 4))
        os.truncate(big, 44 + frames * 4)
        taken = os.path.join(d, 'notes.html')
        with open(taken, 'w') as f:
            f.write('<p>somebody else\'s page</p>')
        os.makedirs(os.path.join(d, 'summary.json'))
        missing = os.path.join(d, 'missing')
        in_folder = "error: failed to write '{0}/x.{1}' (folder '{0}' does not exist)\n"
        below = "error: could not create output directory '{0}/b' (folder '{0}' does not exist)\n".format(missing)
        a_file = os.path.join(d, 'notes.txt')
        open(a_file, 'w').close()
        to_nothing = os.path.join(d, 'old')
        os.symlink(os.path.join(d, 'gone', 'zz'), to_nothing)
        made = "error: could not create output directory '%s' (%s)\n"
        tally_made = "error: could not create the folder for '%s' (%s)\n"
        not_a_folder, taken_name = os.strerror(errno.ENOTDIR), os.strerror(errno.EEXIST)
        analyze = [CORVANE, 'analyze', '--ref', big, '--dut', big, '--quiet', '--out']
        rows = [
            ('analyze into a missing folder', analyze + [missing + '/x.html'], in_folder.format(missing, 'html')),
            ('analyze below a missing folder', analyze + [missing + '/b/'], below),
            ('analyze over its DUT', analyze + [big], "error: output '%s' would overwrite input '%s'\n" % (big, big)),
            ('analyze below a file', analyze + [a_file + '/b/'], made % (a_file + '/b', not_a_folder)),
            ('analyze into a link to nothing', analyze + [to_nothing + '/'], made % (to_nothing, taken_name)),
            ('plot into a missing folder', [CORVANE, 'plot', '--input', big, '--out', missing + '/x.html'],
             in_folder.format(missing, 'html')),
            ('plot below a missing folder', [CORVANE, 'plot', '--input', big, '--out', missing + '/b/'], below),
            ('plot below a file', [CORVANE, 'plot', '--input', big, '--out', a_file + '/b/'],
             made % (a_file + '/b', not_a_folder)),
            ('plot into a link to nothing', [CORVANE, 'plot', '--input', big, '--out', to_nothing + '/'],
             made % (to_nothing, taken_name)),
            ('trim into a missing folder', [CORVANE, 'trim', '--input', big, '--out', missing + '/x.wav'],
             in_folder.format(missing, 'wav')),
            ('trim --report into a missing folder', [CORVANE, 'trim', '--input', big, '--out',
                                                     os.path.join(d, 't.wav'), '--report', missing + '/x.json'],
             in_folder.format(missing, 'json')),
            ('corvpeek --html into a missing folder', [CORVPEEK, '--input', big, '--at', '10', '--window-samples',
                                                       '32768', '--html', missing + '/x.html'],
             in_folder.format(missing, 'html')),
            ('corvtally over a page of another tool', [CORVTALLY, '--input', self.reports, '-o', taken],
             "error: '%s' exists and is not a corvtally summary page; refusing to replace it\n" % taken),
            ('corvtally with its JSON path a folder', [CORVTALLY, '--input', self.reports, '-o',
                                                       os.path.join(d, 'summary.html'), '--json'],
             "error: failed to write '%s' (not a regular file)\n" % os.path.join(d, 'summary.json')),
        ]
        for folder, reason in ((a_file, not_a_folder), (to_nothing, taken_name)):
            for page in ('s.html', 'sub/s.html'):
                page = os.path.join(folder, page)
                rows.append(('corvtally into ' + page, [CORVTALLY, '--input', self.reports, '-o', page],
                             tally_made % (page, reason)))
        # A folder the user may not write takes no new folder: run without
        # the privilege that passes every permission check.
        closed = os.path.join(d, 'closed')
        os.mkdir(closed, 0o555)
        denied = os.strerror(errno.EACCES)
        unprivileged = ['setpriv', '--bounding-set=-dac_override,-dac_read_search'] if os.geteuid() == 0 else []
        rows += [
            ('analyze below a folder it may not write', unprivileged + analyze + [closed + '/b/'],
             made % (closed + '/b', denied)),
            ('plot below a folder it may not write',
             unprivileged + [CORVANE, 'plot', '--input', big, '--out', closed + '/b/'], made % (closed + '/b', denied)),
            ('corvtally below a folder it may not write',
             unprivileged + [CORVTALLY, '--input', self.reports, '-o', closed + '/sub/s.html'],
             tally_made % (closed + '/sub/s.html', denied)),
        ]
        idle = {}
        for name, argv, err in rows:
            with self.subTest(name):
                lead = tuple(argv[:argv.index(next(a for a in argv if a in (CORVANE, CORVPEEK, CORVTALLY))) + 1])
                if lead not in idle:
                    idle[lead] = measured(list(lead) + ['--version'])[3]
                rc, stdout, stderr, read, _ = measured(argv)
                self.assertEqual((rc, stdout, stderr), (1, '', err))
                self.assertLessEqual(read, idle[lead] + 4096)
        self.assertEqual(os.listdir(closed), [])
        self.assertEqual(sorted(os.listdir(d)),
                         ['big.wav', 'closed', 'notes.html', 'notes.txt', 'old', 'summary.json'])

    def test_memory_limits_end_as_out_of_memory(self):
        # Address-space limits from too little to start up to enough: each run
        # either finishes or says "error: out of memory" and leaves nothing,
        # whether the heap, a file's opening or a worker thread's start ran
        # out. Never an abort, never another program's words.
        if sanitized():
            self.skipTest('address-space limits do not apply under the sanitizers')
        rows = [
            ('analyze', lambda out: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out',
                                     os.path.join(out, 'a.html'), '--json', '--quiet']),
            ('plot', lambda out: [CORVANE, 'plot', '--input', self.ref, '--out', os.path.join(out, 'p.html'),
                                  '--json']),
            ('trim', lambda out: [CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(out, 't.wav')]),
            ('corvpeek', lambda out: [CORVPEEK, '--input', self.ref, '--at', '1', '--html',
                                      os.path.join(out, 'q.html')]),
            ('corvtally', lambda out: [CORVTALLY, '--input', self.reports, '-o', os.path.join(out, 's.html')]),
        ]
        for name, argv in rows:
            finished = refused = 0
            # Finely where the loader starts to fit and the programs need a
            # few hundred KiB more, coarsely above.
            for kib in list(range(5000, 9000, 50)) + list(range(9000, 40001, 1500)):
                out = self.fresh()
                rc, stdout, stderr, _, _ = measured(argv(out), limit_kib=kib)
                if rc == 127 and not stderr.startswith('error: '):
                    continue  # the loader or the C runtime did not fit, before the program ran
                with self.subTest(program=name, limit_kib=kib):
                    self.assertIn(rc, (0, 1), stderr)
                    if rc == 1:
                        refused += 1
                        # A note about the input may come first.
                        self.assertEqual((stdout, stderr.splitlines()[-1:]), ('', ['error: out of memory']))
                        self.assertEqual(os.listdir(out), [])
                    else:
                        finished += 1
                        self.assertEqual(leftovers(out), [])
            with self.subTest(program=name):
                self.assertGreater(refused, 0, 'no limit was low enough to refuse the run')
                self.assertGreater(finished, 0, 'no limit was high enough to finish the run')


if __name__ == '__main__':
    unittest.main()
