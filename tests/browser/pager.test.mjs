// The table pager script on the fixture page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, openTab } from './harness.mjs';

let env;
let page;

before(async () => {
  env = await start();
  page = await openTab(env.context);
  await page.goto(`${env.base}/fixture.html`);
});
after(async () => {
  await env?.close();
});

// What a reader sees of one paged table.
function pager(id) {
  return page.evaluate((tableId) => {
    const table = document.getElementById(tableId);
    const rows = [...table.querySelectorAll('tbody tr')];
    const block = table.closest('.overflow-x').nextElementSibling;
    const has = block && block.classList.contains('dt-pager');
    return {
      visible: rows.filter((r) => !r.hidden && r.offsetParent !== null).map((r) => Number(r.cells[0].textContent)),
      status: has ? block.querySelector('.dt-pager-status').textContent : null,
      prevDisabled: has ? block.querySelector('[data-dt-prev]').disabled : null,
      nextDisabled: has ? block.querySelector('[data-dt-next]').disabled : null,
    };
  }, id);
}

const next = (id) => page.click(`.overflow-x:has(#${id}) + .dt-pager [data-dt-next]`);
const prev = (id) => page.click(`.overflow-x:has(#${id}) + .dt-pager [data-dt-prev]`);

test('a table without rows shows page 1 of 1 with both buttons disabled', async () => {
  const p = await pager('pager-empty');
  assert.deepEqual(p, { visible: [], status: 'Page 1 of 1', prevDisabled: true, nextDisabled: true });
});

test('101 rows by 100 give two pages, the second holding one row', async () => {
  let p = await pager('pager-101');
  assert.equal(p.status, 'Page 1 of 2');
  assert.equal(p.visible.length, 100);
  assert.equal(p.visible[0], 1);
  assert.equal(p.visible[99], 100);
  assert.equal(p.prevDisabled, true);
  assert.equal(p.nextDisabled, false);

  await next('pager-101');
  p = await pager('pager-101');
  assert.deepEqual(p, { visible: [101], status: 'Page 2 of 2', prevDisabled: false, nextDisabled: true });

  await prev('pager-101');
  p = await pager('pager-101');
  assert.equal(p.status, 'Page 1 of 2');
  assert.equal(p.visible.length, 100);
  assert.equal(p.prevDisabled, true);
});

test('a page size that is no number pages by 100', async () => {
  const p = await pager('pager-abc');
  assert.equal(p.status, 'Page 1 of 2');
  assert.equal(p.visible.length, 100);
});

test('a table without a pager after it is left alone', async () => {
  const p = await pager('pager-none');
  assert.deepEqual(p.visible, [1, 2, 3, 4, 5]);
  assert.equal(p.status, null);
  assert.deepEqual(page.problems, []);
});
