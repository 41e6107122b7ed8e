// The Spectral Fidelity card on spectral_card.html (written by
// spectral_card_fixture): the snapshot tabs switch their own widget's panels
// (hidden, aria-selected, class active), every chart of the card is redrawn
// and zooms, including one in a panel that was hidden at load, and the card
// is photographed in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { start, openTab } from './harness.mjs';

let env;
before(async () => {
  env = await start();
});
after(async () => {
  await env?.close();
});

async function fresh(colorScheme = 'light') {
  const page = await openTab(env.context, { colorScheme });
  await page.goto(`${env.base}/spectral_card.html`);
  return page;
}

// Per widget: which tabs are active / selected and which panels show.
function widgetState(page, id) {
  return page.evaluate((widgetId) => {
    const w = document.getElementById(widgetId);
    return {
      active: [...w.querySelectorAll('.snap-tab')].map((t) => t.classList.contains('active')),
      selected: [...w.querySelectorAll('.snap-tab')].map((t) => t.getAttribute('aria-selected')),
      hidden: [...w.querySelectorAll('.snap-panel')].map((p) => p.hidden),
      shown: [...w.querySelectorAll('.snap-panel')].map((p) => getComputedStyle(p).display !== 'none'),
    };
  }, id);
}

const only = (i, n, yes, no) => Array.from({ length: n }, (_, k) => (k === i ? yes : no));
function expectActive(state, i, what) {
  assert.deepEqual(state, {
    active: only(i, 5, true, false),
    selected: only(i, 5, 'true', 'false'),
    hidden: only(i, 5, false, true),
    shown: only(i, 5, true, false),
  }, what);
}

test('snapshot tabs switch the panels of their own widget only', async () => {
  const page = await fresh();
  expectActive(await widgetState(page, 'cv-snap-widget-ch0'), 2, 'left: the failed snapshot first');
  expectActive(await widgetState(page, 'cv-snap-widget-ch1'), 0, 'right: nothing failed, the first');

  await page.click('#cv-snap-widget-ch0 .snap-tab[data-snap-idx="4"]');
  expectActive(await widgetState(page, 'cv-snap-widget-ch0'), 4, 'left after a click on tab 5');
  expectActive(await widgetState(page, 'cv-snap-widget-ch1'), 0, 'right untouched');

  await page.click('#cv-snap-widget-ch1 .snap-tab[data-snap-idx="1"]');
  expectActive(await widgetState(page, 'cv-snap-widget-ch1'), 1, 'right after a click on tab 2');
  expectActive(await widgetState(page, 'cv-snap-widget-ch0'), 4, 'left untouched');

  // A click on the dot or the label inside a tab counts as a click on the tab.
  await page.click('#cv-snap-widget-ch0 .snap-tab[data-snap-idx="2"] .snap-tab-db');
  expectActive(await widgetState(page, 'cv-snap-widget-ch0'), 2, 'left after a click on the dB figure');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('every chart of the card is redrawn and zooms, also after its panel is shown', async () => {
  const page = await fresh();
  const frames = await page.evaluate(() => [...document.querySelectorAll('.zoom-frame')].map((f) => f.id));
  assert.equal(frames.length, 12, `ten snapshot charts and two scan charts: ${frames}`);

  for (const id of frames) {
    const snap = /^cv-spectral-frame-snap(\d+)(-ch\d)$/.exec(id);
    if (snap) await page.click(`#cv-snap-widget${snap[2]} .snap-tab[data-snap-idx="${snap[1]}"]`);
    const frame = page.locator(`#${id}`);
    await frame.scrollIntoViewIfNeeded();
    const trace = () => page.evaluate((f) => {
      const p = document.querySelector(`#${f} svg [data-trace="ref"]`);
      return p ? p.getAttribute('points') || p.getAttribute('d') : null;
    }, id);
    const before = await trace();
    assert.ok(before, `${id}: redrawn with a reference trace`);
    const box = await frame.boundingBox();
    assert.ok(box && box.width > 300 && box.height > 100, `${id}: visible (${JSON.stringify(box)})`);
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.mouse.wheel(0, -400);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.notEqual(await trace(), before, `${id}: the wheel zoomed`);
    await page.click(`.zoom-reset[data-zoom-target="${id}"]`);
    assert.equal(await trace(), before, `${id}: Reset restores the full range`);
  }
  // The failed snapshot and the failed scan channel carry their fail markers.
  const markers = await page.evaluate(() => [...document.querySelectorAll('script[type="application/json"]')]
    .filter((s) => JSON.parse(s.textContent).failMarker !== null).map((s) => s.id));
  assert.deepEqual(markers, ['cv-spectral-data-snap2-ch0', 'cv-spectral-data-ch0']);
  assert.deepEqual(page.problems, []);
  await page.close();
});

for (const scheme of ['light', 'dark']) {
  test(`the card in the ${scheme} theme`, async () => {
    const page = await fresh(scheme);
    const overflow = await page.evaluate(
      () => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    assert.equal(overflow, false, 'the page does not scroll sideways');
    const dir = process.env.CORVANE_SCREENSHOT_DIR;
    if (dir) await page.screenshot({ path: join(dir, `spectral-card-${scheme}.png`), fullPage: true });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}
