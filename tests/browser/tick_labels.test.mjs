// The time and frequency tick labels of every chart on the real plot and
// analyze pages (tests/e2e/plot_pages.py, tests/e2e/analyze_pages.py) stay
// inside the chart's box once the zoom script has drawn it: the label of a
// tick at the right end of the axis is not cut by the edge of the drawing,
// in the full view of every page nor zoomed in at the right end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, openTab, FIXTURE_DIR } from './harness.mjs';

let env;
let pages = [];
before(async () => {
  for (const set of ['plot', 'analyze']) {
    const listed = JSON.parse(readFileSync(join(FIXTURE_DIR, set, 'pages.json'), 'utf8'));
    // Zoomed on the first page of each set: one is enough to move the ticks.
    pages.push(...listed.map((p, i) => ({ file: `${set}/${p.file}`, zoom: i === 0 })));
  }
  env = await start();
});
after(async () => {
  await env?.close();
});

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

// Per chart in view: its id, the tick labels (text on the line under the
// plot box) and how far the rightmost and leftmost reach past the svg's box
// (client pixels; 0 when inside).
const overhangs = (page) =>
  page.evaluate(() => {
    const out = [];
    for (const frame of document.querySelectorAll('.zoom-frame')) {
      const svg = frame.querySelector('svg');
      const data = frame.querySelector('script[type="application/json"]');
      if (!svg || !data) continue;
      const box = svg.getBoundingClientRect();
      if (box.width === 0) continue; // not shown (a hidden tab)
      const y = (JSON.parse(data.textContent).chartBottom + 14).toFixed(2);
      const ticks = [...svg.querySelectorAll('text')].filter((t) => t.getAttribute('y') === y);
      if (ticks.length === 0) continue;
      const rects = ticks.map((t) => t.getBoundingClientRect());
      const right = Math.max(...rects.map((r) => r.right));
      const left = Math.min(...rects.map((r) => r.left));
      out.push({
        id: frame.id,
        labels: ticks.map((t) => t.textContent),
        right: Math.max(0, right - box.right),
        left: Math.max(0, box.left - left),
      });
    }
    return out;
  });

function check(charts, where) {
  for (const c of charts) {
    assert.ok(c.right <= 0.5 && c.left <= 0.5, `${where} ${c.id}: tick labels ${c.labels.join(' ')} reach ` +
      `${c.left.toFixed(1)} px left and ${c.right.toFixed(1)} px right of the chart`);
  }
}

test('the end tick labels lie inside every chart, full view and zoomed at the right end', async () => {
  let checked = 0;
  for (const { file, zoom } of pages) {
    const page = await openTab(env.context);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${env.base}/${file}`);
    await settle(page);
    const charts = await overhangs(page);
    check(charts, file);
    checked += charts.length;
    // Zoomed in about the right end of the first waveform and spectrum
    // chart, where the last tick moves with every step.
    for (const kind of zoom ? ['waveform', 'spectral'] : []) {
      const frame = page.locator(`.zoom-frame[data-zoom-kind="${kind}"]`).first();
      if ((await frame.count()) === 0 || !(await frame.isVisible())) continue;
      await frame.scrollIntoViewIfNeeded();
      const box = await frame.boundingBox();
      await page.mouse.move(box.x + box.width * 0.97, box.y + box.height / 2);
      for (let step = 0; step < 6; step++) {
        await page.mouse.wheel(0, -120);
        await settle(page);
        check(await overhangs(page), `${file} (${kind} zoomed ${step + 1}x)`);
      }
    }
    assert.deepEqual(page.problems, [], file);
    await page.close();
  }
  assert.ok(checked >= 20, `only ${checked} charts checked`);
});
