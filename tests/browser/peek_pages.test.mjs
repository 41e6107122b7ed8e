// corvpeek's pages: the runs of tests/e2e/peek_pages.py, written by the
// corvpeek program into peek/ beside fixture.html (browser.write_peek_pages).
// Each loads with no page or console error in both themes, every chart is
// redrawn from its data block with its peak markers, and the charts zoom
// and reset. Full-page screenshots land in CORVANE_SCREENSHOT_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, openTab, FIXTURE_DIR } from './harness.mjs';

let env;
let pages = [];
before(async () => {
  pages = JSON.parse(readFileSync(join(FIXTURE_DIR, 'peek', 'pages.json'), 'utf8'));
  env = await start();
});
after(async () => {
  await env?.close();
});

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

// Per chart frame: whether the redraw put the trace in, the peak dots drawn
// and the rows of the card's peak table.
function charts(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.zoom-frame')].map((f) => ({
      id: f.id,
      redrawn: !!f.querySelector('svg [data-trace="ref"]'),
      dots: f.querySelectorAll('svg circle').length,
      rows: f.closest('section.card').querySelectorAll('table.dt tbody tr').length,
    })),
  );
}

function axisLabels(page, id) {
  return page.evaluate((frameId) => [...document.querySelectorAll(`#${frameId} svg text`)].map((t) => t.textContent).join('|'), id);
}

test('every page loads without an error, in both themes, with every chart redrawn', async () => {
  assert.ok(pages.length >= 4, `only ${pages.length} pages`);
  for (const { file, cards } of pages) {
    for (const colorScheme of ['light', 'dark']) {
      const page = await openTab(env.context, { colorScheme });
      await page.goto(`${env.base}/peek/${file}`);
      await settle(page);
      const look = await charts(page);
      assert.deepEqual(page.problems, [], `${file} (${colorScheme})`);
      assert.equal(look.length, cards, `${file}: charts`);
      for (const c of look) {
        assert.ok(c.redrawn, `${file}: ${c.id} not redrawn`);
        assert.equal(c.dots, c.rows, `${file}: ${c.id} shows ${c.dots} peak dots for ${c.rows} table rows`);
      }
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
      assert.equal(overflow, false, `${file}: the page scrolls sideways`);
      const dir = process.env.CORVANE_SCREENSHOT_DIR;
      if (dir) await page.screenshot({ path: join(dir, `peek-${file.replace('.html', '')}-${colorScheme}.png`), fullPage: true });
      await page.close();
    }
  }
});

test('a chart zooms about the cursor, pans, and resets', async () => {
  const page = await openTab(env.context);
  await page.goto(`${env.base}/peek/stereo-tones.html`);
  const id = 'cp-spectral-frame-0';
  await page.locator(`#${id}`).scrollIntoViewIfNeeded();
  const box = await page.evaluate((frameId) => {
    const r = document.getElementById(frameId).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, id);
  const full = await axisLabels(page, id);
  const dotX = () => page.evaluate((frameId) => [...document.querySelectorAll(`#${frameId} svg circle`)].map((c) => Number(c.getAttribute('cx'))), id);
  const [before] = await dotX();
  assert.ok(before > 58 && before < 990, `peak dot at ${before}`);

  // Zoom in at the peak: the axis changes and the peak stays under the cursor.
  await page.mouse.move(box.left + (before / 1000) * box.width, box.top + box.height / 2);
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -300);
  await settle(page);
  const zoomed = await axisLabels(page, id);
  assert.notEqual(zoomed, full, 'the axis did not change');
  const [after] = await dotX();
  assert.ok(Math.abs(after - before) < 6, `the peak moved from ${before} to ${after}`);

  // Pan: the peak moves with the pointer.
  await page.mouse.down();
  await page.mouse.move(box.left + (before / 1000) * box.width + 100, box.top + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await settle(page);
  const [panned] = await dotX();
  assert.ok(panned > after + 50, `the peak did not follow the drag (${after} -> ${panned})`);

  await page.click(`button.zoom-reset[data-zoom-target="${id}"]`);
  await settle(page);
  assert.equal(await axisLabels(page, id), full, 'reset did not restore the full range');
  assert.deepEqual(page.problems, []);
  await page.close();
});
