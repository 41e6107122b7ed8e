// The theme toggle and its script on the fixture page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { start, openTab, FIXTURE_DIR } from './harness.mjs';

const KEY = 'corvane-report-theme';
const LIGHT_BG = 'rgb(238, 241, 244)'; // #eef1f4
const DARK_BG = 'rgb(14, 19, 24)'; // #0e1318
let env;

before(async () => {
  env = await start();
});
after(async () => {
  await env?.close();
});

// Opens the page with the given stored value (null: nothing stored).
async function load(colorScheme, stored) {
  const page = await openTab(env.context, { colorScheme });
  await page.goto(`${env.base}/fixture.html`);
  await page.evaluate(([key, value]) => {
    localStorage.clear();
    if (value !== null) localStorage.setItem(key, value);
  }, [KEY, stored]);
  await page.reload();
  return page;
}

async function state(page) {
  return page.evaluate((key) => {
    const button = document.getElementById('themeToggle');
    const shown = (sel) => getComputedStyle(button.querySelector(sel)).display !== 'none';
    return {
      attr: document.documentElement.getAttribute('data-theme'),
      bg: getComputedStyle(document.body).backgroundColor,
      label: button.getAttribute('aria-label'),
      sun: shown('.ti-sun'),
      moon: shown('.ti-moon'),
      stored: localStorage.getItem(key),
    };
  }, KEY);
}

const darkLook = { bg: DARK_BG, label: 'Switch to light theme', sun: true, moon: false };
const lightLook = { bg: LIGHT_BG, label: 'Switch to dark theme', sun: false, moon: true };

function assertLook(s, look, what) {
  for (const k of Object.keys(look)) assert.equal(s[k], look[k], `${what}: ${k}`);
}

test('the stored choice and the system preference decide the theme on load', async () => {
  const cases = [
    { name: 'stored dark beats a light system', scheme: 'light', stored: 'dark', look: darkLook, attr: 'dark' },
    { name: 'stored light beats a dark system', scheme: 'dark', stored: 'light', look: lightLook, attr: 'light' },
    { name: 'a junk value is ignored (light system)', scheme: 'light', stored: 'purple', look: lightLook, attr: null },
    { name: 'a junk value is ignored (dark system)', scheme: 'dark', stored: 'Dark', look: darkLook, attr: null },
    { name: 'nothing stored follows a dark system', scheme: 'dark', stored: null, look: darkLook, attr: null },
    { name: 'nothing stored follows a light system', scheme: 'light', stored: null, look: lightLook, attr: null },
  ];
  for (const c of cases) {
    const page = await load(c.scheme, c.stored);
    const s = await state(page);
    assertLook(s, c.look, c.name);
    assert.equal(s.attr, c.attr, `${c.name}: data-theme`);
    assert.deepEqual(page.problems, [], c.name);
    await page.close();
  }
});

test('a click flips the theme, stores it, and the choice survives a reload', async () => {
  const page = await load('light', null);
  assertLook(await state(page), lightLook, 'before');

  await page.click('#themeToggle');
  let s = await state(page);
  assertLook(s, darkLook, 'after one click');
  assert.equal(s.attr, 'dark');
  assert.equal(s.stored, 'dark');

  await page.reload();
  s = await state(page);
  assertLook(s, darkLook, 'after reload');
  assert.equal(s.attr, 'dark');

  await page.click('#themeToggle');
  await page.reload();
  s = await state(page);
  assertLook(s, lightLook, 'after a second click and reload');
  assert.equal(s.stored, 'light');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('with nothing stored the button follows a change of the system preference', async () => {
  const page = await load('light', null);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.getElementById('themeToggle').getAttribute('aria-label') === 'Switch to light theme');
  assertLook(await state(page), darkLook, 'system turned dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.getElementById('themeToggle').getAttribute('aria-label') === 'Switch to dark theme');
  assertLook(await state(page), lightLook, 'system turned light');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a browser that refuses storage still shows the page and toggles for the visit', async () => {
  const page = await openTab(env.context, { colorScheme: 'light' });
  await page.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('storage is disabled', 'SecurityError');
      },
    });
  });
  await page.goto(`${env.base}/fixture.html`);
  const look = () => page.evaluate(() => ({
    attr: document.documentElement.getAttribute('data-theme'),
    bg: getComputedStyle(document.body).backgroundColor,
    label: document.getElementById('themeToggle').getAttribute('aria-label'),
    charts: document.querySelectorAll('[data-trace]').length,
    pager: document.querySelector('.dt-pager-status').textContent,
  }));
  let s = await look();
  assert.equal(s.bg, LIGHT_BG);
  assert.ok(s.charts > 0, 'the later scripts still ran');
  assert.ok(s.pager.startsWith('Page '), 'the pager still ran');
  await page.click('#themeToggle');
  s = await look();
  assert.equal(s.attr, 'dark');
  assert.equal(s.bg, DARK_BG);
  assert.equal(s.label, 'Switch to light theme');
  await page.click('#themeToggle');
  assert.equal((await look()).bg, LIGHT_BG);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the page works opened as a file', async () => {
  const page = await openTab(env.context, { colorScheme: 'light' });
  await page.goto(pathToFileURL(join(FIXTURE_DIR, 'fixture.html')).href);
  assertLook(await state(page), lightLook, 'on load');
  await page.click('#themeToggle');
  assertLook(await state(page), darkLook, 'after a click');
  assert.ok(await page.evaluate(() => document.querySelectorAll('[data-trace]').length > 0), 'charts redrawn');
  assert.deepEqual(page.problems, []);
  await page.close();
});
