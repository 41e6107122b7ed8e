"""Runs that meet full disks, crafted folders and crafted files, each a row
of a table run through the built programs: the outputs of a run go in place
together or not at all, two runs writing the same pair at once leave one
run's pair whole, a run killed between its renames leaves a note that says
so and names the outputs by their full paths, a run ended by SIGTERM,
SIGINT or SIGHUP leaves none of its temporary files but, once it renamed an
output, its note, a lock that cannot be taken replaces nothing, a
folder-mode run takes no file it did not write and keeps inputs with long
names apart, corvtally
lists a folder reached through links once, a long artifact window costs a
bounded processor time, a million empty chunks cost few calls and a tag
after the audio costs nothing, trim pads an odd data chunk, console lines
escape control characters, a pinned run starts no more threads than its
processors, and the messages of a bad configuration name the file and the
reason."""
import contextlib
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import test_hostile_files
import test_trim
import wavgen

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')
CORVPEEK = os.path.join(BUILD, 'peek', 'corvpeek')
CORVTALLY = os.path.join(BUILD, 'tally', 'corvtally')
RATE = 48000
IN_CI = os.environ.get('CI', '') not in ('', 'false')
SANITIZED = test_hostile_files.sanitized()
# As root, run without the capabilities that pass every permission check.
UNPRIVILEGED = (['setpriv', '--bounding-set=-dac_override,-dac_read_search,-fowner']
                if os.geteuid() == 0 else [])


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=900, **kw)


def content(path):
    with open(path, 'rb') as f:
        return f.read()


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith('.corvane-'))


def traced(argv, trace, options):
    """Runs argv under strace with its options, the trace going to the file
    trace; returns the completed run. LeakSanitizer cannot run under ptrace;
    every other run of a sanitized build checks for leaks."""
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
    return run(['strace', '-f', '-o', trace] + options + argv, env=env)


def system_calls(argv, trace, which):
    """Runs argv under strace; returns (the run, {system call: times made}) for
    the calls which names (strace -e trace=which), every thread counted:
    counts the machine's load does not change."""
    r = traced(argv, trace, ['-c', '--seccomp-bpf', '-e', 'trace=' + which])
    calls = {}
    with open(trace) as f:
        for line in f:
            # "% time  seconds  usecs/call  calls  [errors]  syscall" rows
            cells = line.split()
            if len(cells) >= 5 and cells[3].isdigit() and cells[-1] != 'total':
                calls[cells[-1]] = int(cells[3])
    assert calls, 'strace counted no calls of %s' % which
    return r, calls


@contextlib.contextmanager
def lock_held(folder):
    """The folder's lock, held as another run holds it while it places its
    outputs there."""
    held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        yield
    finally:
        os.close(held)


def masked(data):
    """A page or JSON with its generation time masked, for byte comparisons."""
    return re.sub(rb'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC', b'<time>', data)


class RunsMeetFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        cls.ref = os.path.join(d, 'ref.wav')
        wavgen.write_pcm(cls.ref, [wavgen.tones(RATE * 2, RATE)] * 2, rate=RATE)
        frames = RATE * 6
        cls.capture = os.path.join(d, 'capture.wav')
        wavgen.write_pcm(cls.capture, test_trim.capture(frames, [20000, frames - 60000]), rate=RATE)
        # A second run of each program, with outputs of its own: a DUT with a
        # burst that fails artifact detection, a capture framed elsewhere,
        # and folders of a passing and of a failing report.
        glitch = [list(c) for c in [wavgen.tones(RATE * 2, RATE)] * 2]
        for i in range(30000, 30024):
            glitch[0][i] = 0.95 if i % 2 else -0.95
        cls.glitch = os.path.join(d, 'glitch.wav')
        wavgen.write_pcm(cls.glitch, glitch, rate=RATE)
        cls.capture2 = os.path.join(d, 'capture2.wav')
        wavgen.write_pcm(cls.capture2, test_trim.capture(frames, [30000, frames - 70000]), rate=RATE)
        cls.suites = {}
        for name, dut in (('passing', cls.ref), ('failing', cls.glitch)):
            cls.suites[name] = os.path.join(d, name)
            r = run([CORVANE, 'analyze', '--ref', cls.ref, '--dut', dut, '--out', cls.suites[name] + '/', '--quiet'])
            assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self):
        return tempfile.mkdtemp(dir=self.tmp.name)

    def need(self, program):
        if shutil.which(program):
            return
        if IN_CI:
            self.fail('%s is needed for this test' % program)
        self.skipTest('%s is not installed' % program)

    # ---- outputs together ---------------------------------------------------

    def test_a_second_output_that_fails_replaces_nothing(self):
        # (name, argv for a folder, first output, second output): on a disk
        # with room for the first output and not for both, the earlier pair
        # stays as it was and the message names the second.
        missing = os.path.join(self.tmp.name, 'missing.wav')
        rows = [
            ('analyze page + JSON', lambda f: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out',
                                                os.path.join(f, 'r.html'), '--json', '--quiet'], 'r.html', 'r.json'),
            ('plot page + JSON', lambda f: [CORVANE, 'plot', '--input', self.ref, '--out', os.path.join(f, 'p.html'),
                                             '--json'], 'p.html', 'p.json'),
            ('trim WAV + report', lambda f: [CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(f, 't.wav'),
                                              '--report', os.path.join(f, 't.json')], 't.wav', 't.json'),
            ('ERROR page + JSON', lambda f: [CORVANE, 'analyze', '--ref', self.ref, '--dut', missing, '--out',
                                              os.path.join(f, 'e.html'), '--json', '--quiet'], 'e.html', 'e.json'),
        ]
        for name, argv, first, second in rows:
            with self.subTest(name):
                roomy = self.fresh()
                r = run(argv(roomy))
                sizes = [os.path.getsize(os.path.join(roomy, n)) for n in (first, second)]
                folder = self.fresh()
                test_trim.mount_tiny_tmpfs(self, folder, size='8m')
                for n in (first, second):
                    with open(os.path.join(folder, n), 'wb') as f:
                        f.write(b'earlier ' + n.encode())
                blocks = [(s + 4095) // 4096 for s in sizes]
                vfs = os.statvfs(folder)
                room = (blocks[0] + blocks[1] - 1) * 4096
                with open(os.path.join(folder, 'filler'), 'wb') as f:
                    f.write(b'\0' * (vfs.f_bavail * vfs.f_frsize - room))
                r = run(argv(folder))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("'%s' (No space left on device)" % os.path.join(folder, second), r.stderr.splitlines()[-1])
                self.assertNotIn('wrote', r.stdout + r.stderr)
                for n in (first, second):
                    self.assertEqual(content(os.path.join(folder, n)), b'earlier ' + n.encode(), n)
                self.assertEqual(leftovers(folder), [])

    def test_corvtally_page_stands_when_its_json_cannot_be_written(self):
        # The summary page stands on its own: on a disk with room for it and
        # not for the JSON, the page replaces the earlier one (an empty file
        # here) and its line is printed, the JSON stays as it was, the run
        # fails naming it, and the placing note that names both stays to say
        # the pair is cut. Where
        # not even the note has room, the page is not placed either. (name,
        # suite, the blocks the JSON takes at least, the page placed)
        many = os.path.join(self.tmp.name, 'many')
        os.mkdir(many)
        for i in range(20):
            shutil.copy(os.path.join(self.suites['passing'], 'ref.html'), os.path.join(many, 'r%02d.html' % i))
        rows = [('room for the note', many, 2, True), ('no room for the note', self.suites['passing'], 1, False)]
        for name, suite, json_blocks, placed in rows:
            with self.subTest(name):
                argv = lambda f: [CORVTALLY, '--input', suite, '-o', os.path.join(f, 's.html'), '--json']
                roomy = self.fresh()
                self.assertEqual(run(argv(roomy)).returncode, 0)
                blocks = [(os.path.getsize(os.path.join(roomy, n)) + 4095) // 4096 for n in ('s.html', 's.json')]
                self.assertGreaterEqual(blocks[1], json_blocks)
                folder = self.fresh()
                test_trim.mount_tiny_tmpfs(self, folder, size='8m')
                page, json_path = os.path.join(folder, 's.html'), os.path.join(folder, 's.json')
                for n in (page, json_path):
                    open(n, 'wb').close()
                vfs = os.statvfs(folder)
                with open(os.path.join(folder, 'filler'), 'wb') as f:
                    f.write(b'\0' * (vfs.f_bavail * vfs.f_frsize - (blocks[0] + blocks[1] - 1) * 4096))
                r = run(argv(folder))
                failures = ["error: failed to write '%s' (No space left on device)" % p for p in (json_path, page)]
                # The page's line says it was placed, as without --json.
                wrote = 'wrote %s (%d corvane reports: %d passed, 0 failed)\n' % ((page,) + (len(os.listdir(suite)),) * 2)
                self.assertEqual((r.returncode, r.stdout, r.stderr.splitlines()),
                                 (1, wrote if placed else '', failures[:1] if placed else failures))
                notes = [n for n in leftovers(folder) if n.startswith('.corvane-placing-')]
                self.assertEqual(leftovers(folder), notes)
                if placed:
                    self.assertEqual(masked(content(page)), masked(content(os.path.join(roomy, 's.html'))))
                    self.assertEqual(len(notes), 1)
                    self.assertEqual(content(os.path.join(folder, notes[0])), ('%s\n%s\n' % (page, json_path)).encode())
                else:
                    self.assertEqual(content(page), b'')
                    self.assertEqual(notes, [])
                self.assertEqual(content(json_path), b'')

    def test_renames_come_back_to_back_after_every_output_is_complete(self):
        self.need('strace')
        rows = [
            ('analyze', lambda f: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out',
                                   os.path.join(f, 'r.html'), '--json', '--quiet']),
            ('plot', lambda f: [CORVANE, 'plot', '--input', self.ref, '--out', os.path.join(f, 'p.html'), '--json']),
            ('trim', lambda f: [CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(f, 't.wav'),
                                '--report', os.path.join(f, 't.json')]),
        ]
        for name, argv in rows:
            with self.subTest(name):
                folder = self.fresh()
                trace = os.path.join(folder, 'trace')
                r = traced(argv(folder), trace, ['-qq', '-e', 'trace=fsync,fdatasync,rename,renameat,renameat2'])
                self.assertEqual(r.returncode, 0, r.stderr)
                calls = []
                with open(trace) as f:
                    for line in f:
                        m = re.search(r'\b(fsync|fdatasync|rename|renameat|renameat2)\(', line)
                        if m:
                            calls.append('rename' if m.group(1).startswith('rename') else 'sync')
                self.assertEqual(calls, ['sync', 'sync', 'rename', 'rename'])

    # Two runs of each program that put a pair of outputs at the same paths:
    # (name, argv of the first run, argv of the second, the pair's names).
    def pair_runs(self, folder):
        missing = os.path.join(self.tmp.name, 'missing.wav')
        f = lambda n: os.path.join(folder, n)
        return [
            ('analyze', [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', f('r.html'), '--json',
                         '--quiet'],
             [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.glitch, '--out', f('r.html'), '--json', '--quiet'],
             ('r.html', 'r.json')),
            ('ERROR page over a report', [CORVANE, 'analyze', '--ref', self.ref, '--dut', missing, '--out',
                                          f('r.html'), '--json', '--quiet'],
             [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', f('r.html'), '--json', '--quiet'],
             ('r.html', 'r.json')),
            ('trim', [CORVANE, 'trim', '--input', self.capture, '--out', f('t.wav'), '--report', f('t.json')],
             [CORVANE, 'trim', '--input', self.capture2, '--out', f('t.wav'), '--report', f('t.json')],
             ('t.wav', 't.json')),
            ('corvtally', [CORVTALLY, '--input', self.suites['passing'], '-o', f('s.html'), '--json'],
             [CORVTALLY, '--input', self.suites['failing'], '-o', f('s.html'), '--json'], ('s.html', 's.json')),
        ]

    RENAMES = 'rename,renameat,renameat2'

    def traced(self, argv, calls=RENAMES, held='delay_enter=4000000:when=2', cwd=None):
        """argv started under strace, the system calls calls held back as
        held says (by default its second rename, for 4 s); the process's id
        in the file the returned record's pid_file names once it runs."""
        self.need('strace')
        # LeakSanitizer cannot run under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
        pid_file = os.path.join(self.fresh(), 'pid')
        p = subprocess.Popen(['strace', '-f', '-qq', '-o', '/dev/null', '-e', 'trace=' + calls,
                              '-e', 'inject=%s:%s' % (calls, held),
                              'sh', '-c', 'echo $$ > "$0"; exec "$@"', pid_file] + argv,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd)
        p.pid_file = pid_file
        return p

    def traced_pid(self, held):
        """The process's id once the traced run wrote it."""
        self.wait_for(held, lambda: os.path.exists(held.pid_file) and content(held.pid_file).endswith(b'\n'))
        return int(content(held.pid_file))

    def wait_for(self, held, condition):
        # Bounded by the traced run itself, not by a clock: the condition
        # comes about or the run ends.
        while not condition():
            self.assertIsNone(held.poll(), 'the traced run ended first')
            time.sleep(0.02)

    def test_concurrent_runs_leave_one_runs_pair_whole(self):
        # The first run renames its first output and is held before its
        # second; the second run, started then, must wait for the first to
        # finish and leave its own pair whole, never its first output beside
        # the first run's second.
        for name, first, second, outputs in self.pair_runs('{folder}'):
            with self.subTest(name):
                folder = self.fresh()
                argv = lambda a: [x.replace('{folder}', folder) for x in a]
                paths = [os.path.join(folder, n) for n in outputs]
                pairs = []
                for a in (first, second):
                    run(argv(a))
                    pairs.append([masked(content(p)) for p in paths])
                self.assertNotEqual(pairs[0][0], pairs[1][0])
                self.assertNotEqual(pairs[0][1], pairs[1][1])
                held = self.traced(argv(first))
                self.wait_for(held, lambda: masked(content(paths[0])) == pairs[0][0])
                r = run(argv(second))
                held.communicate(timeout=900)
                self.assertEqual([masked(content(p)) for p in paths], pairs[1], r.stderr)
                self.assertEqual(leftovers(folder), [])

    def test_a_run_killed_between_its_renames_leaves_a_note(self):
        # An ERROR run over an earlier passing pair, killed after its page
        # went in place: the page says ERROR, the JSON still PASS, and the
        # note beside them names both. The lock went with the run: the next
        # run places its pair at once, and leaves the note alone.
        folder = self.fresh()
        _, error_run, passing_run, outputs = self.pair_runs(folder)[1]
        page, json_path = [os.path.join(folder, n) for n in outputs]
        self.assertEqual(run(passing_run).returncode, 0)
        held = self.traced(error_run)
        self.wait_for(held, lambda: b'ERROR' in content(page))
        os.kill(self.traced_pid(held), signal.SIGKILL)
        held.communicate(timeout=900)
        self.assertEqual(json.loads(content(json_path))['overall_verdict'], 'PASS')
        notes = [n for n in leftovers(folder) if n.startswith('.corvane-placing-')]
        self.assertEqual(len(notes), 1, leftovers(folder))
        note = os.path.join(folder, notes[0])
        self.assertEqual(content(note), ('%s\n%s\n' % (page, json_path)).encode())
        r = run(passing_run)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(content(json_path))['overall_verdict'], 'PASS')
        self.assertNotIn(b'ERROR', content(page))
        self.assertTrue(os.path.exists(note))

    def test_the_note_names_the_outputs_by_their_full_paths(self):
        # Whoever finds a note later, from wherever, can tell which files it
        # names: whatever spelling the run was given, it lists the folder's
        # real path and the outputs' names. (name, the run's working folder,
        # the page as the run spells it)
        parent = self.fresh()
        folder = os.path.join(parent, 'F')
        os.mkdir(folder)
        os.symlink('F', os.path.join(parent, 'L'))
        real = os.path.realpath(folder)
        rows = [
            ('inside the folder', folder, 'r.html'),
            ('inside the folder, through its parent', folder, '../F/r.html'),
            ('through a link to the folder', parent, 'L/r.html'),
            ('with dots and a link', parent, './F/../L/./r.html'),
        ]
        for name, cwd, spelt in rows:
            with self.subTest(name):
                for n in os.listdir(folder):
                    os.remove(os.path.join(folder, n))
                held = self.traced([CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', spelt,
                                    '--json', '--quiet'], cwd=cwd)
                self.wait_for(held, lambda: os.path.exists(os.path.join(folder, 'r.html')))
                os.kill(self.traced_pid(held), signal.SIGKILL)
                held.communicate(timeout=900)
                notes = [n for n in leftovers(folder) if n.startswith('.corvane-placing-')]
                self.assertEqual(len(notes), 1, leftovers(folder))
                self.assertEqual(content(os.path.join(folder, notes[0])).decode(),
                                 '%s/r.html\n%s/r.json\n' % (real, real))

    # ---- ended by a signal ----------------------------------------------------

    def said_until(self, p, line):
        """Reads p's standard error up to line, which it must say."""
        said = ''
        while not said.endswith(line):
            got = p.stderr.readline()
            self.assertTrue(got, 'the run ended without saying %r, after %r' % (line, said))
            said += got

    def test_a_run_ended_by_a_signal_leaves_none_of_its_temporary_files(self):
        # SIGTERM (a CI job out of time), SIGINT and SIGHUP end a run only
        # after it removed its temporary files, whatever it was doing, and
        # end it by that signal. The folder's lock is held from here, so no
        # run can end on its own first: each waits for the lock with its two
        # outputs complete under temporary names, or is still analysing a
        # long pair. (name, run, signal, the line it is sent after)
        long_ref = os.path.join(self.tmp.name, 'long.wav')
        if not os.path.exists(long_ref):
            wavgen.write_pcm(long_ref, [wavgen.tones(RATE * 20, RATE)] * 2, rate=RATE)
        waiting = "note: waiting for another run to finish placing its outputs in '{folder}'\n"
        runs = {name: argv for name, _, argv, _ in self.pair_runs('{folder}')}
        rows = [('analyze', runs['analyze'], number, waiting)
                for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)] + [
            ('ERROR page', runs['ERROR page over a report'], signal.SIGTERM, waiting),
            ('trim', runs['trim'], signal.SIGINT, waiting),
            ('corvtally', runs['corvtally'], signal.SIGHUP, waiting),
            ('analyze while analysing', [CORVANE, 'analyze', '--ref', long_ref, '--dut', long_ref, '--out',
                                         '{folder}/r.html', '--json'], signal.SIGTERM, 'Analyzing...\n'),
        ]
        for name, argv, number, line in rows:
            with self.subTest(name, signal=number.name):
                folder = self.fresh()
                argv, line = [x.replace('{folder}', folder) for x in argv], line.replace('{folder}', folder)
                with lock_held(folder):
                    # Whatever this test inherited (a background job ignores SIGINT).
                    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                         preexec_fn=lambda: signal.signal(number, signal.SIG_DFL))
                    self.said_until(p, line)
                    if line.startswith('note: waiting'):
                        self.assertEqual(len(leftovers(folder)), 2)
                    p.send_signal(number)
                    p.communicate(timeout=900)
                self.assertEqual((p.returncode, os.listdir(folder)), (-number, []))

    def test_a_run_ended_by_a_signal_while_placing_keeps_the_note_once_it_renamed(self):
        # An ERROR run over an earlier passing pair, ended by SIGTERM while
        # its page is still being written: nothing of it stays, the earlier
        # pair stands. Ended right after its first rename: its other
        # temporary file goes, its page stays beside the earlier JSON, and
        # so does the note that names both. (name, the calls held back and
        # how, a sign the run is there, the page replaced)
        rows = [
            ('writing its page', 'fsync', 'delay_enter=4000000:when=1', lambda folder: leftovers(folder), False),
            ('between its renames', self.RENAMES, 'delay_exit=4000000:when=1',
             lambda folder: b'ERROR' in content(os.path.join(folder, 'r.html')), True),
        ]
        for name, calls, held_as, there, replaced in rows:
            with self.subTest(name):
                folder = self.fresh()
                _, error_run, passing_run, outputs = self.pair_runs(folder)[1]
                page, json_path = [os.path.join(folder, n) for n in outputs]
                self.assertEqual(run(passing_run).returncode, 0)
                earlier = content(page)
                held = self.traced(error_run, calls, held_as)
                self.wait_for(held, lambda: there(folder))
                os.kill(self.traced_pid(held), signal.SIGTERM)
                held.communicate(timeout=900)
                self.assertEqual(held.returncode, -signal.SIGTERM)
                self.assertEqual(json.loads(content(json_path))['overall_verdict'], 'PASS')
                notes = [n for n in leftovers(folder) if n.startswith('.corvane-placing-')]
                self.assertEqual(leftovers(folder), notes)
                if replaced:
                    self.assertIn(b'ERROR', content(page))
                    self.assertEqual(len(notes), 1)
                    self.assertEqual(content(os.path.join(folder, notes[0])),
                                     ('%s\n%s\n' % (page, json_path)).encode())
                else:
                    self.assertEqual((content(page), notes), (earlier, []))

    def test_a_signal_the_run_was_started_ignoring_stays_ignored(self):
        # Under nohup SIGHUP does not end the run: it places its pair once
        # the lock is let go.
        folder = self.fresh()
        argv = self.pair_runs(folder)[0][2]
        with lock_held(folder):
            p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
            self.said_until(p, "note: waiting for another run to finish placing its outputs in '%s'\n" % folder)
            p.send_signal(signal.SIGHUP)
        p.communicate(timeout=900)
        self.assertEqual((p.returncode, sorted(os.listdir(folder))), (0, ['r.html', 'r.json']))

    def test_whatever_stands_at_an_old_lock_files_name_is_left_alone(self):
        # The lock is the folder's own: what stands at the name of the lock
        # file of an earlier build, a link planted there included, is never
        # opened, followed, made or replaced, and no user is shut out by
        # another's file. Run without the rights that pass every permission
        # check. (name, how the thing is made at the name)
        def another_users_lock(path):  # left by a run under umask 077
            open(path, 'w').close()
            os.chmod(path, 0o600)
            os.chown(path, 65534, 65534)

        elsewhere = self.fresh()
        planted = os.path.join(elsewhere, 'planted')
        rows = [
            ('a link to a file to be made elsewhere', lambda p: os.symlink(planted, p)),
            ('a link to a device', lambda p: os.symlink('/dev/zero', p)),
            ('a FIFO', os.mkfifo),
            ('a folder', os.mkdir),
            ('a socket', lambda p: socket.socket(socket.AF_UNIX).bind(p)),
            ("another user's lock file that this user may not open", another_users_lock),
        ]
        programs = [
            ('analyze', lambda f: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out',
                                   os.path.join(f, 'r.html'), '--json', '--quiet'], ('r.html', 'r.json')),
            ('trim', lambda f: [CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(f, 't.wav'),
                                '--report', os.path.join(f, 't.json')], ('t.wav', 't.json')),
        ]
        plain = {program: run(argv(self.fresh())).stderr for program, argv, _ in programs}  # trim's own notes
        for name, make in rows:
            for program, argv, outputs in programs:
                with self.subTest(name, program=program):
                    folder = self.fresh()
                    os.chmod(folder, 0o755)  # another user's file may stand in a folder all may enter
                    thing = os.path.join(folder, '.corvane.lock')
                    make(thing)
                    before = os.lstat(thing)
                    r = run(UNPRIVILEGED + argv(folder))
                    self.assertEqual((r.returncode, r.stderr), (0, plain[program]))
                    self.assertEqual(sorted(os.listdir(folder)), sorted(('.corvane.lock',) + outputs))
                    after = os.lstat(thing)
                    self.assertEqual((after.st_ino, after.st_mode, after.st_mtime_ns, after.st_size),
                                     (before.st_ino, before.st_mode, before.st_mtime_ns, before.st_size))
                    self.assertEqual(os.listdir(elsewhere), [])

    def test_a_folder_its_user_may_not_read_is_placed_into_without_the_lock(self):
        # A folder the user may write and enter but not list cannot be
        # opened for its lock: the run says so and places its pair, as a
        # run did before outputs were locked; the note comes and goes.
        folder = self.fresh()
        os.chmod(folder, 0o300)
        self.addCleanup(os.chmod, folder, 0o700)
        page = os.path.join(folder, 'r.html')
        r = run(UNPRIVILEGED + [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', page, '--json',
                                '--quiet'])
        self.assertEqual((r.returncode, r.stderr),
                         (0, "warning: cannot lock folder '%s' (Permission denied); placing outputs there without "
                             "waiting for other runs\n" % folder))
        os.chmod(folder, 0o700)
        self.assertEqual(sorted(os.listdir(folder)), ['r.html', 'r.json'])

    def test_a_lock_that_cannot_be_taken_replaces_nothing(self):
        # The system refuses the lock (no lock can be had): the run stops
        # before its first rename, in one line naming the folder and the
        # system's reason, and the earlier pair stays.
        self.need('strace')
        folder = self.fresh()
        for n in ('r.html', 'r.json'):
            with open(os.path.join(folder, n), 'wb') as f:
                f.write(b'earlier ' + n.encode())
        page = os.path.join(folder, 'r.html')
        r = traced([CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', page, '--json', '--quiet'],
                   '/dev/null', ['-qq', '-e', 'trace=flock', '-e', 'inject=flock:error=ENOLCK'])
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, '', "error: failed to write '%s' (cannot lock folder '%s': No locks available)\n"
                          % (page, folder)))
        for n in ('r.html', 'r.json'):
            self.assertEqual(content(os.path.join(folder, n)), b'earlier ' + n.encode())
        self.assertEqual(leftovers(folder), [])

    def test_a_run_that_waits_for_the_lock_says_so_once(self):
        # The folder's lock held from here: each program's run says once,
        # naming the folder, that it waits, places nothing meanwhile, and
        # places its pair once the lock is let go. No clock: the run cannot
        # end before the lock is let go.
        for name, _, argv, outputs in self.pair_runs('{folder}'):
            with self.subTest(name):
                folder = self.fresh()
                argv = [x.replace('{folder}', folder) for x in argv]
                plain = run(argv)  # what the run says when it need not wait (trim's notes)
                for n in outputs:
                    os.remove(os.path.join(folder, n))
                waiting = "note: waiting for another run to finish placing its outputs in '%s'\n" % folder
                held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    said = ''
                    while True:
                        line = p.stderr.readline()
                        said += line
                        if line not in plain.stderr or not line:
                            break
                    self.assertEqual(line, waiting)
                    self.assertIsNone(p.poll())
                    self.assertEqual([n for n in outputs if os.path.exists(os.path.join(folder, n))], [])
                finally:
                    os.close(held)
                out, err = p.communicate(timeout=900)
                self.assertEqual((p.returncode, (said + err).replace(waiting, '', 1)), (plain.returncode, plain.stderr))
                self.assertTrue(all(os.path.exists(os.path.join(folder, n)) for n in outputs))
                self.assertEqual(leftovers(folder), [])

    # ---- folder mode ----------------------------------------------------------

    def test_folder_mode_replaces_only_its_own_earlier_outputs(self):
        take = os.path.join(self.tmp.name, 'take1.wav')
        shutil.copy(self.ref, take)
        rows = [
            ('analyze', [CORVANE, 'analyze', '--ref', self.ref, '--dut', take, '--json', '--quiet'], 'report'),
            ('plot', [CORVANE, 'plot', '--input', take, '--json'], 'plot'),
        ]
        for name, argv, kind in rows:
            for sidecar in ('take1.json', 'take1.html'):
                with self.subTest(program=name, sidecar=sidecar):
                    folder = self.fresh()
                    path = os.path.join(folder, sidecar)
                    with open(path, 'w') as f:
                        f.write('{"recorder": "field unit 3"}\n')
                    r = run(argv + ['--out', folder + '/'])
                    self.assertEqual((r.returncode, r.stdout), (1, ''))
                    self.assertEqual(r.stderr, "error: '%s' exists and is not a corvane %s; refusing to replace it\n"
                                     % (path, kind))
                    self.assertEqual(os.listdir(folder), [sidecar])
                    self.assertEqual(content(path), b'{"recorder": "field unit 3"}\n')
            with self.subTest(program=name, sidecar='its own earlier outputs'):
                folder = self.fresh()
                for _ in range(2):
                    r = run(argv + ['--out', folder + '/'])
                    self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sorted(os.listdir(folder)), ['take1.html', 'take1.json'])
            with self.subTest(program=name, sidecar='a name given with --out'):
                folder = self.fresh()
                page = os.path.join(folder, 'mine.html')
                with open(page, 'w') as f:
                    f.write('not a corvane page')
                r = run(argv + ['--out', page])
                self.assertEqual(r.returncode, 0, r.stderr)
        # A long input name still gives names the system takes.
        for length in (250, 251, 255):
            with self.subTest(name_bytes=length):
                long_input = os.path.join(self.fresh(), 'x' * (length - 4) + '.wav')
                shutil.copy(self.ref, long_input)
                folder = self.fresh()
                r = run([CORVANE, 'plot', '--input', long_input, '--out', folder + '/', '--json'])
                self.assertEqual(r.returncode, 0, r.stderr)
                names = sorted(os.listdir(folder))
                self.assertEqual(len(names), 2)
                self.assertTrue(all(len(n.encode()) <= 255 for n in names), names)
        # Two inputs whose names part only after their first 250 bytes keep
        # a report each: the second run replaces nothing of the first's.
        with self.subTest('names that share their first 250 bytes'):
            takes, folder = self.fresh(), self.fresh()
            duts = [os.path.join(takes, 'x' * 250 + tail + '.wav') for tail in ('a', 'b')]
            for dut in duts:
                shutil.copy(self.ref, dut)
                r = run([CORVANE, 'analyze', '--ref', self.ref, '--dut', dut, '--out', folder + '/', '--json',
                         '--quiet'])
                self.assertEqual(r.returncode, 0, r.stderr)
            names = sorted(n for n in os.listdir(folder) if n.endswith('.json'))
            self.assertEqual(len(names), 2, names)
            self.assertEqual(sorted(json.loads(content(os.path.join(folder, n)))['dut_file'] for n in names), duts)

    # ---- corvtally's walk ------------------------------------------------------

    def test_corvtally_lists_a_folder_reached_through_links_once(self):
        self.need('strace')
        page = os.path.join(self.fresh(), 'r')
        r = run([CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', page + '.html', '--quiet'])
        self.assertEqual(r.returncode, 0, r.stderr)
        alias = self.fresh()
        os.makedirs(os.path.join(alias, 'sub'))
        shutil.copy(page + '.html', os.path.join(alias, 'sub', 'r.html'))
        os.symlink('sub', os.path.join(alias, 'alias'))
        # Ten levels, each reached from the one above by its name and two
        # links: 3^10 paths lead to the deepest of its 11 folders.
        tree = self.fresh()
        level = tree
        for i in range(10):
            nxt = os.path.join(level, 'l%d' % i)
            os.makedirs(nxt)
            shutil.copy(page + '.html', os.path.join(nxt, 'r.html'))
            os.symlink('l%d' % i, os.path.join(level, 'a%d' % i))
            os.symlink('l%d' % i, os.path.join(level, 'b%d' % i))
            level = nxt
        # (name, folder, reports, folders)
        rows = [('an alias', alias, 1, 2), ('a doubly linked tree of 10 levels', tree, 10, 11)]
        for name, folder, reports, folders in rows:
            with self.subTest(name):
                out = os.path.join(self.fresh(), 's.html')
                r, calls = system_calls([CORVTALLY, '--input', folder, '-o', out, '--json'], out + '.trace',
                                        'getdents64')
                self.assertEqual((r.returncode, r.stderr), (0, ''))
                self.assertIn('(%d corvane reports: %d passed, 0 failed)' % (reports, reports), r.stdout)
                # A small folder's entries come in one read, and a second finds their end.
                self.assertLessEqual(calls['getdents64'], 2 * folders, 'reads of folder entries')
                with open(os.path.join(os.path.dirname(out), 's.json')) as f:
                    doc = json.load(f)
                paths = [e['relative_path'] for e in doc['reports']]
                self.assertEqual(len(paths), reports)
                self.assertTrue(all('/a' not in '/' + p and '/b' not in '/' + p for p in paths), paths)

    # ---- costs that stay bounded -----------------------------------------------

    def test_the_longest_artifact_window_costs_at_most_ten_default_runs(self):
        d = self.fresh()
        ref, dut = self.ref, self.ref
        cfg = os.path.join(d, 'w.json')

        def processor_time(window):
            """The run, and the processor time of all its threads: what the
            window costs, whatever else the machine runs."""
            with open(cfg, 'w') as f:
                f.write('{"artifact": {"window_samples": %d}}' % window)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            r = run([CORVANE, 'analyze', '--ref', ref, '--dut', dut, '--out', d + '/', '--quiet', '--config', cfg])
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            return r, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime

        # Refused at load, before any input is read.
        r, _ = processor_time(32769)
        self.assertEqual((r.returncode, r.stderr),
                         (1, "error: --config '%s': artifact.window_samples expects a whole number from 1 to 32768 "
                             "(got 32769)\n" % cfg))
        if SANITIZED:
            return  # the sanitizers' costs differ from one loop to the next
        ref, dut = os.path.join(d, 'ref.wav'), os.path.join(d, 'dut.wav')
        frames = RATE * 62
        sig = wavgen.noise(frames, seed=5, level=0.5)
        wavgen.write_pcm(ref, [sig, wavgen.delayed(sig, 1)], rate=RATE)
        wavgen.write_pcm(dut, [wavgen.scaled(sig, -0.1), wavgen.scaled(wavgen.delayed(sig, 1), -0.1)], rate=RATE)
        r, default = processor_time(64)
        self.assertEqual(r.returncode, 0, r.stderr)
        r, longest = processor_time(32768)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(longest, 10 * default,
                        'processor time: default %.2f s, longest window %.2f s' % (default, longest))

    def test_a_million_empty_chunks_cost_few_calls(self):
        self.need('strace')
        d = self.fresh()
        many = os.path.join(d, 'many.wav')
        ref = content(self.ref)
        at = ref.index(b'data')
        chunks = b'JUNK\0\0\0\0' * 1000000
        with open(many, 'wb') as f:
            f.write(ref[:at] + chunks + ref[at:])
        # The walk reads the chunks' 8 MB of headers a block of several KiB at
        # a time; a seek or a read per chunk would add a million calls.
        rows = [
            ('plot', lambda f: [CORVANE, 'plot', '--input', f, '--out', os.path.join(d, 'p.html')]),
            ('corvpeek', lambda f: [CORVPEEK, '--input', f, '--at', '1']),
            ('analyze', lambda f: [CORVANE, 'analyze', '--ref', self.ref, '--dut', f, '--out', d + '/', '--quiet']),
        ]
        trace = os.path.join(d, 'trace')
        for name, argv in rows:
            with self.subTest(name):
                # Every call on a file descriptor: reads, seeks and the like.
                (r, plain), (r_many, walked) = (system_calls(argv(f), trace, '%desc') for f in (self.ref, many))
                self.assertEqual((r.returncode, r_many.returncode), (0, 0), r_many.stderr)
                self.assertLessEqual(sum(walked.values()) - sum(plain.values()), len(chunks) // 4096,
                                     'calls beyond the plain run')

    # ---- what follows the audio -------------------------------------------------

    def test_a_tag_or_a_cut_chunk_after_the_audio_is_read(self):
        d = self.fresh()
        tag = b'TAG' + b'Title of the take'.ljust(30, b' ') + b'Artist'.ljust(30, b'\0') + bytes(65)
        self.assertEqual(len(tag), 128)
        tails = [('an ID3v1 tag', tag), ('a chunk cut short', b'LIST' + struct.pack('<I', 1000) + b'INFOIART')]
        for name, tail in tails:
            for source in (self.ref, self.capture):
                path = os.path.join(d, 'tail-' + os.path.basename(source))
                with open(path, 'wb') as f:
                    f.write(content(source) + tail)
                rows = [
                    ('corvpeek', [CORVPEEK, '--input', path, '--at', '1']),
                    ('plot', [CORVANE, 'plot', '--input', path, '--out', os.path.join(d, 'p.html')]),
                ]
                if source == self.ref:
                    rows.append(('analyze', [CORVANE, 'analyze', '--ref', self.ref, '--dut', path, '--out',
                                             os.path.join(d, 'a.html'), '--json', '--quiet']))
                else:
                    rows.append(('trim', [CORVANE, 'trim', '--input', path, '--out', os.path.join(d, 't.wav')]))
                for program, argv in rows:
                    with self.subTest(tail=name, program=program):
                        r = run(argv)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        if program == 'analyze':
                            with open(os.path.join(d, 'a.json')) as f:
                                self.assertEqual(json.load(f)['overall_verdict'], 'PASS')
        # The same cut chunk before the audio still refuses the file, as cut
        # short, in every program that reads WAV files.
        ref = content(self.ref)
        at = ref.index(b'data')
        path = os.path.join(d, 'cut-before.wav')
        with open(path, 'wb') as f:
            f.write(ref[:at] + b'LIST' + struct.pack('<I', 0x7FFFFFF0) + ref[at:])
        reason = "file cut short: the 'LIST' chunk claims 2147483632 bytes but only %d follow" % (len(ref) - at)
        rows = [
            ('corvpeek', [CORVPEEK, '--input', path, '--at', '1'], "error: failed to read --input '%s' (%s)\n"),
            ('plot', [CORVANE, 'plot', '--input', path, '--out', os.path.join(d, 'cut.html')],
             "error: failed to read --input '%s' (%s)\n"),
            ('trim', [CORVANE, 'trim', '--input', path, '--out', os.path.join(d, 'cut.wav')],
             "error: failed to read --input '%s' (%s)\n"),
            ('analyze', [CORVANE, 'analyze', '--ref', path, '--dut', self.ref, '--out', os.path.join(d, 'cut.html'),
                         '--quiet'],
             "error: failed to read --ref '%s' (%s)\nwrote an error report to " + os.path.join(d, 'cut.html') +
             " (overall: ERROR)\n"),
        ]
        for program, argv, message in rows:
            with self.subTest('cut before the audio', program=program):
                r = run(argv)
                self.assertEqual((r.returncode, r.stderr), (1, message % (path, reason)))

    def test_trim_pads_an_odd_data_chunk(self):
        self.need('sox')
        d = self.fresh()
        frames = RATE * 6
        for shift in (0, 1):
            capture = os.path.join(d, 'c%d.wav' % shift)
            wavgen.write_pcm(capture, test_trim.capture(frames, [20000, frames - 60000 + shift], channels=1),
                             rate=RATE, bits=24)
            out = os.path.join(d, 't%d.wav' % shift)
            r = run([CORVANE, 'trim', '--input', capture, '--out', out])
            self.assertEqual(r.returncode, 0, r.stderr)
            data = content(out)
            data_bytes = struct.unpack('<I', data[40:44])[0]
            if data_bytes % 2 == 0:
                continue
            self.assertEqual(len(data), 44 + data_bytes + 1)
            self.assertEqual(data[-1:], b'\0')
            self.assertEqual(struct.unpack('<I', data[4:8])[0], len(data) - 8)
            s = run(['soxi', '-s', out])
            self.assertEqual((s.returncode, s.stdout.strip()), (0, str(data_bytes // 3)), s.stderr)
            s = run(['sox', out, '-n', 'stat'])
            self.assertEqual(s.returncode, 0, s.stderr)
            return
        self.fail('no capture gave an odd number of frames')

    # ---- the console -------------------------------------------------------------

    def test_console_lines_escape_control_characters_in_names(self):
        d = self.fresh()
        name = 'take\nwrote fake.html (overall: PASS)\x1b[2J'
        dut = os.path.join(d, name + '.wav')
        shutil.copy(self.ref, dut)
        shown = os.path.join(d, 'out', name.replace('\n', '\\n').replace('\x1b', '\\x1b'))
        rows = [
            ('analyze', [CORVANE, 'analyze', '--ref', self.ref, '--dut', dut, '--out', os.path.join(d, 'out') + '/',
                         '--quiet'], 'stdout', 'wrote %s.html (overall: PASS)\n' % shown),
            ('plot', [CORVANE, 'plot', '--input', dut, '--out', os.path.join(d, 'plot') + '/'], 'stdout',
             'wrote %s.html\n' % shown.replace(os.path.join(d, 'out'), os.path.join(d, 'plot'))),
            ('corvpeek', [CORVPEEK, '--input', dut, '--at', '-1'], 'stderr',
             "error: query point (sample -48000) is before the start of '%s'\n"
             % dut.replace('\n', '\\n').replace('\x1b', '\\x1b')),
        ]
        for program, argv, stream, line in rows:
            with self.subTest(program):
                r = run(argv)
                self.assertEqual(getattr(r, stream), line)
        # The files themselves keep their names.
        self.assertIn(name + '.html', os.listdir(os.path.join(d, 'out')))

    def test_a_pinned_run_starts_no_more_threads_than_its_processors(self):
        # Threads counted as the system starts them (clone calls under
        # strace), for each program that starts any, pinned to one, two and
        # three processors; every pinned run writes what a free run writes.
        self.need('taskset')
        self.need('strace')
        d = self.fresh()
        programs = [
            ('analyze', lambda out: [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out', out + '/',
                                     '--json', '--quiet'], ['ref.html', 'ref.json']),
            ('trim', lambda out: [CORVANE, 'trim', '--input', self.capture, '--out', os.path.join(out, 't.wav'),
                                  '--report', os.path.join(out, 't.json')], ['t.wav', 't.json']),
        ]
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
        for name, argv, files in programs:
            free = os.path.join(d, name + '-free')
            os.mkdir(free)
            r = run(argv(free))
            self.assertEqual(r.returncode, 0, r.stderr)
            for processors in (1, 2, 3):
                with self.subTest(name, processors=processors):
                    out = os.path.join(d, '%s-%d' % (name, processors))
                    os.mkdir(out)
                    trace = os.path.join(d, 'trace')
                    r = run(['strace', '-f', '-qq', '-o', trace, '-e', 'trace=clone,clone3', 'taskset', '-c',
                             '0-%d' % (processors - 1)] + argv(out), env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(trace) as f:
                        started = len(re.findall(r'\bclone3?\(', f.read()))
                    self.assertLessEqual(1 + started, processors)
                    for n in files:
                        self.assertTrue(masked(content(os.path.join(out, n))) == masked(content(os.path.join(free, n))),
                                        n)

    # ---- messages --------------------------------------------------------------------

    def test_messages_name_the_file_and_the_reason(self):
        d = self.fresh()
        loop = os.path.join(d, 'loop.cfg')
        os.symlink(loop, loop)
        cfg = os.path.join(d, 'settings.cfg')
        with open(cfg, 'w') as f:
            f.write('{"analysis": {"artifact": {"window_samples": 100000}}}')
        rows = [
            ('a defaults file that is a loop of links', [CORVANE, 'plot', '--input', self.ref, '--out',
                                                        os.path.join(d, 'p.html'), '--defaults-cfg', loop],
             "error: --defaults-cfg '%s' could not be read (cannot open: Too many levels of symbolic links)\n"
             % loop),
            ('a range error in the defaults file', [CORVANE, 'analyze', '--ref', self.ref, '--dut', self.ref, '--out',
                                                   d + '/', '--defaults-cfg', cfg],
             "error: --defaults-cfg '%s': analysis.artifact.window_samples expects a whole number from 1 to 32768 "
             "(got 100000)\n" % cfg),
            ('corvpeek --at below 0', [CORVPEEK, '--input', self.ref, '--at', '-0.5'],
             "error: query point (sample -24000) is before the start of '%s'\n" % self.ref),
            ('corvpeek --channel below 0', [CORVPEEK, '--input', self.ref, '--at', '1', '--channel', '-1'],
             'error: --channel must be 0 or more (got -1)\n'),
        ]
        for name, argv, message in rows:
            with self.subTest(name):
                r = run(argv)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, '', message))


if __name__ == '__main__':
    unittest.main()
