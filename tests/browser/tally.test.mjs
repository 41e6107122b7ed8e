// corvtally's summary page over real corvane pages (tests/e2e/tally_pages.py,
// written into tally/ beside fixture.html by browser.write_tally_pages):
// both themes load clean, every link opens its report whatever its name (a
// backslash in it, the summary written through a link to a folder), a table
// of 101 reports is paged, cells wrap in a narrow window, and a summary of
// 20,000 entries is usable for little more work than one of 101.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, openTab, FIXTURE_DIR } from './harness.mjs';

let env;
let expected;
before(async () => {
  env = await start();
  expected = JSON.parse(readFileSync(join(FIXTURE_DIR, 'tally', 'summary.json'), 'utf8'));
});
after(async () => {
  await env?.close();
});

for (const scheme of ['light', 'dark']) {
  test(`the summary in the ${scheme} theme`, async () => {
    const page = await openTab(env.context, { colorScheme: scheme });
    await page.goto(`${env.base}/tally/${expected.summary}`);
    const look = await page.evaluate(() => ({
      overflow: document.documentElement.scrollWidth > document.documentElement.clientWidth,
      background: getComputedStyle(document.body).backgroundColor,
      verdict: document.querySelector('.kpi.verdict .v').textContent,
      tables: [...document.querySelectorAll('.compare-table-title')].map((p) => p.textContent),
    }));
    assert.equal(look.overflow, false, 'the page does not scroll sideways');
    assert.equal(look.background, scheme === 'dark' ? 'rgb(14, 19, 24)' : 'rgb(238, 241, 244)');
    assert.equal(look.verdict, 'FAIL');
    assert.deepEqual(look.tables, ['Errored', 'Failed', 'Passed']);
    const dir = process.env.CORVANE_SCREENSHOT_DIR;
    if (dir) await page.screenshot({ path: join(dir, `tally-${scheme}.png`), fullPage: true });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

test('every link opens its report', async () => {
  const page = await openTab(env.context);
  await page.goto(`${env.base}/tally/${expected.summary}`);
  const links = await page.evaluate(() =>
    [...document.querySelectorAll('#results a')].map((a) => ({ href: a.href, text: a.textContent })),
  );
  assert.equal(links.length, Object.keys(expected.reports).length);
  const opened = [];
  for (const link of links) {
    assert.ok(link.href.startsWith(env.base + '/tally/runs/'), link.href);
    const report = await openTab(env.context);
    const response = await report.goto(link.href);
    assert.equal(response.status(), 200, link.href);
    assert.match(await report.title(), /Corvane Report$/);
    const verdict = await report.evaluate(() => document.querySelector('.kpi.verdict .v').textContent);
    const rel = decodeURIComponent(new URL(link.href).pathname).slice('/tally/runs/'.length);
    assert.equal(verdict, expected.reports[rel], rel);
    opened.push(rel);
    await report.close();
  }
  assert.deepEqual(opened.sort(), Object.keys(expected.reports).sort());
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('101 passed reports are paged by 100', async () => {
  const page = await openTab(env.context);
  await page.goto(`${env.base}/tally/${expected.many}`);
  const state = () =>
    page.evaluate(() => {
      const rows = [...document.querySelectorAll('table[data-page-size] tbody tr')];
      return {
        shown: rows.filter((r) => !r.hidden).map((r) => Number(r.cells[0].textContent)),
        status: document.querySelector('.dt-pager-status').textContent,
      };
    });
  let s = await state();
  assert.equal(s.status, 'Page 1 of 2');
  assert.equal(s.shown.length, 100);
  await page.click('[data-dt-next]');
  s = await state();
  assert.deepEqual(s, { shown: [101], status: 'Page 2 of 2' });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a summary written through a link to a folder links to its reports', async () => {
  // latest -> run-123: the browser opens latest/summary.html and resolves
  // the links from there; the report's own name holds a backslash.
  const page = await openTab(env.context);
  await page.goto(`${env.base}/tally/${expected.linked}`);
  const hrefs = await page.evaluate(() => [...document.querySelectorAll('#results a')].map((a) => a.href));
  assert.equal(hrefs.length, 1);
  assert.equal(decodeURIComponent(new URL(hrefs[0]).pathname), '/tally/slash/a\\b.html');
  const report = await openTab(env.context);
  const response = await report.goto(hrefs[0]);
  assert.equal(response.status(), 200, hrefs[0]);
  assert.match(await report.title(), /Corvane Report$/);
  await report.close();
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('in a narrow window the cells wrap inside their card', async () => {
  const page = await openTab(env.context, { viewport: { width: 420, height: 800 } });
  await page.goto(`${env.base}/tally/${expected.summary}`);
  const look = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    tables: [...document.querySelectorAll('.overflow-x')].map((w) => w.scrollWidth > w.clientWidth + 1),
  }));
  assert.equal(look.page, false, 'the page does not scroll sideways');
  assert.deepEqual(look.tables, look.tables.map(() => false), 'no table needs sideways scrolling');
  await page.close();
});

// The processor time of the page's main thread (thread ticks, which the load
// of the machine does not change) from opening a summary to the second page
// of its last paged table; with the pager statuses before and after the
// click, the rows then shown and the scripts of the page.
async function madeUsable(name) {
  const page = await openTab(env.context);
  const cdp = await env.context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const threadTime = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  const status = () =>
    page.evaluate(() => [...document.querySelectorAll('.dt-pager-status')].map((s) => s.textContent));
  const started = await threadTime();
  await page.goto(`${env.base}/tally/${name}`, { waitUntil: 'load' });
  const before = await status();
  await page.locator('[data-dt-next]').last().click();
  const after = await status();
  const { shown, scripts } = await page.evaluate(() => {
    const tables = document.querySelectorAll('table[data-page-size]');
    const rows = [...tables[tables.length - 1].querySelectorAll('tbody tr')];
    return { shown: rows.filter((r) => !r.hidden).length, scripts: document.scripts.length };
  });
  const seconds = (await threadTime()) - started;
  assert.deepEqual(page.problems, []);
  await page.close();
  return { seconds, before, after, shown, scripts };
}

// 200 times the entries of a paged summary of 101 reports cost the browser
// some 3 to 7 times its work; a script per row, or a pager whose work per row
// grows with the rows, costs 10 to 40 times. Timed alternately, the best of
// three pairs, so that a pair meets the same load; a script per row is also
// counted.
test('a summary of 20,000 entries is usable for at most ten times the work of one of 101', async () => {
  let best = Infinity;
  let costs = '';
  for (let pair = 0; pair < 3 && best >= 10; ++pair) {
    const small = await madeUsable(expected.many);
    assert.deepEqual([small.before, small.after, small.shown], [['Page 1 of 2'], ['Page 2 of 2'], 1]);
    const big = await madeUsable(expected.big);
    assert.deepEqual(
      [big.before, big.after, big.shown],
      [['Page 1 of 100', 'Page 1 of 100'], ['Page 1 of 100', 'Page 2 of 100'], 100],
    );
    assert.equal(big.scripts, small.scripts, 'scripts of the page');
    best = Math.min(best, big.seconds / small.seconds);
    costs += ` ${small.seconds.toFixed(3)} s / ${big.seconds.toFixed(3)} s;`;
  }
  assert.ok(best < 10, `20,000 entries cost ${best.toFixed(1)} times the work of 101 at best (${costs.trim()})`);
});
