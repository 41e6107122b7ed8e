// Real analyze pages: the runs of tests/e2e/analyze_pages.py (mono and
// stereo, PASS, FAIL and ERROR, 25 snapshots, continuous scan, --deepscan
// and --impulse), written by `corvane analyze` into analyze/ beside
// fixture.html (browser.write_analyze_pages). Each loads with no page error
// and no console error, in both themes, and every chart of it is redrawn
// from its data block.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, openTab, FIXTURE_DIR } from './harness.mjs';

let env;
let pages = [];
before(async () => {
  pages = JSON.parse(readFileSync(join(FIXTURE_DIR, 'analyze', 'pages.json'), 'utf8'));
  env = await start();
});
after(async () => {
  await env?.close();
});

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

test('the set holds every kind of page', () => {
  assert.ok(pages.length >= 7, `only ${pages.length} pages`);
  for (const verdict of ['PASS', 'FAIL', 'ERROR']) {
    assert.ok(pages.some((p) => p.verdict === verdict), `no ${verdict} page`);
  }
});

test('every page loads without an error, in both themes', async () => {
  for (const { file, verdict } of pages) {
    for (const colorScheme of ['light', 'dark']) {
      const page = await openTab(env.context, { colorScheme });
      await page.goto(`${env.base}/analyze/${file}`);
      await settle(page);
      const look = await page.evaluate(() => {
        const frames = [...document.querySelectorAll('.zoom-frame')];
        return {
          frames: frames.length,
          // The zoom script redraws each chart in place: an svg with its
          // reference trace must be there after load.
          undrawn: frames.filter((f) => !f.querySelector('svg [data-trace="ref"]')).map((f) => f.id),
        };
      });
      assert.deepEqual(page.problems, [], `${file} (${colorScheme})`);
      assert.deepEqual(look.undrawn, [], `${file}: charts without a reference trace`);
      if (verdict !== 'ERROR') assert.ok(look.frames >= 2, `${file}: ${look.frames} charts`);
      await page.close();
    }
  }
});

test('the tabs lead to their cards and the zoom reset buttons work', async () => {
  const deep = pages.find((p) => p.name === 'stereo-deep-fail');
  assert.ok(deep, 'no stereo-deep-fail page');
  const page = await openTab(env.context);
  await page.goto(`${env.base}/analyze/${deep.file}`);
  const tabs = await page.evaluate(() => [...document.querySelectorAll('nav.nav-tabs a')].map((a) => a.getAttribute('href')));
  assert.ok(tabs.includes('#timedomain') && tabs.includes('#impulsetemplate'), tabs.join(' '));
  for (const href of tabs) {
    await page.click(`nav.nav-tabs a[href="${href}"]`);
    const top = await page.evaluate((h) => document.querySelector(h).getBoundingClientRect().top, href);
    assert.ok(Math.abs(top) < 900, `${href} not scrolled into view (top ${top})`);
  }
  for (const id of ['cv-timedomain-zoom-frame-ch0', 'cv-impulsetemplate-frame-ch1']) {
    await page.locator(`#${id}`).scrollIntoViewIfNeeded();
    await page.click(`button.zoom-reset[data-zoom-target="${id}"]`);
    await settle(page);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

// A reference path that tries to close the results block and run a script:
// Chromium's parser sees only the page's own scripts, the injected one never
// runs, and the results block still holds the path whole.
test('a hostile reference path stays text', async () => {
  const hostile = pages.find((p) => p.name === 'hostile-path');
  const plain = pages.find((p) => p.name === 'mono-pass');
  assert.ok(hostile && plain, 'no hostile-path or mono-pass page');
  const look = async (file) => {
    const page = await openTab(env.context);
    await page.goto(`${env.base}/analyze/${file}`);
    await settle(page);
    const seen = await page.evaluate(() => ({
      title: document.title,
      scripts: [...document.scripts].map((s) => `${s.type}#${s.id}`),
      ref: JSON.parse(document.getElementById('corvane-results').textContent).ref_file,
    }));
    assert.deepEqual(page.problems, [], file);
    await page.close();
    return seen;
  };
  const a = await look(hostile.file);
  const b = await look(plain.file);
  assert.notEqual(a.title, 'x');
  assert.deepEqual(a.scripts, b.scripts);
  assert.ok(a.ref.endsWith("caps/</SCRIPT><script>document.title='x'</script><!--.wav"), a.ref);
});
