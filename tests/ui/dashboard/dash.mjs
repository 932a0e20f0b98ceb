// Helpers of the dashboard and splash page tests: a start-up answer table and
// a way to open the dashboard with its start-up run to the end.
import { openPage, contractAnswer } from '../support/harness.mjs';

export const STOPPED = {
  mode: null, overlay: false, overlayRunning: false, roblox: false, running: false, tradeCount: 0, uptime: 0,
};
export const RUNNING = { ...STOPPED, overlay: true, overlayRunning: true, running: true };

// Everything start-up asks, answered as an idle, up-to-date system.
export function baseAnswers() {
  return {
    get_overlay_status: { value: STOPPED },
    get_app_info: contractAnswer('get_app_info'),
    get_settings: contractAnswer('get_settings'),
    get_update_info: contractAnswer('get_update_info'),
    values_get_status: contractAnswer('values_get_status'),
    get_asset_status: { value: { cached: 10, totalItems: 10 } },
    sync_backfill_status: contractAnswer('sync_backfill_status'),
    get_errors: contractAnswer('get_errors'),
    values_get_items: { value: [] },
    values_get_changes: { value: [] },
    get_logs: { value: [] },
  };
}

export const CLOCK_START = Date.UTC(2026, 11, 20, 12, 0, 0);

// Opens a page with the clock installed and paused at exactly CLOCK_START.
// The clock starts a minute early so that pausing never lands in its past,
// however slowly a loaded machine gets from installing to pausing.
export async function openWithClock(browser, pagePath, options = {}) {
  const h = await openPage(browser, null, options);
  await h.page.clock.install({ time: CLOCK_START - 60000 });
  await h.page.clock.pauseAt(CLOCK_START);
  await h.goto(pagePath);
  return h;
}

// Opens the dashboard with a paused clock. With `ready` (the default) it waits
// until the start-up sequence has finished.
export async function openDashboard(browser, { answers = {}, ready = true, viewport, ...rest } = {}) {
  const h = await openWithClock(browser, 'dashboard/index.html', {
    answers: { ...baseAnswers(), ...answers },
    viewport: viewport || { width: 1100, height: 720 },
    ...rest,
  });
  if (ready) await dashReady(h);
  return h;
}

// The dashboard's own modules, as the page loaded them (same addresses, so the
// same module instances).
export const DASH_MODULES = {
  frame: '/dashboard/frame.js',
  status: '/dashboard/status.js',
  banners: '/dashboard/banners.js',
  startflow: '/dashboard/startflow.js',
  overview: '/dashboard/pages/overview.js',
  console: '/dashboard/pages/console.js',
  versions: '/dashboard/pages/versions.js',
  gameitems: '/dashboard/pages/gameitems.js',
  itemdetail: '/dashboard/pages/itemdetail.js',
  valueupdates: '/dashboard/pages/valueupdates.js',
  calculator: '/dashboard/pages/calculator.js',
  history: '/shared/history.js',
  tradehistory: '/dashboard/pages/tradehistory.js',
  settings: '/dashboard/pages/settings.js',
  account: '/dashboard/pages/account.js',
  capture: '/dashboard/pages/capture.js',
};

// Runs `fn(m, arg)` in the page, where `m` holds the dashboard modules by the
// names of DASH_MODULES; answers what fn answers. `fn` is sent as source, so
// it may use only `m`, `arg` and page globals.
export function inDash(h, fn, arg) {
  const imports = Object.entries(DASH_MODULES)
    .map(([name, url]) => name + ': await import(' + JSON.stringify(url) + ')').join(', ');
  const argText = JSON.stringify(arg === undefined ? null : arg);
  return h.page.evaluate('(async () => { const m = { ' + imports + ' }; return (' + fn.toString() + ')(m, ' + argText + '); })()');
}

// Waits until the dashboard's start-up sequence has run.
export function dashReady(h) {
  return inDash(h, (m) => m.frame.ready.then(() => true));
}

// Everything the page reported: errors, 404s of page files, blocked outside requests.
export function pageErrors(h) {
  return h.errors;
}

export async function text(h, selector) {
  return (await h.page.textContent(selector)).trim();
}

export async function classes(h, selector) {
  return h.page.$eval(selector, (el) => Array.from(el.classList).sort());
}

// Advances the page clock in steps so that promise jobs between timers run.
export async function advance(h, ms, stepMs = 50) {
  for (let t = 0; t < ms; t += stepMs) {
    await h.clock.runFor(Math.min(stepMs, ms - t));
    await h.settle();
  }
}

// Advances the page clock in small steps until `pred()` holds (or throws
// after `maxMs` of page time).
export async function until(h, pred, maxMs = 5000, stepMs = 20) {
  for (let t = 0; t <= maxMs; t += stepMs) {
    if (await pred()) return t;
    await h.clock.runFor(stepMs);
    await h.settle();
  }
  throw new Error('condition not reached within ' + maxMs + ' ms of page time');
}

export async function hasClass(h, selector, cls) {
  return h.page.$eval(selector, (el, c) => el.classList.contains(c), cls);
}
