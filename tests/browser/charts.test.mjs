// Real charts on a page: the spectral snapshot and envelope charts that the
// chart code drew (charts.html, written by write_chart_page), redrawn by the
// zoom script from their data blocks, zoomed, panned and reset, and
// photographed in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { start, openTab } from './harness.mjs';

const FRAMES = {
  'cv-spectral-frame-ch0': { kind: 'spectral', dut: 1 },
  'cv-spectral-linear-frame-ch1': { kind: 'spectral', dut: 0 },
  'cv-envelope-frame-ch0': { kind: 'waveform', dut: 1 },
  'cv-energy-frame-ch0': { kind: 'waveform', dut: 1 },
  'cv-detail-frame-ch0': { kind: 'waveform', dut: 1 },
  'cv-spectral-frame-wild': { kind: 'spectral', dut: 1 },
  'cv-envelope-frame-wild': { kind: 'waveform', dut: 1 },
};

let env;
before(async () => {
  env = await start();
});
after(async () => {
  await env?.close();
});

async function fresh(colorScheme = 'light') {
  const page = await openTab(env.context, { colorScheme });
  await page.goto(`${env.base}/charts.html`);
  return page;
}

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

async function frameBox(page, id) {
  await page.locator(`#${id}`).scrollIntoViewIfNeeded();
  return page.evaluate((frameId) => {
    const r = document.getElementById(frameId).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, id);
}

// Labels along the bottom axis of a chart as drawn now.
const axisLabels = (page, id) => page.evaluate((frameId) => {
  const svg = document.querySelector(`#${frameId} svg`);
  const bottom = svg.viewBox.baseVal.height === 320 ? '290.00' : '170.00';
  return [...svg.querySelectorAll('text')].filter((t) => t.getAttribute('y') === bottom).map((t) => t.textContent);
}, id);

test('every chart is valid as written and is redrawn from its data block', async () => {
  const page = await fresh();
  const look = await page.evaluate(async (frames) => {
    const source = new DOMParser().parseFromString(await (await fetch(location.href)).text(), 'text/html');
    const numbers = (s) => [...s.matchAll(/-?\d+(?:\.\d+)?/g)].map((m) => Number(m[0]));
    const out = {};
    for (const id of Object.keys(frames)) {
      const written = source.getElementById(id);
      const svgText = written.querySelector('svg').outerHTML;
      const xml = new DOMParser().parseFromString(svgText, 'image/svg+xml');
      const data = JSON.parse(written.querySelector('script[type="application/json"]').textContent);
      const svg = document.querySelector(`#${id} svg`);
      // The static trace and the redrawn one agree point for point at full range.
      const shape = (el) => el ? numbers(el.getAttribute(el.tagName === 'polyline' ? 'points' : 'd')) : [];
      const stat = shape(written.querySelector('svg polyline, svg path[data-trace="ref"]'));
      const drawn = shape(svg.querySelector('[data-trace="ref"]'));
      let worst = stat.length === drawn.length ? 0 : Infinity;
      for (let i = 0; i < Math.min(stat.length, drawn.length); i++) worst = Math.max(worst, Math.abs(stat[i] - drawn[i]));
      out[id] = {
        xml: xml.getElementsByTagName('parsererror').length === 0 && xml.documentElement.tagName === 'svg',
        redrawn: svg.outerHTML !== svgText,
        ref: svg.querySelectorAll('[data-trace="ref"]').length,
        dut: svg.querySelectorAll('[data-trace="dut"]').length,
        dataKind: 'binHz' in data ? 'spectral' : 'waveform',
        points: stat.length > 0,
        worst,
      };
    }
    return out;
  }, FRAMES);
  for (const [id, want] of Object.entries(FRAMES)) {
    const got = look[id];
    assert.equal(got.xml, true, `${id}: the written SVG parses as XML`);
    assert.equal(got.redrawn, true, `${id}: redrawn`);
    assert.equal(got.ref, 1, `${id}: one reference trace`);
    assert.equal(got.dut, want.dut, `${id}: DUT traces`);
    assert.equal(got.dataKind, want.kind, `${id}: data block kind`);
    if (!id.endsWith('-wild')) {
      assert.equal(got.points, true, `${id}: the static trace has points`);
      assert.ok(got.worst <= 0.011, `${id}: static and redrawn traces differ by ${got.worst}`);
    }
  }
  // The log spectrum keeps its peaks and fail marker through the redraw.
  const marks = await page.evaluate(() => {
    const svg = document.querySelector('#cv-spectral-frame-ch0 svg');
    return {
      circles: svg.querySelectorAll('circle').length,
      fail: [...svg.querySelectorAll('text')].some((t) => t.textContent === 'Fail +24.4dB'),
      markers: [...document.querySelectorAll('#cv-envelope-frame-ch0 svg text')].map((t) => t.textContent)
        .filter((t) => t === 'Spectral' || t === 'Level Fidelity'),
    };
  });
  assert.deepEqual(marks, { circles: 4, fail: true, markers: ['Spectral', 'Level Fidelity'] });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('both kinds zoom with the wheel, pan with a drag and reset with a double click', async () => {
  const page = await fresh();
  for (const id of ['cv-spectral-frame-ch0', 'cv-spectral-linear-frame-ch1', 'cv-envelope-frame-ch0', 'cv-energy-frame-ch0',
    'cv-detail-frame-ch0', 'cv-spectral-frame-wild', 'cv-envelope-frame-wild']) {
    const box = await frameBox(page, id);
    const full = await axisLabels(page, id);
    assert.ok(full.length >= 3, `${id}: axis labels at full range: ${full}`);
    const y = box.top + box.height / 2;
    await page.mouse.move(box.left + box.width * 0.4, y);
    await page.mouse.wheel(0, -600);
    await settle(page);
    const zoomed = await axisLabels(page, id);
    assert.notDeepEqual(zoomed, full, `${id}: the wheel zoomed in`);

    await page.mouse.move(box.left + box.width * 0.5, y);
    await page.mouse.down();
    await page.mouse.move(box.left + box.width * 0.3, y, { steps: 6 });
    await page.mouse.up();
    await settle(page);
    assert.notDeepEqual(await axisLabels(page, id), zoomed, `${id}: the drag panned`);

    await page.dblclick(`#${id}`, { position: { x: box.width / 2, y: box.height / 2 } });
    await settle(page);
    assert.deepEqual(await axisLabels(page, id), full, `${id}: a double click restored the full range`);
  }
  // The detail chart's redraw counts its time from the chart's first frame.
  assert.deepEqual((await axisLabels(page, 'cv-detail-frame-ch0'))[0], '0s');
  assert.deepEqual(page.problems, []);
  await page.close();
});

for (const scheme of ['light', 'dark']) {
  test(`the chart page in the ${scheme} theme`, async () => {
    const page = await fresh(scheme);
    const look = await page.evaluate(() => {
      const overflow = document.documentElement.scrollWidth > document.documentElement.clientWidth;
      const outside = [];
      for (const svg of document.querySelectorAll('.zoom-frame svg')) {
        const vb = svg.viewBox.baseVal;
        const s = svg.getCTM();
        for (const t of svg.querySelectorAll('text')) {
          const b = t.getBBox();
          const m = t.getCTM();
          if (!m || !s) continue;
          for (const [x, y] of [[b.x, b.y], [b.x + b.width, b.y + b.height]]) {
            const p = new DOMPoint(x, y).matrixTransform(s.inverse().multiply(m));
            if (p.x < -1 || p.y < -1 || p.x > vb.width + 1 || p.y > vb.height + 1) outside.push(`${svg.id}: "${t.textContent}"`);
          }
        }
      }
      // The traces take the theme's colours.
      const ref = getComputedStyle(document.querySelector('#cv-spectral-frame-ch0 svg [data-trace="ref"]')).stroke;
      const dut = getComputedStyle(document.querySelector('#cv-envelope-frame-ch0 svg [data-trace="dut"]')).fill;
      const bg = getComputedStyle(document.body).backgroundColor;
      return { overflow, outside: [...new Set(outside)], ref, dut, bg };
    });
    assert.equal(look.overflow, false, 'the page does not scroll sideways');
    // Labels of the hostile charts may sit anywhere their clamped values put them.
    assert.deepEqual(look.outside.filter((s) => !s.includes('-wild')), [], 'chart labels stay inside their charts');
    assert.equal(look.ref, 'rgb(255, 127, 14)');
    assert.equal(look.dut, 'rgb(31, 119, 180)');
    assert.equal(look.bg, scheme === 'dark' ? 'rgb(14, 19, 24)' : 'rgb(238, 241, 244)');
    const dir = process.env.CORVANE_SCREENSHOT_DIR;
    if (dir) await page.screenshot({ path: join(dir, `charts-${scheme}.png`), fullPage: true });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}
