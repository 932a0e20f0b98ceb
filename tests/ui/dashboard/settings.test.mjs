// The settings page: controls set from the stored settings, one set_setting
// per change, the theme switch and migration, the confirmations, and the
// "Check" and "Wipe" buttons with their failures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { useBrowser, contractAnswer, contract, CONTRACT_ROOT } from '../support/harness.mjs';
import { openDashboard, inDash, advance } from './dash.mjs';
import {
  migrateDashboardTheme, themeClass, storedIntervalLabel, slidingIntervalLabel, initials,
} from '../../../src-ui/dashboard/pages/settings-rules.js';

const browser = useBrowser({ before, after });
const SETTINGS = contractAnswer('get_settings').value;

test('theme migration, interval labels and initials', () => {
  for (const [stored, theme, cls] of [
    ['black', 'obsidian', ''], ['purple', 'obsidian', ''], ['blue', 'frost', 'theme-frost'], ['pink', 'rose', 'theme-rose'],
    ['red', 'rose', 'theme-rose'], ['green', 'emerald', 'theme-emerald'], ['orange', 'emerald', 'theme-emerald'],
    ['emerald', 'emerald', 'theme-emerald'], ['sparkle', 'obsidian', ''], ['', 'obsidian', ''], [undefined, 'obsidian', ''],
  ]) {
    assert.equal(migrateDashboardTheme(stored), theme, String(stored));
    assert.equal(themeClass(stored), cls, String(stored));
  }
  assert.deepEqual([storedIntervalLabel(0.1), storedIntervalLabel(undefined), storedIntervalLabel(0.35)], ['0.1s', '0.25s', '0.35s']);
  assert.deepEqual([slidingIntervalLabel('0.1'), slidingIntervalLabel('1')], ['0.10s', '1.00s']);
  assert.deepEqual([initials('ab'), initials('x'), initials('')], ['AB', 'X', '']);
});

async function openSettings(settings = {}, answers = {}) {
  const h = await openDashboard(browser(), {
    answers: {
      get_settings: { value: { ...SETTINGS, ...settings } },
      set_setting: { value: null }, zoom_dashboard: { value: null }, ...answers,
    },
  });
  await inDash(h, (m) => m.frame.showPage('settings'));
  return h;
}

const controls = (h) => h.eval(() => {
  const v = (id) => document.getElementById(id);
  return {
    switches: ['autoUpdate', 'launchAtStartup', 'showPill', 'showTradeQuality', 'autoScroll', 'scrollOnRefresh', 'captureWindow']
      .map((k) => v('setting-' + k).checked),
    mode: v('setting-defaultValueMode').value,
    layout: v('setting-overlayLayout').value,
    labels: [v('zoom-value').textContent, v('opacity-value').textContent, v('capture-interval-value').textContent],
    swatch: Array.from(document.querySelectorAll('.theme-swatch.active')).map((s) => s.dataset.theme),
    root: document.documentElement.className,
  };
});

test('load sets every control; fallbacks for absent values; a stored zoom is applied at start', async () => {
  const h = await openSettings({
    autoUpdate: true, launchAtStartup: undefined, showPill: true, showTradeQuality: false, autoScroll: null,
    scrollOnRefresh: false, captureWindow: true, defaultValueMode: 'frost', overlayLayout: 'compressed',
    overlayOpacity: 70, dashboardZoom: 120, captureInterval: 0.1, overlayTheme: 'blue',
  });
  try {
    assert.deepEqual(await controls(h), {
      switches: [true, false, true, false, true, false, true], mode: 'frost', layout: 'compressed',
      labels: ['120%', '70%', '0.1s'], swatch: ['frost'], root: 'theme-frost',
    });
    assert.deepEqual((await h.calls('zoom_dashboard')).map((c) => c.args), [{ level: 120 }]);
    assert.equal((await h.calls('set_setting')).length, 0, 'nothing stored on load');

    // A failed read keeps what the page shows.
    h.setAnswer('get_settings', { error: 'state not managed' });
    await inDash(h, (m) => m.settings.loadSettings());
    assert.equal((await controls(h)).layout, 'compressed');
  } finally {
    await h.close();
  }
});

