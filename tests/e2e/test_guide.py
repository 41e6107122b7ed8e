"""docs/guide.md as a new test engineer would follow it: every command in
it, in order, in one folder, with the built programs on the PATH. The sync
tone the recipe makes is found by trim sample-exactly, and the CI example
prints the verdict."""
import json
import os
import re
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
                                   text=True, timeout=600)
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


if __name__ == '__main__':
    unittest.main()
