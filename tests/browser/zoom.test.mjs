// The chart zoom and pan script on the fixture page. The waveform fixture
// carries event markers at 0.25, 0.5, 0.501 and 0.75 of its span (A, B, C,
// D) and the log spectrum peaks at 1 kHz and 3 kHz; where the redrawn chart
// puts them tells the view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, openTab } from './harness.mjs';

const LEFT = 58;
const RIGHT = 990;
const PLOT = RIGHT - LEFT;
const WAVE = 'cv-frame-wave';
const SPECTRUM = 'cv-frame-spectrum-log';
let env;

before(async () => {
  env = await start();
});
after(async () => {
  await env?.close();
});

async function fresh() {
  const page = await openTab(env.context);
  await page.goto(`${env.base}/fixture.html`);
  return page;
}

async function frameBox(page, id) {
  await page.locator(`#${id}`).scrollIntoViewIfNeeded();
  return page.evaluate((frameId) => {
    const r = document.getElementById(frameId).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, id);
}

// Client x of a chart x (view-box units) and back; the svg fills the frame's width.
const clientX = (box, x) => box.left + (x / 1000) * box.width;
const chartX = (box, cx) => ((cx - box.left) / box.width) * 1000;

// Waveform markers in view: label -> x of its line.
function markers(page, id = WAVE) {
  return page.evaluate((frameId) => {
    const out = {};
    for (const t of document.querySelectorAll(`#${frameId} svg text`)) {
      const l = t.previousElementSibling;
      if (/^[A-D]$/.test(t.textContent) && l && l.tagName === 'line') out[t.textContent] = Number(l.getAttribute('x1'));
    }
    return out;
  }, id);
}

// Spectrum peak dots in view: their x positions, in drawing order.
function peaks(page, id = SPECTRUM) {
  return page.evaluate((frameId) => [...document.querySelectorAll(`#${frameId} svg circle`)].map((c) => Number(c.getAttribute('cx'))), id);
}

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

// Wheels over chart x; returns the chart x at which the page saw the pointer.
async function wheelAt(page, box, x, deltaY, times = 1) {
  await page.evaluate(() => {
    window.lastWheelX = null;
    window.addEventListener('wheel', (ev) => { window.lastWheelX = ev.clientX; }, { capture: true, once: true });
  });
  await page.mouse.move(clientX(box, x), box.top + box.height / 2);
  for (let i = 0; i < times; i++) await page.mouse.wheel(0, deltaY);
  await settle(page);
  return chartX(box, await page.evaluate(() => window.lastWheelX));
}

async function drag(page, box, fromX, toX, { shift = false, check } = {}) {
  const y = box.top + box.height / 2;
  await page.mouse.move(fromX, y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(toX, y, { steps: 8 });
  if (check) await check();
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  await settle(page);
}

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

const FULL = { A: LEFT + 0.25 * PLOT, B: LEFT + 0.5 * PLOT, C: LEFT + 0.501 * PLOT, D: LEFT + 0.75 * PLOT };

function assertFullRange(m, what) {
  for (const k of Object.keys(FULL)) near(m[k], FULL[k], 0.011, `${what}: marker ${k}`);
}

test('charts with good data are redrawn; broken ones keep their static drawing', async () => {
  const page = await fresh();
  const look = await page.evaluate(async () => {
    const source = new DOMParser().parseFromString(await (await fetch(location.href)).text(), 'text/html');
    const out = {};
    for (const frame of document.querySelectorAll('.zoom-frame')) {
      const svg = frame.querySelector('svg');
      out[frame.id] = {
        static: svg.outerHTML === source.getElementById(frame.id).querySelector('svg').outerHTML,
        ref: svg.querySelectorAll('[data-trace="ref"]').length,
        dut: svg.querySelectorAll('[data-trace="dut"]').length,
      };
    }
    return out;
  });
  assert.deepEqual(look, {
    'cv-frame-spectrum-log': { static: false, ref: 1, dut: 1 },
    'cv-frame-spectrum-lin': { static: false, ref: 1, dut: 0 },
    'cv-frame-wave': { static: false, ref: 1, dut: 1 },
    'cv-frame-wave-db': { static: false, ref: 1, dut: 0 },
    'cv-frame-broken-json': { static: true, ref: 0, dut: 0 },
    'cv-frame-broken-shape': { static: true, ref: 0, dut: 0 },
    'cv-frame-no-data': { static: true, ref: 0, dut: 0 },
  });
  assertFullRange(await markers(page), 'on load');

  // Wheel, drags, double clicks, resets and toggles on static charts do no harm.
  for (const id of ['cv-frame-broken-json', 'cv-frame-broken-shape', 'cv-frame-no-data']) {
    const box = await frameBox(page, id);
    await wheelAt(page, box, 500, -300);
    await drag(page, box, clientX(box, 300), clientX(box, 600));
    await drag(page, box, clientX(box, 300), clientX(box, 600), { shift: true });
    await page.dblclick(`#${id}`);
    await page.click(`.zoom-reset[data-zoom-target="${id}"]`);
  }
  await page.click('.trace-toggle[data-target="cv-frame-broken-json"] [data-mode="ref"]');
  await page.click('.trace-toggle[data-target="cv-frame-missing"] [data-mode="ref"]');
  const still = await page.evaluate(() => ['cv-frame-broken-json', 'cv-frame-broken-shape', 'cv-frame-no-data']
    .map((id) => document.querySelector(`#${id} .static-mark`) !== null));
  assert.deepEqual(still, [true, true, true]);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the wheel zooms about the cursor on both kinds of chart, without scrolling the page', async () => {
  const page = await fresh();
  let box = await frameBox(page, WAVE);
  const scrollBefore = await page.evaluate(() => window.scrollY);
  const cursor = FULL.B - 60;
  const xc = await wheelAt(page, box, cursor, -300);
  const factor = Math.exp(0.0015 * -300);
  const m = await markers(page);
  for (const k of ['A', 'B', 'D']) near(m[k] - xc, (FULL[k] - xc) / factor, 0.05, `waveform marker ${k}`);
  assert.equal(await page.evaluate(() => window.scrollY), scrollBefore, 'the page did not scroll');

  // Scrolling down widens the view again.
  await wheelAt(page, box, cursor, 300);
  assertFullRange(await markers(page), 'zoomed back out');

  box = await frameBox(page, SPECTRUM);
  const [p1k, p3k] = await peaks(page);
  const xs = await wheelAt(page, box, p1k, -500);
  const f = Math.exp(0.0015 * -500);
  const [q1k, q3k] = await peaks(page);
  near(q1k - xs, (p1k - xs) / f, 0.05, '1 kHz peak');
  near(q3k - xs, (p3k - xs) / f, 0.05, '3 kHz peak');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('zooming in stops at 0.2 % of the span and zooming out at the full range', async () => {
  const page = await fresh();
  const box = await frameBox(page, WAVE);
  const between = (FULL.B + FULL.C) / 2;
  await wheelAt(page, box, between, -400, 25);
  let m = await markers(page);
  // B and C lie 0.001 apart: half of the smallest view.
  near(m.C - m.B, 0.5 * PLOT, 0.05, 'B to C at the smallest span');
  assert.equal(m.A, undefined, 'A is out of view');
  await wheelAt(page, box, between, -400);
  const again = await markers(page);
  near(again.C - again.B, m.C - m.B, 1e-9, 'one more step changes nothing');

  // Neighbouring time ticks never share a label, however close they are.
  const tickLabels = (id) => page.evaluate((frameId) => [...document.querySelectorAll(`#${frameId} svg text`)]
    .filter((t) => t.getAttribute('y') === '170.00').map((t) => t.textContent), id);
  const close = await tickLabels(WAVE);
  assert.ok(close.length >= 3, `ticks at the smallest span: ${close}`);
  assert.equal(new Set(close).size, close.length, `distinct labels: ${close}`);
  assert.match(close[0], /^1\.\d{3}s$/, 'seconds with the decimals the step needs');
  const dbBox = await frameBox(page, 'cv-frame-wave-db');
  await wheelAt(page, dbBox, FULL.B, -400, 25);
  const minutes = await tickLabels('cv-frame-wave-db');
  assert.equal(new Set(minutes).size, minutes.length, `distinct labels: ${minutes}`);
  assert.match(minutes[0], /^0:3[78]\.\d+$/, 'minutes and seconds with decimals');
  await page.click('.zoom-reset[data-zoom-target="cv-frame-wave-db"]');
  assert.deepEqual(await tickLabels('cv-frame-wave-db'), ['0:00', '0:20', '0:40', '1:00'], 'whole seconds at full range');

  await wheelAt(page, box, between, 400, 25);
  assertFullRange(await markers(page), 'zoomed all the way out');
  assert.deepEqual(await tickLabels(WAVE), ['0s', '1s', '2s', '3s']);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a drag pans without changing the span and never leaves the full range', async () => {
  const page = await fresh();
  const box = await frameBox(page, WAVE);
  await wheelAt(page, box, FULL.B, -300);
  const before = await markers(page);

  await drag(page, box, clientX(box, 400), clientX(box, 400) + 120);
  const after1 = await markers(page);
  const shift = (120 / box.width) * 1000;
  const seen = ['A', 'B', 'C', 'D'].filter((k) => k in before && k in after1);
  assert.ok(seen.length >= 2, 'markers in view before and after the pan');
  for (const k of seen) near(after1[k] - before[k], shift, 0.02, `pan of marker ${k}`);

  // Far to the right: the view stops at the start of the span, its width kept.
  await drag(page, box, clientX(box, 100), clientX(box, 950));
  const m = await markers(page);
  near(m.B - m.A, before.B - before.A, 0.011, 'span kept');
  near(m.A - LEFT, m.B - m.A, 0.011, 'view starts at 0');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a Shift drag zooms to the box; a narrow box does nothing', async () => {
  const page = await fresh();
  const box = await frameBox(page, WAVE);
  const from = clientX(box, FULL.A);
  const to = clientX(box, FULL.D);
  let seen;
  await drag(page, box, from, to, {
    shift: true,
    check: async () => {
      seen = await page.evaluate((id) => {
        const z = document.querySelector(`#${id} .zoom-box`);
        return { hidden: z.hidden, left: parseFloat(z.style.left), width: parseFloat(z.style.width) };
      }, WAVE);
    },
  });
  assert.equal(seen.hidden, false, 'the box shows while dragging');
  // Mouse events may land on whole pixels.
  near(seen.left, from - box.left, 1, 'box left');
  near(seen.width, to - from, 1, 'box width');
  assert.equal(await page.evaluate((id) => document.querySelector(`#${id} .zoom-box`).hidden, WAVE), true);
  const m = await markers(page);
  const pixel = (1000 / box.width) * 2; // one pixel at the press, doubled by the zoom
  near(m.A, LEFT, pixel, 'A at the left edge');
  near(m.B, (LEFT + RIGHT) / 2, pixel, 'B in the middle');
  near(m.B - m.A, PLOT / 2, pixel, 'A to B spans half the plot');
  if ('D' in m) near(m.D, RIGHT, pixel, 'D at the right edge');

  // Every visible run of columns is one closed band inside the plot: the
  // reference has one gap, the DUT ends early.
  const paths = await page.evaluate((id) => [...document.querySelectorAll(`#${id} svg path[data-trace]`)]
    .map((p) => ({ trace: p.dataset.trace, d: p.getAttribute('d') })), WAVE);
  for (const { trace, d } of paths) {
    const runs = d.split('M').slice(1);
    assert.equal(runs.length, trace === 'ref' ? 2 : 1, `${trace} runs`);
    for (const run of runs) assert.match(run.trim(), /Z$/, `${trace} run is closed`);
    for (const x of [...d.matchAll(/([0-9.]+),/g)].map((v) => Number(v[1]))) {
      assert.ok(x >= LEFT - 1e-9 && x <= RIGHT + 1e-9, `${trace} point ${x} inside the plot`);
    }
  }

  await drag(page, box, clientX(box, 500), clientX(box, 500) + 4, { shift: true });
  assert.deepEqual(await markers(page), m, 'a 4px box changes nothing');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the Reset button and a double click restore the full range', async () => {
  const page = await fresh();
  const box = await frameBox(page, WAVE);
  await wheelAt(page, box, 300, -600);
  assert.notDeepEqual(await markers(page), FULL);
  await page.click(`.zoom-reset[data-zoom-target="${WAVE}"]`);
  assertFullRange(await markers(page), 'after Reset');

  await wheelAt(page, box, 700, -600);
  await page.dblclick(`#${WAVE}`, { position: { x: box.width / 2, y: box.height / 2 } });
  assertFullRange(await markers(page), 'after a double click');

  const sbox = await frameBox(page, SPECTRUM);
  const full = await peaks(page);
  await wheelAt(page, sbox, full[0], -600);
  await page.click(`.zoom-reset[data-zoom-target="${SPECTRUM}"]`);
  assert.deepEqual(await peaks(page), full, 'spectrum after Reset');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the trace toggle hides and shows traces across zooms and resets', async () => {
  const page = await fresh();
  const box = await frameBox(page, WAVE);
  const state = () => page.evaluate((id) => {
    const shown = (t) => [...document.querySelectorAll(`#${id} svg [data-trace="${t}"]`)]
      .map((e) => getComputedStyle(e).display !== 'none');
    const buttons = [...document.querySelectorAll(`.trace-toggle[data-target="${id}"] button`)]
      .map((b) => `${b.dataset.mode}:${b.className}`);
    return { ref: shown('ref'), dut: shown('dut'), buttons };
  }, WAVE);
  const toggle = (mode) => page.click(`.trace-toggle[data-target="${WAVE}"] [data-mode="${mode}"]`);

  assert.deepEqual(await state(), { ref: [true], dut: [true], buttons: ['both:active', 'ref:', 'dut:'] });
  await toggle('ref');
  const refOnly = { ref: [true], dut: [false], buttons: ['both:', 'ref:active ref-active', 'dut:'] };
  assert.deepEqual(await state(), refOnly);
  await wheelAt(page, box, 500, -400);
  assert.deepEqual(await state(), refOnly, 'after a zoom');
  await drag(page, box, clientX(box, 500), clientX(box, 300));
  assert.deepEqual(await state(), refOnly, 'after a pan');
  await page.click(`.zoom-reset[data-zoom-target="${WAVE}"]`);
  assert.deepEqual(await state(), refOnly, 'after Reset');

  await toggle('dut');
  assert.deepEqual(await state(), { ref: [false], dut: [true], buttons: ['both:', 'ref:', 'dut:active dut-active'] });
  await toggle('both');
  assert.deepEqual(await state(), { ref: [true], dut: [true], buttons: ['both:active', 'ref:', 'dut:'] });

  // The spectrum's toggle drives its polylines the same way.
  await page.click(`.trace-toggle[data-target="${SPECTRUM}"] [data-mode="ref"]`);
  const sbox = await frameBox(page, SPECTRUM);
  await wheelAt(page, sbox, 500, -300);
  const dutShown = await page.evaluate((id) => getComputedStyle(document.querySelector(`#${id} svg [data-trace="dut"]`)).display, SPECTRUM);
  assert.equal(dutShown, 'none');
  assert.deepEqual(page.problems, []);
  await page.close();
});
