// Full-page screenshots of the fixture in both themes, for a person to look
// at (written to CORVANE_SCREENSHOT_DIR), with the few things a reader would
// notice first checked by the test itself.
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

for (const scheme of ['light', 'dark']) {
  test(`the fixture page in the ${scheme} theme`, async () => {
    const page = await openTab(env.context, { colorScheme: scheme });
    await page.goto(`${env.base}/fixture.html`);
    const look = await page.evaluate(() => {
      const overflow = document.documentElement.scrollWidth > document.documentElement.clientWidth;
      // Text of the redrawn charts must not run outside their view boxes.
      const outside = [];
      for (const svg of document.querySelectorAll('.zoom-frame svg')) {
        const vb = svg.viewBox.baseVal;
        for (const t of svg.querySelectorAll('text')) {
          const b = t.getBBox();
          const m = t.getCTM();
          const s = svg.getCTM();
          if (!m || !s) continue;
          // Corners of the text box in view-box units.
          const pts = [[b.x, b.y], [b.x + b.width, b.y + b.height]].map(([x, y]) => {
            const p = new DOMPoint(x, y).matrixTransform(s.inverse().multiply(m));
            return [p.x, p.y];
          });
          for (const [x, y] of pts) {
            if (x < -1 || y < -1 || x > vb.width + 1 || y > vb.height + 1) outside.push(`${svg.id}: "${t.textContent}"`);
          }
        }
      }
      return { overflow, outside: [...new Set(outside)] };
    });
    assert.equal(look.overflow, false, 'the page does not scroll sideways');
    assert.deepEqual(look.outside, [], 'chart labels stay inside their charts');
    const dir = process.env.CORVANE_SCREENSHOT_DIR;
    if (dir) await page.screenshot({ path: join(dir, `fixture-${scheme}.png`), fullPage: true });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}
