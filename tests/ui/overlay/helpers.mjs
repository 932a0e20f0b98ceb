// Shared set-up of the overlay page tests.
import { openPage, contractEvent, contractAnswer } from '../support/harness.mjs';

export const clone = (v) => JSON.parse(JSON.stringify(v));
export const sampleTrade = () => clone(contractEvent('trade-data'));

export function item(name, value, extra = {}) {
  return { name, variant: 'Regular', value, rarity: 'Rare', category: 'pets', demand: 'Good', ...extra };
}

export function trade(yours, theirs, extra = {}) {
  return { type: 'trade', yourSide: { items: yours }, theirSide: { items: theirs }, verdict: 'FAIR', percentDiff: 0, ...extra };
}

// Makes the trade panel's own animations never end by themselves, so the
// state machine moves only on its timer fallback, driven by the page clock.
export const FREEZE_PANEL_ANIMATIONS = '#trade-panel { animation-duration: 1000s !important; }';

export async function openOverlay(browser, options = {}) {
  const { freeze, ...rest } = options;
  const h = await openPage(browser, 'index.html', {
    ...rest,
    answers: {
      get_platform: contractAnswer('get_platform'),
      get_app_version: contractAnswer('get_app_version'),
      ...(rest.answers || {}),
    },
  });
  // main.js has run once it listens through the bridge and asked for click-through
  await h.waitFor(() => window.__fakeShell.calls.some((c) => c.cmd === 'set_click_through'), undefined, { timeout: 20000 });
  if (freeze) await h.page.addStyleTag({ content: FREEZE_PANEL_ANIMATIONS });
  return h;
}

export async function panelClass(h) {
  return h.page.getAttribute('#trade-panel', 'class');
}

export async function texts(h, selector) {
  return h.page.$$eval(selector, (els) => els.map((e) => e.textContent));
}

// Brings the panel to "trade" with the message (page clock must be installed).
export async function showTrade(h, msg) {
  await h.emit('trade-data', msg);
  await h.clock.runFor(600);
  await h.waitFor(() => document.getElementById('trade-panel').classList.contains('visible'));
}

export async function engineCommands(h) {
  return (await h.calls('backend_command')).map((c) => c.args.cmd);
}

export function cleanErrors(h) {
  return h.errors.filter((e) => !e.startsWith('console: Failed to load resource'));
}
