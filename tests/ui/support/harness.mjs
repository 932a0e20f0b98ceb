// Page test harness: one Debian chromium per test file (driven by
// playwright-core), pages served from src-ui/ through request routing on a
// fake origin, and a fake shell injected before any page script.
import { chromium } from 'playwright-core';
import { readFile, mkdir, writeFile, stat } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '../../..');
export const PAGE_ROOT = path.join(REPO_ROOT, 'src-ui');
export const CONTRACT_ROOT = path.join(REPO_ROOT, 'tests/contract');
// Screenshots and other files for a reviewer: the build folder's, never the
// source tree (CTest sets VESKO_UI_OUTPUT to a folder of its build tree).
export const OUTPUT_DIR = process.env.VESKO_UI_OUTPUT
  ? path.resolve(process.env.VESKO_UI_OUTPUT)
  : path.join(REPO_ROOT, 'build', 'ui-output');

export const APP_ORIGIN = 'http://vesko.test';
export const IMAGE_ORIGIN = 'http://item-img.localhost';

// Page paths that are not files below src-ui/ (the build maps them the same way).
// The fonts: every file src-ui/fonts/geist.css names, as /fonts/<file>, from
// node_modules/@fontsource (the build reads the same sheet).
export const FONT_FILES = Array.from(
  readFileSync(path.join(PAGE_ROOT, 'fonts/geist.css'), 'utf8').matchAll(/url\(([a-z0-9-]+\.woff2)\)/g),
  (m) => m[1],
);

export const VENDOR_FILES = {
  '/apexcharts.min.js': 'node_modules/apexcharts/dist/apexcharts.min.js',
  '/dashboard/apexcharts.min.js': 'node_modules/apexcharts/dist/apexcharts.min.js',
  ...Object.fromEntries(FONT_FILES.map((f) => [
    '/fonts/' + f,
    'node_modules/@fontsource/' + (f.startsWith('geist-mono-') ? 'geist-mono' : 'geist') + '/files/' + f,
  ])),
};

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff2': 'font/woff2',
};

// A small PNG made here: a soft grey disc, the fake `item-img` answer.
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function makePng(size, pixel) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) row.set(pixel(x, y), 1 + x * 4);
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

export const TINY_PNG = makePng(32, (x, y) => {
  const d = Math.hypot(x - 15.5, y - 15.5);
  const a = d < 12 ? 255 : d < 13 ? Math.round(255 * (13 - d)) : 0;
  const shade = Math.round(200 - d * 4);
  return [shade, shade, shade + 10, a];
});

const FAKE_SHELL_SOURCE = readFileSync(path.join(here, 'fake-shell.js'), 'utf8');

export const CHROMIUM_ARGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--hide-scrollbars',
  '--font-render-hinting=none',
];

// Launches Debian's chromium. playwright-core gives every launch a fresh
// temporary user data dir of its own (and removes it on close).
export async function launchBrowser() {
  const args = [...CHROMIUM_ARGS];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: process.env.VESKO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
}

// Registers before/after hooks of node:test that share one browser for the
// file. Returns a getter because the browser only exists once `before` ran.
export function useBrowser({ before, after }) {
  let browser = null;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error('browser not launched yet');
    return browser;
  };
}

// Pages of the harness's own tests, served under /__harness__/.
const HARNESS_PAGES = path.join(here, 'pages');

async function fileFor(urlPath) {
  const vendor = VENDOR_FILES[urlPath];
  let full;
  if (vendor) {
    full = path.resolve(REPO_ROOT, vendor);
  } else if (urlPath.startsWith('/__harness__/')) {
    full = path.resolve(HARNESS_PAGES, urlPath.slice('/__harness__/'.length));
    if (!full.startsWith(HARNESS_PAGES + path.sep)) return null;
  } else {
    full = path.resolve(PAGE_ROOT, '.' + urlPath);
    if (!full.startsWith(PAGE_ROOT + path.sep)) return null;
  }
  try {
    const st = await stat(full);
    if (!st.isFile()) return null;
    return { full, body: await readFile(full) };
  } catch {
    return null;
  }
}