test('stored theme "black" marks obsidian and clears the root class', async () => {
  const h = await openSettings({ overlayTheme: 'black', dashboardZoom: 100 });
  try {
    const c = await controls(h);
    assert.deepEqual([c.swatch, c.root, c.labels[0]], [['obsidian'], '', '100%']);
    assert.equal((await h.calls('zoom_dashboard')).length, 0);
  } finally {
    await h.close();
  }
});

async function slide(h, id, value) {
  await h.eval(([i, v]) => {
    const el = document.getElementById(i);
    el.value = v;
    el.dispatchEvent(new Event('input'));
    el.dispatchEvent(new Event('change'));
  }, [id, value]);
  await h.settle();
}

test('each change stores once: switches, drop-downs, sliders, zoom before storing, theme swatch', async () => {
  const h = await openSettings({ captureInterval: 0.1 });
  try {
    await h.page.click('#setting-showPill + .toggle-slider');
    await h.page.selectOption('#setting-defaultValueMode', 'frost');
    await h.page.selectOption('#setting-overlayLayout', 'compressed');
    await slide(h, 'setting-overlayOpacity', '64');
    await slide(h, 'setting-captureInterval', '0.1');
    assert.equal(await h.page.textContent('#capture-interval-value'), '0.10s');
    await h.clearCalls();
    await slide(h, 'setting-dashboardZoom', '130');
    await h.waitForCall('set_setting', (a) => a.key === 'dashboardZoom');
    assert.deepEqual((await h.calls()).filter((c) => ['zoom_dashboard', 'set_setting'].includes(c.cmd)).map((c) => [c.cmd, c.args]),
      [['zoom_dashboard', { level: 130 }], ['set_setting', { key: 'dashboardZoom', value: 130 }]]);
    await h.clearCalls();
    await h.page.click('.theme-swatch[data-theme="rose"] .swatch-color');
    const c = await controls(h);
    assert.deepEqual([c.swatch, c.root], [['rose'], 'theme-rose']);
    assert.equal(await inDash(h, (m) => m.frame.getValueMode()), 'frost');
    assert.deepEqual((await h.calls('set_setting')).map((x) => x.args), [{ key: 'overlayTheme', value: 'rose' }]);
  } finally {
    await h.close();
  }
});

test('capture window asks first: cancelled stores nothing and leaves it off; off stores without asking', async () => {
  const h = await openSettings({ captureWindow: false });
  try {
    let asked = null;
    h.page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
    await h.page.click('#setting-captureWindow + .toggle-slider');
    await h.settle();
    assert.match(asked, /^Enabling Capture Window will significantly increase CPU usage\.\n\n.*\n\nEnable Capture Window\?$/s);
    assert.equal(await h.eval(() => document.getElementById('setting-captureWindow').checked), false);
    assert.equal((await h.calls('set_setting')).length, 0);
    h.page.once('dialog', (d) => d.accept());
    await h.page.click('#setting-captureWindow + .toggle-slider');
    await h.page.click('#setting-captureWindow + .toggle-slider');
    await h.settle();
    assert.deepEqual((await h.calls('set_setting')).map((x) => x.args.value), [true, false]);
  } finally {
    await h.close();
  }
});

test('"Check": available, error, up to date and a refused call each reset after 3 s', async () => {
  const h = await openSettings({}, {
    velopack_check: { sequence: [
      contractAnswer('velopack_check'),
      { value: { available: false, version: null, currentVersion: '3.7.28', error: 'feed down' } },
      { value: { available: false, version: null, currentVersion: '3.7.28', error: null } },
      { error: 'state not managed' },
    ] },
  });
  try {
    const btn = () => h.eval(() => {
      const b = document.getElementById('settings-check-update-btn');
      return [b.textContent, b.disabled];
    });
    const version = contractAnswer('velopack_check').value.version;
    // The button's answer goes after 3 s; a failure also stays in the title bar until a check succeeds.
    const alert = () => h.eval(() => {
      const a = document.getElementById('titlebar-update-alert');
      return a.hidden ? null : a.textContent;
    });
    const alerts = [null, 'Update check failed', null, 'Update check failed'];
    for (const [i, label] of ['v' + version + ' available', 'Failed', 'Up to date', 'Check failed'].entries()) {
      await h.page.click('#settings-check-update-btn');
      await h.settle();
      assert.deepEqual(await btn(), [label, true]);
      assert.equal(await alert(), alerts[i], label);
      await advance(h, 2900, 500);
      assert.deepEqual(await btn(), [label, true]);
      await advance(h, 200, 100);
      assert.deepEqual(await btn(), ['Check', false]);
    }
    assert.ok((await h.eval(() => document.getElementById('update-banner').className)).includes('visible'));
  } finally {
    await h.close();
  }
});

