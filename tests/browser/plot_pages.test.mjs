// Real plot pages: the runs of tests/e2e/plot_pages.py (mono and stereo at
// 22.05 to 192 kHz in every sample format), written by `corvane plot` into
// plot/ beside fixture.html (browser.write_plot_pages). Each loads with no
// page error and no console error in both themes, every chart is redrawn
// from its data block, zooms and resets; screenshots of a stereo page in both
// themes go to CORVANE_SCREENSHOT_DIR for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, openTab, FIXTURE_DIR } from './harness.mjs';

let env;
let pages = [];
before(async () => {
  pages = JSON.parse(readFileSync(join(FIXTURE_DIR, 'plot', 'pages.json'), 'utf8'));
  env = await start();
});
after(async () => {
  await env?.close();
});

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

// Per zoom frame: its id and whether the redrawn svg holds the signal's trace.
const frames = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.zoom-frame')].map((f) => ({
      id: f.id,
      drawn: f.querySelector('svg [data-trace="ref"]') !== null,
      svg: f.querySelector('svg').innerHTML,
    })),
  );

const svgOf = (page, id) => page.evaluate((frameId) => document.querySelector(`#${frameId} svg`).innerHTML, id);

test('the set holds mono and stereo pages', () => {
  assert.ok(pages.some((p) => p.channels === 1), 'no mono page');
  assert.ok(pages.some((p) => p.channels === 2), 'no stereo page');
});

test('every page loads without an error and every chart is redrawn, in both themes', async () => {
  for (const { file, channels } of pages) {
    for (const colorScheme of ['light', 'dark']) {
      const page = await openTab(env.context, { colorScheme });
      await page.goto(`${env.base}/plot/${file}`);
      await settle(page);
      const all = await frames(page);
      assert.equal(all.length, 4 * channels, `${file}: ${all.length} charts`);
      assert.deepEqual(all.filter((f) => !f.drawn).map((f) => f.id), [], `${file}: charts not redrawn`);
      const theme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
      assert.equal(theme, colorScheme, `${file}: palette`);
      assert.deepEqual(page.problems, [], `${file} (${colorScheme})`);
      await page.close();
    }
  }
});

test('every chart of a mono and a stereo page zooms and resets, in both themes', async () => {
  for (const channels of [1, 2]) {
    const { file } = pages.find((p) => p.channels === channels);
    for (const colorScheme of ['light', 'dark']) {
      const page = await openTab(env.context, { colorScheme });
      await page.goto(`${env.base}/plot/${file}`);
      await settle(page);
      for (const { id, svg } of await frames(page)) {
        await page.locator(`#${id}`).scrollIntoViewIfNeeded();
        const box = await page.evaluate((frameId) => {
          const r = document.getElementById(frameId).getBoundingClientRect();
          return { left: r.left, top: r.top, width: r.width, height: r.height };
        }, id);
        // Wheel up over the plot's left third: the view narrows.
        await page.mouse.move(box.left + box.width * 0.3, box.top + box.height / 2);
        await page.mouse.wheel(0, -400);
        await settle(page);
        assert.notEqual(await svgOf(page, id), svg, `${file} ${id}: the wheel did not zoom`);
        await page.click(`button.zoom-reset[data-zoom-target="${id}"]`);
        await settle(page);
        assert.equal(await svgOf(page, id), svg, `${file} ${id}: Reset zoom did not restore the full view`);
        // A drag pans a zoomed view; a double click resets it.
        await page.mouse.move(box.left + box.width * 0.5, box.top + box.height / 2);
        await page.mouse.wheel(0, -400);
        await page.mouse.down();
        await page.mouse.move(box.left + box.width * 0.3, box.top + box.height / 2, { steps: 4 });
        await page.mouse.up();
        await settle(page);
        assert.notEqual(await svgOf(page, id), svg, `${file} ${id}: nothing moved`);
        await page.dblclick(`#${id}`);
        await settle(page);
        assert.equal(await svgOf(page, id), svg, `${file} ${id}: the double click did not reset`);
      }
      assert.deepEqual(page.problems, [], `${file} (${colorScheme})`);
      await page.close();
    }
  }
});

test('the navigation leads to the four cards', async () => {
  const { file } = pages.find((p) => p.channels === 2);
  const page = await openTab(env.context);
  await page.goto(`${env.base}/plot/${file}`);
  const tabs = await page.evaluate(() => [...document.querySelectorAll('nav.nav-tabs a')].map((a) => a.getAttribute('href')));
  assert.deepEqual(tabs, ['#spectral', '#spectral-linear', '#overview', '#energy']);
  for (const href of tabs) {
    await page.click(`nav.nav-tabs a[href="${href}"]`);
    const top = await page.evaluate((h) => document.querySelector(h).getBoundingClientRect().top, href);
    assert.ok(Math.abs(top) < 40, `${href} not scrolled to (top ${top})`);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

// Labels of the redrawn charts that run outside their view boxes (by more
// than a unit), as "<svg id>: <text>"; edge: only (or, without, all but) the
// waveform time label on the plot's right edge.
function labelsOutside(page, { edge }) {
  return page.evaluate((onlyEdge) => {
    const outside = [];
    for (const svg of document.querySelectorAll('.zoom-frame svg')) {
      const vb = svg.viewBox.baseVal;
      for (const t of svg.querySelectorAll('text')) {
        const atEdge = svg.classList.contains('cv-envelope') && Number(t.getAttribute('x')) === 990 &&
          t.getAttribute('text-anchor') === 'middle';
        if (atEdge !== onlyEdge) continue;
        const b = t.getBBox();
        const m = t.getCTM();
        const s = svg.getCTM();
        if (!m || !s) continue;
        for (const [x, y] of [[b.x, b.y], [b.x + b.width, b.y + b.height]]) {
          const p = new DOMPoint(x, y).matrixTransform(s.inverse().multiply(m));
          if (p.x < -1 || p.y < -1 || p.x > vb.width + 1 || p.y > vb.height + 1) outside.push(`${svg.id}: "${t.textContent}"`);
        }
      }
    }
    return [...new Set(outside)];
  }, edge);
}

for (const scheme of ['light', 'dark']) {
  test(`a stereo plot page in the ${scheme} theme, for a person to look at`, async () => {
    const { file } = pages.find((p) => p.channels === 2);
    const page = await openTab(env.context, { colorScheme: scheme });
    await page.goto(`${env.base}/plot/${file}`);
    await settle(page);
    // Taken before the checks, so a failing page can be looked at too.
    const dir = process.env.CORVANE_SCREENSHOT_DIR;
    if (dir) await page.screenshot({ path: join(dir, `plot-stereo-${scheme}.png`), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    assert.equal(overflow, false, 'the page does not scroll sideways');
    assert.deepEqual(await labelsOutside(page, { edge: false }), [], 'chart labels stay inside their charts');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

// The zoom script centres a time tick's label on the plot's right edge when
// the file ends on a tick (0.4 s here, a whole minute in longer files), so a
// four-character label loses its last pixels. The script is shared with the
// analyze page; until it anchors that label at its end this stays a todo.
test('the time label on the right edge stays inside its chart', { todo: 'zoom script centres it on the edge' },
  async () => {
    const { file } = pages.find((p) => p.channels === 2);
    const page = await openTab(env.context);
    await page.goto(`${env.base}/plot/${file}`);
    await settle(page);
    const outside = await labelsOutside(page, { edge: true });
    await page.close();
    assert.deepEqual(outside, []);
  });