// Reads a contract fixture: tests/contract/<kind>/<name>.json.
export function contract(kind, name) {
  const p = path.join(CONTRACT_ROOT, kind, `${name}.json`);
  return JSON.parse(readFileSync(p, 'utf8'));
}

// The answer spec of a command fixture ({answer} or {error}).
export function contractAnswer(name) {
  const c = contract('commands', name);
  if (Object.prototype.hasOwnProperty.call(c, 'error')) return { error: c.error };
  return { value: c.answer };
}

// The payload of an event fixture.
export function contractEvent(name) {
  return contract('events', name).payload;
}

/**
 * Opens `pagePath` (relative to src-ui/, e.g. 'index.html') in a fresh context.
 * options:
 *   answers:   { cmd: spec } where spec is {value}, {error: text}, {hold: true},
 *              {delayMs, value|error}, {sequence: [spec...]} (last one repeats),
 *              {match: [{args: partial, answer: spec}], otherwise: spec}
 *   defaultAnswer: spec for commands not in the table (default {value: null})
 *   storage:   localStorage seed {key: text}, applied once per tab
 *   clock:     false, or {time} to install page.clock before load
 *   viewport:  {width, height} (default 720 x 900)
 *   images:    async (name) => Buffer | null for item-img requests (default TINY_PNG)
 *   sentBefore: { event: payload } state events the native side sent before the
 *              page listened: handed to each new listener of the event, as the
 *              shell hands over the newest state (kept up to date by emit)
 *   platform, imageOrigin, noShell (no __veskoShell at all)
 */
export async function openPage(browser, pagePath, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 720, height: 900 },
    deviceScaleFactor: options.deviceScaleFactor || 1,
    colorScheme: 'dark',
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  const errors = [];
  const requests = [];
  await context.route('**/*', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    requests.push(req.url());
    if (url.origin === APP_ORIGIN) {
      const f = await fileFor(decodeURIComponent(url.pathname));
      if (!f) {
        errors.push(`404 ${url.pathname}`);
        return route.fulfill({ status: 404, body: '' });
      }
      const type = CONTENT_TYPES[path.extname(f.full).toLowerCase()] || 'application/octet-stream';
      return route.fulfill({ status: 200, headers: { 'content-type': type }, body: f.body });
    }
    if (url.origin === (options.imageOrigin || IMAGE_ORIGIN)) {
      const body = options.images ? await options.images(decodeURIComponent(url.pathname), url) : TINY_PNG;
      if (!body) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({
        status: 200,
        headers: { 'content-type': 'image/png', 'cache-control': 'public, max-age=86400' },
        body,
      });
    }
    if (url.protocol === 'data:' || url.protocol === 'blob:') return route.continue();
    errors.push(`outside request ${req.url()}`);
    return route.abort('blockedbyclient');
  });

  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });

  const config = {
    answers: options.answers || {},
    defaultAnswer: options.defaultAnswer === undefined ? { value: null } : options.defaultAnswer,
    storage: options.storage || null,
    imageOrigin: options.imageOrigin || IMAGE_ORIGIN,
    platform: options.platform || 'linux',
    noShell: !!options.noShell,
    sentBefore: options.sentBefore || {},
  };
  await context.addInitScript({ content: `${FAKE_SHELL_SOURCE}(${JSON.stringify(config)});` });

  if (options.clock) {
    // Installed and paused: page time moves only when the test runs the clock.
    const time = (options.clock === true ? null : options.clock.time) ?? Date.UTC(2026, 11, 20, 12, 0, 0);
    // Installed a minute early, so that pausing never lands in the clock's past when the
    // machine is busy between the two calls.
    await page.clock.install({ time: time - 60000 });
    await page.clock.pauseAt(time);
  }
  const h = new PageHarness(context, page, errors, requests);
  if (pagePath != null) await h.goto(pagePath, options.waitUntil);
  return h;
}

