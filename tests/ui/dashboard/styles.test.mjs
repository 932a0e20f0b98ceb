// Dashboard styles: themes, the states the scripts switch by classes, and the
// elements that take no space while empty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from '../support/harness.mjs';
import { openDashboard, pageErrors, inDash } from './dash.mjs';

const browser = useBrowser({ before, after });

// Computed styles are read at rest: no transition or animation in between.
async function openStill() {
  const h = await openDashboard(browser());
  await h.page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  return h;
}

async function setClasses(h, selector, list) {
  await h.eval(([sel, cls]) => {
    const el = document.querySelector(sel);
    el.className = cls;
  }, [selector, list]);
}

test('themes change surfaces, borders and accent; the fixed violet halos stay', async () => {
  const h = await openStill();
  try {
    // [theme class, --bg-base, --bg-console, --border-strong, --accent-dim]
    const themes = [
      ['', '#16161a', '#111116', '#363645', 'rgba(167, 139, 250, 0.12)'],
      ['theme-frost', '#0e1524', '#0a1018', '#28405c', 'rgba(96, 165, 250, 0.12)'],
      ['theme-rose', '#1a0e18', '#120a10', '#462a4c', 'rgba(244, 114, 182, 0.12)'],
      ['theme-emerald', '#0c1810', '#08120c', '#264434', 'rgba(52, 211, 153, 0.12)'],
      ['theme-unknown', '#16161a', '#111116', '#363645', 'rgba(167, 139, 250, 0.12)'],
    ];
    await inDash(h, (m) => m.startflow.showLaunchDialog());
    await h.page.click('#launch-tab-private');
    for (const [cls, base, consoleBg, strong, dim] of themes) {
      await h.eval((c) => { document.documentElement.className = c; }, cls);
      const tokens = await h.eval(() => {
        const s = getComputedStyle(document.documentElement);
        return ['--bg-base', '--bg-console', '--border-strong', '--accent-dim', '--text-primary', '--error']
          .map((t) => s.getPropertyValue(t).trim());
      });
      assert.deepEqual(tokens, [base, consoleBg, strong, dim, '#ededf0', '#f47068'], cls || 'obsidian');
      assert.equal(await h.style('body', 'background-color'), await h.eval((b) => {
        const probe = document.createElement('div');
        probe.style.color = b;
        document.body.appendChild(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      }, base));
      // The private-code field's focus halo is the same violet in every theme.
      await h.page.focus('#launch-private-code');
      assert.match(await h.style('#launch-private-code', 'box-shadow'), /rgba\(124, 92, 252, 0\.12\)/, cls);
    }
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('banner, dialog and button states shown by classes', async () => {
  const h = await openStill();
  try {
    // [element, classes set, [selector, property, expected]...]
    const cases = [
      ['#update-banner', 'update-banner', [['#update-banner', 'display', 'none']]],
      ['#update-banner', 'update-banner visible', [
        ['#update-banner', 'display', 'flex'], ['.update-banner-actions', 'display', 'flex'], ['#update-progress', 'display', 'none']]],
      ['#update-banner', 'update-banner visible downloading', [
        ['.update-banner-actions', 'display', 'none'], ['#update-progress', 'display', 'flex']]],
      ['#update-banner', 'update-banner visible installing', [
        ['.update-banner-actions', 'opacity', '0.5'], ['.update-banner-actions', 'pointer-events', 'none'], ['#update-progress', 'display', 'flex']]],
      ['#values-banner', 'values-banner', [['#values-banner', 'display', 'none']]],
      ['#values-banner', 'values-banner visible', [
        ['#values-banner', 'display', 'block'], ['#values-banner .values-banner-icon', 'color', 'rgb(167, 139, 250)'],
        ['#values-banner-bar', 'background-color', 'rgb(167, 139, 250)']]],
      ['#values-banner', 'values-banner visible error', [
        ['#values-banner', 'background-color', 'rgba(244, 112, 104, 0.1)'],
        ['#values-banner .values-banner-icon', 'color', 'rgb(244, 112, 104)'],
        ['#values-banner-bar', 'background-color', 'rgb(244, 112, 104)']]],
      ['#overview-dot', 'ov-status-dot running', [['#overview-dot', 'background-color', 'rgb(52, 211, 153)']]],
      ['#overview-dot', 'ov-status-dot stopped', [['#overview-dot', 'background-color', 'rgb(74, 74, 90)']]],
      ['#overview-dot', 'ov-status-dot error', [['#overview-dot', 'background-color', 'rgb(244, 112, 104)']]],
      ['#toggle-overlay-btn', 'ov-launch-btn starting', [
        ['#toggle-overlay-btn', 'opacity', '0.7'], ['#toggle-overlay-btn', 'pointer-events', 'none']]],
      ['#launch-dialog-backdrop', 'launch-dialog-backdrop', [['#launch-dialog-backdrop', 'display', 'none']]],
      ['#launch-dialog-backdrop', 'launch-dialog-backdrop visible', [
        ['#launch-dialog-backdrop', 'display', 'flex'], ['#launch-dialog-backdrop', 'z-index', '9999']]],
      ['#launch-dialog .launch-dialog-content', 'launch-dialog-content loading', [
        ['#launch-dialog .launch-mode-tabs', 'opacity', '0.4'], ['#launch-dialog .launch-dialog-actions', 'pointer-events', 'none']]],
      ['#launch-private-input', 'launch-private-input', [['#launch-private-input', 'display', 'none']]],
      ['#launch-private-input', 'launch-private-input visible', [['#launch-private-input', 'display', 'flex']]],
      ['#launch-loading', 'launch-loading visible', [['#launch-loading', 'display', 'flex']]],
    ];
    for (const [el, cls, checks] of cases) {
      await setClasses(h, el, cls);
      for (const [sel, prop, want] of checks) {
        assert.equal(await h.style(sel, prop), want, `${cls}: ${sel} ${prop}`);
      }
    }
    // The state classes of the bundle rows.
    for (const [state, colour] of [['downloading', 'rgb(167, 139, 250)'], ['ready', 'rgb(52, 211, 153)'], ['error', 'rgb(248, 113, 113)']]) {
      await inDash(h, (m, s) => m.startflow.setBundleState('backend', s), state);
      assert.equal(await h.style('#update-state-backend', 'color'), colour, state);
    }
    // The active navigation button's accent bar.
    const bar = await h.page.$eval('.nav-item.active', (el) => {
      const s = getComputedStyle(el, '::before');
      return [s.width, s.height, s.left, s.backgroundColor];
    });
    assert.deepEqual(bar, ['3px', '20px', '-12px', 'rgb(167, 139, 250)']);
  } finally {
    await h.close();
  }
});

test('empty status texts take no space; only the close button turns red on hover', async () => {
  const h = await openStill();
  try {
    for (const sel of ['#overview-meta', '#titlebar-update-status']) {
      await h.eval((s) => { document.querySelector(s).textContent = ''; }, sel);
      assert.equal(await h.style(sel, 'display'), 'none', sel);
      await h.eval((s) => { document.querySelector(s).textContent = 'x'; }, sel);
      assert.notEqual(await h.style(sel, 'display'), 'none', sel);
    }
    // [button, background on hover]
    const hovers = [
      ['#btn-close', 'rgb(196, 43, 28)'],
      ['#btn-minimize', 'rgb(42, 42, 56)'],
      ['#btn-maximize', 'rgb(42, 42, 56)'],
    ];
    for (const [sel, bg] of hovers) {
      await h.page.hover(sel);
      assert.equal(await h.style(sel, 'background-color'), bg, sel);
    }
    await h.page.hover('#btn-close');
    assert.equal(await h.style('#btn-close', 'color'), 'rgb(255, 255, 255)');
  } finally {
    await h.close();
  }
});
