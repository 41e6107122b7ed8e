"""Whole analyze pages, checked as documents: for the pages of several real
runs (analyze_pages.RUNS: mono and stereo, PASS, FAIL and ERROR, 25
snapshots, continuous scan, --deepscan and --impulse) the HTML is balanced
for a strict parser, ids are unique, every in-page link and zoom target
resolves, every JSON block parses strictly, every SVG parses as XML, no
non-finite number shows, and lines end in LF only. Then what each run puts on
the page: the optional cards, their tabs, and the Configuration card."""
import collections
import html.entities
import html.parser
import json
import os
import re
import tempfile
import unittest
import xml.etree.ElementTree as ET

import analyze_pages

BUILD = os.environ.get('CORVANE_BUILD_DIR', os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'release'))
CORVANE = os.path.join(BUILD, 'cli', 'corvane')

VOID = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'}
NON_FINITE = re.compile(r'\b(nan|inf|infinity)\b', re.I)
# Attributes that name another element of the page by its id.
TARGET_ATTRS = ('data-target', 'data-zoom-target')


def refuse_constant(name):
    raise ValueError('non-finite number in JSON: ' + name)


class StrictPage(html.parser.HTMLParser):
    """Collects what the checks need and every well-formedness fault:
    unclosed or mismatched elements, self-closed HTML elements outside SVG,
    unknown entities and bare ampersands in text."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.stack = []  # [tag, attrs, line]
        self.errors = []
        self.ids = collections.Counter()
        self.hrefs = []
        self.targets = []
        self.json_blocks = []  # (id, text)
        self.texts = []        # text outside scripts and styles
        self.attr_values = []
        self.zoom_frames = {}  # id -> number of chart-data blocks inside
        self._script = None    # [id, is_json, chunks] while inside a script

    def _where(self):
        return 'line %d' % self.getpos()[0]

    def _attrs(self, tag, attrs):
        a = dict(attrs)
        if len(a) != len(attrs):
            self.errors.append('%s: <%s> repeats an attribute' % (self._where(), tag))
        for name, value in attrs:
            if value is None:
                continue
            self.attr_values.append(value)
            if name == 'id':
                self.ids[value] += 1
            elif name == 'href' and value.startswith('#'):
                self.hrefs.append(value[1:])
            elif name in TARGET_ATTRS:
                self.targets.append((name, value))
        if tag == 'div' and 'zoom-frame' in (a.get('class') or '').split():
            self.zoom_frames.setdefault(a.get('id') or '', 0)
        return a

    def _in_svg(self):
        return any(t == 'svg' for t, _, _ in self.stack)

    def handle_starttag(self, tag, attrs):
        a = self._attrs(tag, attrs)
        if tag in VOID:
            return
        self.stack.append((tag, a, self.getpos()[0]))
        if tag == 'script':
            is_json = a.get('type') == 'application/json'
            self._script = [a.get('id'), is_json, []]
            if is_json:
                frames = [x.get('id') or '' for t, x, _ in self.stack
                          if t == 'div' and 'zoom-frame' in (x.get('class') or '').split()]
                if frames:
                    self.zoom_frames[frames[-1]] = self.zoom_frames.get(frames[-1], 0) + 1

    def handle_startendtag(self, tag, attrs):
        self._attrs(tag, attrs)
        if tag not in VOID and not self._in_svg():
            self.errors.append('%s: self-closed <%s/> outside SVG' % (self._where(), tag))

    def handle_endtag(self, tag):
        if tag in VOID:
            self.errors.append('%s: end tag of the void element %s' % (self._where(), tag))
            return
        if not self.stack:
            self.errors.append('%s: </%s> closes nothing' % (self._where(), tag))
            return
        open_tag, _, line = self.stack[-1]
        if open_tag != tag:
            self.errors.append('%s: </%s> closes <%s> of line %d' % (self._where(), tag, open_tag, line))
            # Recover at the matching element when there is one, so one
            # fault is reported once.
            for i in range(len(self.stack) - 1, -1, -1):
                if self.stack[i][0] == tag:
                    del self.stack[i:]
                    break
            return
        self.stack.pop()
        if tag == 'script' and self._script is not None:
            sid, is_json, chunks = self._script
            if is_json:
                self.json_blocks.append((sid, ''.join(chunks)))
            self._script = None

    def handle_data(self, data):
        top = self.stack[-1][0] if self.stack else None
        if top == 'script':
            if self._script is not None:
                self._script[2].append(data)
            return
        if top == 'style':
            return
        self.texts.append(data)
        if '&' in data:
            self.errors.append('%s: bare "&" in text: %r' % (self._where(), data[:60]))

    def handle_entityref(self, name):
        if name + ';' not in html.entities.html5:
            self.errors.append('%s: unknown entity &%s;' % (self._where(), name))
        self.texts.append(html.entities.html5.get(name + ';', ''))

    def handle_charref(self, name):
        self.texts.append(' ')

    def handle_decl(self, decl):
        if decl.lower() != 'doctype html':
            self.errors.append('unexpected declaration ' + decl)

    def unknown_decl(self, data):
        self.errors.append('unknown declaration ' + data[:40])

    def close(self):
        super().close()
        for tag, _, line in self.stack:
            self.errors.append('<%s> of line %d is never closed' % (tag, line))


def check_document(test, raw):
    """Every document-level check on the page bytes; returns the parsed page."""
    test.assertNotIn(b'\r', raw, 'line ends must be LF only')
    text = raw.decode('utf-8')  # strict: the page is UTF-8 throughout
    test.assertTrue(text.startswith('<!doctype html>\n'))
    page = StrictPage()
    page.feed(text)
    page.close()
    test.assertEqual(page.errors[:10], [], 'not well-formed')

    dup = sorted(i for i, n in page.ids.items() if n > 1)
    test.assertEqual(dup, [], 'ids used more than once')
    for frag in page.hrefs:
        test.assertIn(frag, page.ids, 'href="#%s" names no element' % frag)
    for name, value in page.targets:
        test.assertIn(value, page.ids, '%s="%s" names no element' % (name, value))
    for frame, blocks in page.zoom_frames.items():
        test.assertIn(frame, page.ids, 'zoom frame without an id')
        test.assertEqual(blocks, 1, 'zoom frame %s holds %d chart-data blocks' % (frame, blocks))

    for sid, block in page.json_blocks:
        try:
            json.loads(block, parse_constant=refuse_constant)
        except ValueError as e:
            test.fail('JSON block %s does not parse: %s' % (sid, e))

    svgs = re.findall(r'<svg\b.*?</svg>', text, re.S)
    test.assertEqual(len(svgs), text.count('<svg'), 'nested or unclosed svg')
    for svg in svgs:
        try:
            ET.fromstring(svg)
        except ET.ParseError as e:
            test.fail('SVG does not parse as XML (%s): %s' % (e, svg[:120]))

    for where, pieces in (('text', page.texts), ('attribute', page.attr_values),
                          ('JSON', [b for _, b in page.json_blocks])):
        for piece in pieces:
            m = NON_FINITE.search(piece)
            test.assertIsNone(m, 'non-finite number in %s: %r' % (where, piece[:80]))
    return page


def section(text, card_id):
    """The text of the card section with this id, or None."""
    m = re.search(r'<section class="card" id="%s">.*?</section>\n' % re.escape(card_id), text, re.S)
    return m.group(0) if m else None


class WholePageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pages = {}
        for run, path, proc in analyze_pages.write_pages(CORVANE, cls.tmp.name):
            cls.pages[run.name] = (run, path, proc)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def read(self, name):
        run, path, proc = self.pages[name]
        self.assertEqual(proc.returncode, 1 if run.verdict == 'ERROR' else 0, proc.stderr)
        self.assertEqual(proc.stderr if run.verdict != 'ERROR' else '', '')
        with open(path, 'rb') as f:
            return run, f.read()

    def test_every_page_is_a_sound_document(self):
        for name in self.pages:
            with self.subTest(name):
                run, raw = self.read(name)
                check_document(self, raw)
                text = raw.decode('utf-8')
                self.assertRegex(text, r'<div class="k">Overall Verdict</div>\n<div class="v">%s</div>' % run.verdict)

    def test_optional_cards_and_their_tabs(self):
        for name, (run, _, _) in self.pages.items():
            if run.verdict == 'ERROR':
                continue
            with self.subTest(name):
                _, raw = self.read(name)
                text = raw.decode('utf-8')
                for card_id, present in (('timedomain', run.timedomain), ('impulsetemplate', run.impulse)):
                    self.assertEqual(section(text, card_id) is not None, present, card_id)
                    self.assertEqual(('href="#%s"' % card_id) in text, present, card_id)
                # The Configuration card closes the cards, with no tab.
                config = section(text, 'configuration')
                self.assertIsNotNone(config)
                self.assertTrue(text.index('id="configuration"') > text.index('id="loudness"'))
                self.assertNotIn('href="#configuration"', text)
                self.assertGreaterEqual(config.count('<tr><td>'), 13)

    def test_failing_samples_get_detail_charts(self):
        _, raw = self.read('stereo-deep-fail')
        text = raw.decode('utf-8')
        for card_id in ('timedomain', 'impulsetemplate'):
            card = section(text, card_id)
            self.assertIn('<span class="badge fail">Fail</span>', card)
            for ch in ('-ch0', '-ch1'):
                self.assertIn('id="cv-%s-zoom-frame%s"' % (card_id, ch), card)
                self.assertIn('id="cv-%s-frame%s"' % (card_id, ch), card)
                # The detail chart covers one second around the worst sample.
                m = re.search(r'id="cv-envelope-data-%s-zoom%s">(\{.*?\})</script>' % (card_id, ch), card)
                self.assertEqual(json.loads(m.group(1))['totalFrames'], analyze_pages.RATE)
            self.assertRegex(card, r'<div class="k">Worst Sample</div><div class="v">\d+ \(0\.8\d\d s\)</div>')
        # A passing run shows the cards with whole-file charts only.
        _, raw = self.read('mono-deep-pass')
        text = raw.decode('utf-8')
        for card_id in ('timedomain', 'impulsetemplate'):
            card = section(text, card_id)
            self.assertIn('<span class="badge pass">Pass</span>', card)
            self.assertEqual(card.count('class="zoom-frame"'), 1, card_id)
            self.assertTrue('id="cv-%s-frame"' % card_id in card, card_id)
            self.assertFalse('Worst Sample' in card, card_id)

    def test_configuration_card_sources(self):
        _, raw = self.read('stereo-continuous')
        config = section(raw.decode('utf-8'), 'configuration')
        self.assertIn('<tr><td>Level Fidelity</td><td>Profile</td><td>impulse</td><td>--config</td></tr>\n', config)
        # A tester name the defaults file gave stays text.
        self.assertIn('<div class="footer-row-tester">Tested by <b>&lt;script&gt;&amp;&#39;&quot;x</b></div>',
                      raw.decode('utf-8'))
        self.assertIn('<tr><td>Spectral Fidelity</td><td>Continuous Scan</td><td>enabled</td><td>--config</td>'
                      '</tr>\n', config)
        self.assertIn('<tr><td>Spectral Fidelity</td><td>Overlap Fraction</td><td>0.25</td><td>--config</td>'
                      '</tr>\n', config)

        _, raw = self.read('mono-freqsweep')
        config = section(raw.decode('utf-8'), 'configuration')
        self.assertIn('<td>Profile</td><td>freq_sweep</td><td>command line</td>', config)
        self.assertIn('<td>Continuous Scan</td><td>enabled</td><td>implied by sweep profile</td>', config)
        self.assertIn('<td>Sweep Edge Skip</td><td>4096 samples at each end</td><td>built-in default</td>', config)

        _, raw = self.read('stereo-snapshots25')
        config = section(raw.decode('utf-8'), 'configuration')
        self.assertIn('<tr><td>Spectral Fidelity</td><td>Snapshots</td><td>25</td><td>command line</td></tr>\n',
                      config)

        _, raw = self.read('stereo-deep-fail')
        config = section(raw.decode('utf-8'), 'configuration')
        self.assertIn('<td>Gating</td><td>enabled</td><td>--bitexact</td>', config)
        self.assertIn('<td>Enabled</td><td>yes</td><td>--bitaccuracy</td>', config)

        _, raw = self.read('mono-pass')
        self.assertEqual(section(raw.decode('utf-8'), 'configuration').count('<tr><td>'), 13)


    def test_checks_catch_broken_pages(self):
        # One fault at a time, planted in a real page: each must fail the checks.
        _, raw = self.read('mono-deep-pass')
        text = raw.decode('utf-8')
        mutations = [
            ('duplicate id', 'id="configuration"', 'id="alignment"'),
            ('dangling link', 'href="#level"', 'href="#levels"'),
            ('dangling zoom target', 'data-zoom-target="cv-timedomain-frame"', 'data-zoom-target="cv-x"'),
            ('chart data without its frame', '<div class="zoom-frame" data-zoom-kind="waveform" '
             'id="cv-impulsetemplate-frame">', '<div class="zoom-frame" data-zoom-kind="waveform" '
             'id="cv-impulsetemplate-frame"></div><div>'),
            ('NaN in chart data', '"chartLeft":58.0', '"chartLeft":NaN'),
            ('SVG that is not XML', 'stroke-width="1.4"', 'stroke-width=1.4'),
            ('non-finite text', '>Configuration</h3>', '>inf</h3>'),
            ('unclosed element', '<div class="card-body">', '<div class="card-body"><div>'),
            ('CR LF', '</section>\n', '</section>\r\n'),
        ]
        for name, old, new in mutations:
            with self.subTest(name):
                self.assertIn(old, text)
                broken = text.replace(old, new, 1).encode('utf-8')
                with self.assertRaises(AssertionError):
                    check_document(self, broken)


class StrictPageSelfTest(unittest.TestCase):
    """The checker itself catches the faults it is there for."""

    def faults(self, body):
        page = StrictPage()
        page.feed(body)
        page.close()
        return page.errors

    def test_catches_faults(self):
        cases = [
            ('unclosed div', '<div><p>x</p>', True),
            ('crossed', '<div><span></div></span>', True),
            ('self-closed div', '<div/>', True),
            ('end tag of a void element', '<p>a<br></br></p>', True),
            ('bare ampersand', '<p>a & b</p>', True),
            ('unknown entity', '<p>&bogus;</p>', True),
            ('repeated attribute', '<p class="a" class="b"></p>', True),
            ('sound', '<div><svg><path d="M0,0"/></svg><br><p>&times;&amp;</p></div>', False),
        ]
        for name, body, faulty in cases:
            with self.subTest(name):
                self.assertEqual(bool(self.faults(body)), faulty, self.faults(body))


if __name__ == '__main__':
    unittest.main()