export class PageHarness {
  constructor(context, page, errors, requests) {
    this.context = context;
    this.page = page;
    this.errors = errors; // page errors, console errors, 404s, outside requests
    this.requests = requests;
    this.clock = page.clock;
  }

  async goto(pagePath, waitUntil = 'load') {
    await this.page.goto(`${APP_ORIGIN}/${pagePath.replace(/^\//, '')}`, { waitUntil });
  }

  // Every invoke so far ({id, cmd, args, at}), optionally of one command.
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__fakeShell.calls.slice());
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
  }

  // Waits until a call of `cmd` matching `pred(args)` exists; returns it.
  async waitForCall(cmd, pred = () => true, { timeout = 10000 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const hit = (await this.calls(cmd)).find((c) => pred(c.args));
      if (hit) return hit;
      if (Date.now() > end) {
        const seen = (await this.calls()).map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);
        throw new Error(`no call of ${cmd} matched; calls:\n${seen.join('\n')}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  async clearCalls() {
    await this.page.evaluate(() => {
      window.__fakeShell.calls.length = 0;
    });
  }

  async setAnswer(cmd, spec) {
    await this.page.evaluate(([c, s]) => window.__fakeShell.setAnswer(c, s), [cmd, spec]);
  }

  // Number of calls of `cmd` being held back.
  async heldCount(cmd) {
    return this.page.evaluate((c) => window.__fakeShell.held.filter((h) => !c || h.cmd === c).length, cmd);
  }

  // Settles the oldest held call of `cmd` (or the one with id `which`) with spec.
  async release(cmd, spec, which) {
    const id = await this.page.evaluate(([c, s, w]) => window.__fakeShell.release(c, s, w), [cmd, spec, which ?? null]);
    if (id === false) throw new Error(`no held call of ${cmd}`);
    await this.settle();
    return id;
  }

  // Fires an event to every listener the page registered.
  async emit(event, payload) {
    const r = await this.page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]);
    await this.settle();
    return r;
  }

  async listenerCount(event) {
    return this.page.evaluate((e) => window.__fakeShell.listenerCount(e), event);
  }

  // Lets pending promise jobs and zero-delay work run (also with an installed clock).
  async settle() {
    await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await this.page.evaluate(() => Promise.resolve());
  }

  // Evaluates in the page.
  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Computed style property of the first element matching selector.
  async style(selector, prop, pseudo = null) {
    return this.page.$eval(selector, (el, [p, ps]) => getComputedStyle(el, ps).getPropertyValue(p).trim(), [prop, pseudo]);
  }

  // Polls fn in the page (from node, so it works with a paused page clock)
  // until it answers a truthy value; returns that value.
  async waitFor(fn, arg, { timeout = 10000, interval = 20 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await this.page.evaluate(fn, arg);
      if (v) return v;
      if (Date.now() > end) throw new Error(`waitFor timed out: ${fn}`);
      await new Promise((r) => setTimeout(r, interval));
    }
  }

  // Writes OUTPUT_DIR/<name>.png. backdrop: a CSS colour painted behind a
  // transparent page, for screenshots.
  async screenshot(name, options = {}) {
    const { backdrop, ...rest } = options;
    if (backdrop) {
      await this.page.evaluate((c) => document.documentElement.style.setProperty('background', c, 'important'), backdrop);
    }
    options = rest;
    await mkdir(OUTPUT_DIR, { recursive: true });
    const file = path.join(OUTPUT_DIR, `${name}.png`);
    await this.page.screenshot({ path: file, animations: 'disabled', ...options });
    return file;
  }

  async close() {
    await this.context.close();
  }
}

// Writes a text file to OUTPUT_DIR for a reviewer.
export async function writeOutput(name, text) {
  await mkdir(OUTPUT_DIR, { recursive: true });
  await writeFile(path.join(OUTPUT_DIR, name), text);
}