test('"Wipe": cancelled calls nothing; a failure is shown and the button works again; "View" opens versions', async () => {
  const h = await openSettings({}, { wipe_user_data: { hold: true } });
  try {
    await h.page.click('#settings-wipe-data-btn');
    await h.settle();
    assert.equal((await h.calls('wipe_user_data')).length, 0);
    let asked = null;
    h.page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await h.page.click('#settings-wipe-data-btn');
    await h.waitForCall('wipe_user_data');
    assert.equal(asked, 'Delete all downloaded assets, values and history? Settings will be kept and the app will restart.');
    const state = () => h.eval(() => {
      const b = document.getElementById('settings-wipe-data-btn');
      const e = document.getElementById('settings-wipe-error');
      return [b.textContent, b.disabled, e.classList.contains('hidden') ? null : e.textContent];
    });
    assert.deepEqual(await state(), ['Wiping...', true, null]);
    await h.release('wipe_user_data', { error: 'could not stop the engine' });
    assert.deepEqual(await state(), ['Wipe', false, 'Wipe failed: could not stop the engine']);
    await h.page.click('#open-versions-btn');
    assert.equal(await inDash(h, (m) => m.frame.currentPage()), 'versions');
  } finally {
    await h.close();
  }
});

// The stored-settings sample shows what the page can show: the opacity as a whole
// percent and a layout the drop-down offers (a sample once held 0.95 and "split", which
// the page read as "0.95%" and a drop-down without a choice).
test('the settings sample reads as the page writes it', async () => {
  const h = await openSettings();
  try {
    const c = await controls(h);
    assert.deepEqual([c.labels[1], c.layout], [SETTINGS.overlayOpacity + '%', SETTINGS.overlayLayout]);
    assert.ok(Number.isInteger(SETTINGS.overlayOpacity) && SETTINGS.overlayOpacity >= 50 && SETTINGS.overlayOpacity <= 100);
    const layouts = await h.eval(() => Array.from(document.querySelectorAll('#setting-overlayLayout option'), (o) => o.value));
    assert.ok(layouts.includes(SETTINGS.overlayLayout), layouts.join());
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// Every set_setting sample is a write this page makes: its control, operated, sends
// exactly the sample's arguments. The native contract test builds the settings samples
// from these writes and the built-in defaults only.
test('each set_setting sample is what a control of the page sends', async () => {
  const names = readdirSync(path.join(CONTRACT_ROOT, 'commands'))
    .filter((f) => /^set_setting(--[a-z-]+)?\.json$/.test(f)).map((f) => f.slice(0, -5));
  assert.ok(names.length >= 5, names.join());
  const sliders = { overlayOpacity: 'setting-overlayOpacity', dashboardZoom: 'setting-dashboardZoom', captureInterval: 'setting-captureInterval' };
  for (const name of names) {
    const { args } = contract('commands', name);
    const { key, value } = args;
    // The control starts from another value, so that operating it is a change.
    const before = typeof value === 'boolean' ? { [key]: !value } : key === 'overlayTheme' ? { overlayTheme: 'rose' } : {};
    const h = await openSettings(before);
    try {
      if (typeof value === 'boolean') await h.page.click('#setting-' + key + ' + .toggle-slider');
      else if (key === 'overlayTheme') await h.page.click('.theme-swatch[data-theme="' + value + '"] .swatch-color');
      else if (sliders[key]) await slide(h, sliders[key], String(value));
      else await h.page.selectOption('#setting-' + key, String(value));
      await h.waitForCall('set_setting', (a) => a.key === key);
      const sent = (await h.calls('set_setting')).map((c) => c.args);
      assert.deepEqual(sent, [args], name);
    } finally {
      await h.close();
    }
  }
});
