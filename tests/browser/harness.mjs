// Shared set-up of the browser tests: Debian's Chromium driven through
// playwright-core (which never downloads a browser), and a static file server
// on 127.0.0.1 for the fixture page that the project's own code wrote.
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, normalize, extname, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

export const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
export const FIXTURE_DIR = process.env.CORVANE_FIXTURE_DIR || '';

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (e) {
    throw new Error(`playwright-core is not installed: run "npm ci" in ${here} (tools/test.sh does)`);
  }
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// Serves the files of root on a free loopback port until close() is called.
export async function serve(root) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname));
    if (path === '/favicon.ico') {
      res.writeHead(204).end(); // the pages name no icon; keep the console clean
      return;
    }
    const file = join(root, path);
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// Starts headless Chromium with a profile folder of its own and serves the
// fixture folder. Returns { browser, base, close }.
export async function start() {
  if (!FIXTURE_DIR || !existsSync(join(FIXTURE_DIR, 'fixture.html'))) {
    throw new Error('CORVANE_FIXTURE_DIR must name a folder holding fixture.html (written by write_fixture_page)');
  }
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM}: install Debian's chromium`);
  const { chromium } = loadPlaywright();
  const profile = await mkdtemp(join(tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    // The start, too, is only guarded against a hang.
    timeout: 900000,
    viewport: { width: 1280, height: 900 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
  // Every wait of the tests only stops a hang: Playwright's 30 seconds would
  // fail a slow or busy machine instead.
  context.setDefaultTimeout(900000);
  const server = await serve(FIXTURE_DIR);
  return {
    context,
    base: server.url,
    async close() {
      await context.close();
      await server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A fresh tab that records every page error and console error; call
// page.checkClean() to assert there were none.
export async function openTab(context, { colorScheme = 'light', viewport = null } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  await page.emulateMedia({ colorScheme });
  page.problems = problems;
  return page;
}
