// Dashboard frame: shared functions, readiness probe, start-up, navigation,
// status display, banners, update installation and the restore dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractEvent, contractAnswer, openPage } from '../support/harness.mjs';
import { openDashboard, pageErrors, text, classes, advance, inDash, dashReady, baseAnswers, CLOCK_START, RUNNING, STOPPED } from './dash.mjs';

const browser = useBrowser({ before, after });

test('shared formatting functions', async () => {
  const h = await openDashboard(browser());
  try {
    const r = await inDash(h, (m) => {
      const { fmtVal, itemImg, displayCategory, esc, formatUptime, formatTime, timeAgo } = m.frame;
      const { fmtBytes } = m.startflow;
      const out = {};
      m.frame.setValueMode('rp');
      out.rp = fmtVal(1);
      m.frame.setValueMode('frost');
      out.frost = fmtVal(1);
      m.frame.setValueMode('rp');
      out.img = itemImg('Frost Dragon/#1');
      out.cats = [displayCategory({}), displayCategory({ category: 'vehicles' }),
        displayCategory({ displayCategory: '', assetCategory: 'pet_accessories', category: 'other' }),
        displayCategory({ category: 'constructor' })];
      out.esc = [esc(null), esc(undefined), esc(''), esc(0), esc('a<b & "c"'), esc("it's")];
      out.uptime = [59999, 60000, 3600000, 5400000, 0].map(formatUptime);
      const local = new Date(2026, 0, 2, 3, 4, 5).getTime();
      out.time = [formatTime(local), formatTime(String(local)), formatTime(new Date(local).toISOString()), formatTime(null)];
      const now = Date.now();
      out.ago = [now - 59000, now - 61 * 60000, now - 25 * 3600000, now - 5 * 60000]
        .map((t) => timeAgo(new Date(t).toISOString()));
      out.bytes = [0, -5, undefined, 512, 1536, 1048576, 20 * 1048576].map(fmtBytes);
      return out;
    });
    assert.deepEqual(r.rp, { val: '143.00', label: 'RP', color: 'var(--ride-potion)' });
    assert.deepEqual(r.frost, { val: 1, label: 'Frost', color: 'var(--frost)' });
    assert.equal(r.img, 'http://item-img.localhost/item/Frost%20Dragon%2F%231');
    assert.deepEqual(r.cats, ['Other', 'vehicles', 'Pet Accessories', 'constructor']);
    assert.deepEqual(r.esc, ['', '', '', '0', 'a&lt;b &amp; &quot;c&quot;', 'it&#39;s']);
    assert.deepEqual(r.uptime, ['59s', '1m', '1h 0m', '1h 30m', '0s']);
    assert.deepEqual(r.time, ['03:04:05', '03:04:05', '03:04:05', '']);
    assert.deepEqual(r.ago, ['just now', '1h ago', '1d ago', '5m ago']);
    assert.deepEqual(r.bytes, ['', '', '', '512 B', '1.5 KB', '1.0 MB', '20.0 MB']);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('readiness probe that never succeeds delays start-up by 5000 ms and no more', async () => {
  const h = await openDashboard(browser(), {
    ready: false,
    answers: { get_overlay_status: { error: 'state not managed' } },
  });
  try {
    await advance(h, 4900);
    assert.equal((await h.calls('get_app_info')).length, 0, 'start-up waits while the probe runs');
    const probes = (await h.calls('get_overlay_status')).length;
    assert.ok(probes >= 90 && probes <= 100, `about one probe every 50 ms (${probes})`);
    await advance(h, 150);
    await h.waitForCall('get_app_info');
    const probe = (await h.calls()).filter((c) => c.cmd === 'get_overlay_status');
    assert.ok(probe.length <= 102, 'probe stopped');
    // The rest of start-up still runs: callbacks and the 2 s poll.
    await dashReady(h);
    assert.equal(await h.listenerCount('log-entry'), 1);
    await h.clearCalls();
    await advance(h, 4000, 500);
    assert.equal((await h.calls('get_overlay_status')).length, 2);
  } finally {
    await h.close();
  }
});

test('readiness probe whose query never answers still lets start-up go on at 5000 ms', async () => {
  const h = await openDashboard(browser(), {
    ready: false,
    answers: { get_overlay_status: { hold: true } },
  });
  try {
    await advance(h, 4900, 100);
    assert.equal((await h.calls('get_app_info')).length, 0, 'start-up waits while the probe runs');
    assert.equal((await h.calls('get_overlay_status')).length, 1, 'one query at a time');
    await advance(h, 200, 50);
    await h.waitForCall('get_app_info');
    await h.setAnswer('get_overlay_status', { value: STOPPED });
    await dashReady(h);
    assert.equal(await h.listenerCount('status-changed'), 1);
    await h.clearCalls();
    await advance(h, 2000, 500);
    assert.equal((await h.calls('get_overlay_status')).length, 1, 'the 2 s poll runs');
  } finally {
    await h.close();
  }
});

test('readiness probe: three failures, then start-up goes on at once', async () => {
  const h = await openDashboard(browser(), {
    ready: false,
    answers: {
      get_overlay_status: { sequence: [{ error: 'state not managed' }, { error: 'state not managed' }, { error: 'state not managed' }, { value: STOPPED }] },
    },
  });
  try {
    await advance(h, 150, 50);
    await dashReady(h);
    const calls = await h.calls();
    const firstInfo = calls.findIndex((c) => c.cmd === 'get_app_info');
    assert.equal(calls.slice(0, firstInfo).filter((c) => c.cmd === 'get_overlay_status').length, 4);
    assert.equal(await text(h, '#titlebar-version'), 'v3.7.28');
  } finally {
    await h.close();
  }
});

test('start-up call order, and a failing step does not stop start-up', async () => {
  const h = await openDashboard(browser());
  try {
    const order = (await h.calls()).map((c) => c.cmd).filter((c, i, a) => a.indexOf(c) === i);
    assert.deepEqual(order.slice(0, 9), [
      'get_overlay_status', 'get_app_info', 'get_settings', 'sync_backfill_status', 'get_update_info',
      'values_get_status', 'get_asset_status', 'auth_get_stored_credentials', 'get_errors',
    ]);
    for (const ev of ['log-entry', 'status-changed', 'update-available', 'values-status', 'asset-download-progress', 'updater-status', 'trade-sync-progress']) {
      assert.equal(await h.listenerCount(ev), 1, ev);
    }
    // The restore offer: the frame's dialog and the account page.
    assert.equal(await h.listenerCount('sync-restore-available'), 2);
    assert.equal(await text(h, '#titlebar-version'), 'v3.7.28');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }

  // Every query of start-up failing: the callbacks and the poll still start.
  const failing = {};
  for (const c of ['get_app_info', 'get_settings', 'sync_backfill_status', 'get_update_info', 'values_get_status', 'get_asset_status', 'get_errors', 'values_get_items', 'values_get_changes']) {
    failing[c] = { error: 'boom' };
  }
  const h2 = await openDashboard(browser(), { answers: failing });
  try {
    assert.equal(await h2.listenerCount('status-changed'), 1);
    assert.equal(await h2.listenerCount('trade-sync-progress'), 1);
    await h2.clearCalls();
    await advance(h2, 2000, 500);
    assert.equal((await h2.calls('get_overlay_status')).length, 1, 'status poll runs');
    assert.equal(await inDash(h2, (m) => m.frame.getValueMode()), 'rp');
    assert.equal(await text(h2, '#ov-changes-list'), 'Could not load changes');
  } finally {
    await h2.close();
  }
});

test('navigation runs leave and enter work; the shown page is not re-entered from the sidebar', async () => {
  const h = await openDashboard(browser(), { answers: { get_logs: contractAnswer('get_logs') } });
  try {
    await h.clearCalls();
    await h.page.click('.nav-item[data-page="console"]');
    await h.settle();
    assert.equal((await h.calls('get_logs')).length, 1);
    assert.deepEqual(await inDash(h, (m) => [m.frame.currentPage(), document.querySelectorAll('.page.active').length]), ['console', 1]);
    assert.ok((await classes(h, '#page-console')).includes('active'));
    assert.ok((await classes(h, '.nav-item[data-page="console"]')).includes('active'));
    await h.page.click('.nav-item[data-page="console"]');
    await h.settle();
    assert.equal((await h.calls('get_logs')).length, 1, 'no second load from the sidebar');
    await inDash(h, (m) => m.frame.showPage('console'));
    assert.equal((await h.calls('get_logs')).length, 2, 'showPage re-runs the enter work');

    // A page module (the capture page): its leave work runs when leaving it,
    // and its enter work gets what showPage was given.
    h.setAnswer('get_settings', { value: { ...contractAnswer('get_settings').value, captureWindow: true } });
    await h.clearCalls();
    const timer = () => inDash(h, (m) => m.capture.captureState.screenshotTimer !== null);
    await h.page.click('.nav-item[data-page="capture"]');
    await h.waitForCall('get_screenshot');
    assert.equal(await timer(), true, 'entered: the live tab polls');
    await h.page.click('.nav-item[data-page="overview"]');
    assert.equal(await timer(), false, 'left: the polling stopped');
    await inDash(h, (m) => m.frame.showPage('capture', { tab: 'test' }));
    assert.deepEqual([await timer(), (await h.calls('list_test_captures')).length], [false, 1], 'entered on the test tab');
    await h.page.click('.nav-item[data-page="overview"]');

    // Versions has no sidebar button: every sidebar button is inactive.
    await inDash(h, (m) => m.frame.showPage('versions'));
    assert.equal(await h.page.$$eval('.sidebar .nav-item.active', (els) => els.length), 0);
    assert.ok((await classes(h, '#page-versions')).includes('active'));

    // showPage answers a promise that settles once the entered page has loaded.
    const seen = await inDash(h, async (m) => {
      const log = [];
      let finish;
      m.frame.registerPage('probe', { enter: () => new Promise((r) => { finish = r; }) });
      const p = m.frame.showPage('probe').then(() => log.push('resolved'));
      await Promise.resolve();
      await Promise.resolve();
      log.push('still loading');
      finish();
      await p;
      return log;
    });
    assert.deepEqual(seen, ['still loading', 'resolved']);
  } finally {
    await h.close();
  }
});

test('the page table builds the sidebar, one section and one loaded sheet per page; the frame holds no page', async () => {
  const h = await openDashboard(browser());
  try {
    const built = await inDash(h, async (m) => {
      const { PAGE_TABLE } = await import('/dashboard/page-table.js');
      const sheetOf = (id) => Array.from(document.styleSheets).find((s) => s.href && s.href.endsWith('/dashboard/pages/' + id + '.css'));
      return {
        ids: PAGE_TABLE.map((r) => r.id),
        registered: m.frame.registeredPages().sort(),
        main: Array.from(document.querySelectorAll('.sidebar-nav > *')).map((el) => el.dataset.page || el.className),
        bottom: Array.from(document.querySelectorAll('.sidebar-bottom > .nav-item')).map((el) => el.dataset.page + ':' + el.title),
        sections: Array.from(document.querySelectorAll('main.content > section.page')).map((el) => el.id),
        active: Array.from(document.querySelectorAll('.page.active, .nav-item.active')).map((el) => el.id || el.dataset.page),
        sheets: PAGE_TABLE.map((r) => { const s = sheetOf(r.id); return s ? s.cssRules.length > 0 : false; }),
        pickerInBody: document.getElementById('calc-picker-backdrop')?.parentElement === document.body,
        loading: document.body.classList.contains('pages-loading'),
        frameHtml: await (await fetch('/dashboard/index.html')).text(),
        globals: ['veskoCalc', '__veskoValueMode'].filter((k) => k in window),
        missing: (() => { try { m.frame.mountPages([]); return null; } catch (e) { return e.message; } })(),
        orphan: (() => { try { m.frame.mountPages([...PAGE_TABLE, { id: 'nosuch', title: 'No such', nav: 'main' }]); return null; } catch (e) { return e.message; } })(),
        sectionsAfter: document.querySelectorAll('main.content > section.page').length,
      };
    });
    assert.deepEqual(built.registered, [...built.ids].sort(), 'every registered page has a row and every row a module');
    assert.deepEqual(built.main, ['overview', 'console', 'capture', 'nav-divider', 'gameitems', 'valueupdates', 'tradehistory', 'calculator']);
    assert.deepEqual(built.bottom, ['account:Account', 'settings:Settings']);
    assert.deepEqual(built.sections, built.ids.map((id) => 'page-' + id));
    assert.deepEqual(built.active.sort(), ['overview', 'page-overview']);
    assert.ok(built.sheets.every(Boolean), 'every page sheet loaded: ' + JSON.stringify(built.sheets));
    assert.equal(built.pickerInBody, true, "the calculator's picker dialog sits over the whole window");
    assert.equal(built.loading, false);
    assert.doesNotMatch(built.frameHtml, /<section|data-page=|pages\/[a-z]+\.css/, 'index.html names no page');
    assert.deepEqual(built.globals, []);
    assert.match(built.missing, /pages missing from the page table: overview/);
    assert.equal(built.orphan, 'page without a module: nosuch');
    assert.equal(built.sectionsAfter, built.ids.length, 'a table that does not match builds nothing');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('a page sheet that never answers keeps the pages unseen for 3000 ms at most', async () => {
  const h = await openPage(browser(), null, { answers: baseAnswers() });
  try {
    await h.page.clock.install({ time: CLOCK_START - 60000 });
    await h.page.clock.pauseAt(CLOCK_START);
    await h.page.route('**/dashboard/pages/console.css', () => {});
    await h.goto('dashboard/index.html', 'domcontentloaded');
    await h.waitFor(() => document.querySelector('link[href="pages/console.css"]') !== null);
    await advance(h, 500);
    const hidden = () => h.eval(() => document.body.classList.contains('pages-loading'));
    assert.equal(await hidden(), true, 'unseen while the sheet loads');
    await advance(h, 2400);
    assert.equal(await hidden(), true);
    await advance(h, 200);
    assert.equal(await hidden(), false, 'shown once the wait is over');
    await dashReady(h);
    assert.equal(await h.style('#page-overview', 'visibility'), 'visible');
  } finally {
    await h.close();
  }
});

test('a sidebar click while start-up still runs is not lost: the page shows once the pages are set up', async () => {
  const h = await openDashboard(browser(), {
    ready: false,
    answers: { get_app_info: { hold: true }, get_logs: contractAnswer('get_logs') },
  });
  try {
    await h.waitForCall('get_app_info');
    await h.page.click('.nav-item[data-page="tradehistory"]');
    await h.page.click('.nav-item[data-page="console"]');
    await h.settle();
    assert.equal(await inDash(h, (m) => m.frame.currentPage()), 'overview', 'nothing is shown before the pages are set up');
    assert.equal((await h.calls('get_logs')).length, 0);
    await h.release('get_app_info', contractAnswer('get_app_info'));
    await dashReady(h);
    assert.equal(await inDash(h, (m) => m.frame.currentPage()), 'console', 'the last choice wins');
    assert.ok((await classes(h, '#page-console')).includes('active'));
    assert.equal((await h.calls('get_logs')).length, 1);
    assert.equal((await h.calls('get_trade_history')).length, 0, 'the earlier choice is not loaded');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('status display from events and from the poll', async () => {
  const h = await openDashboard(browser());
  try {
    await h.emit('status-changed', { running: true });
    assert.equal(await text(h, '#overview-status-label'), 'Running');
    assert.deepEqual(await classes(h, '#overview-dot'), ['ov-status-dot', 'running']);
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Stop Overlay');
    assert.deepEqual(await classes(h, '#toggle-overlay-btn'), ['ov-launch-btn', 'running']);
    assert.equal(await text(h, '#overview-meta'), '');

    await h.emit('status-changed', { running: false });
    assert.equal(await text(h, '#overview-status-label'), 'Stopped');
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Start Overlay');
    assert.deepEqual(await classes(h, '#toggle-overlay-btn'), ['ov-launch-btn']);

    const cases = [
      [{ ...RUNNING, uptime: 0, tradeCount: 4 }, 'Running', ''],
      [{ ...RUNNING, uptime: 5400000, tradeCount: 1 }, 'Running', '1h 30m  \u00b7  1 trade'],
      [{ ...RUNNING, uptime: 61000, tradeCount: 3 }, 'Running', '1m  \u00b7  3 trades'],
      // overlayRunning wins over running when present
      [{ ...STOPPED, running: true, uptime: 5000 }, 'Stopped', ''],
    ];
    for (const [status, label, meta] of cases) {
      await h.setAnswer('get_overlay_status', { value: status });
      await advance(h, 2000, 1000);
      assert.equal(await text(h, '#overview-status-label'), label, JSON.stringify(status));
      assert.equal(await h.page.$eval('#overview-meta', (el) => el.textContent), meta);
    }
    // A failing poll leaves the display alone.
    await h.setAnswer('get_overlay_status', { value: { ...RUNNING, uptime: 61000, tradeCount: 3 } });
    await advance(h, 2000, 1000);
    await h.setAnswer('get_overlay_status', { error: 'gone' });
    await advance(h, 2000, 1000);
    assert.equal(await text(h, '#overview-status-label'), 'Running');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('a status poll older than a status-changed event never overrides it', async () => {
  const h = await openDashboard(browser());
  try {
    await h.setAnswer('get_overlay_status', { hold: true });
    await advance(h, 2000, 1000);
    assert.ok((await h.heldCount('get_overlay_status')) >= 1);
    // The overlay starts while the poll is on its way; the poll then answers "stopped".
    await h.emit('status-changed', { running: true });
    while ((await h.heldCount('get_overlay_status')) > 0) await h.release('get_overlay_status', { value: STOPPED });
    await h.settle();
    assert.equal(await text(h, '#overview-status-label'), 'Running');
    assert.equal(await text(h, '#toggle-overlay-btn'), 'Stop Overlay');
    // Answers of two polls in the wrong order: the older one is not shown over the newer.
    await h.setAnswer('get_overlay_status', { hold: true });
    await advance(h, 2000, 1000);
    await advance(h, 2000, 1000);
    assert.ok((await h.heldCount('get_overlay_status')) >= 2);
    const ids = await h.eval(() => window.__fakeShell.held.filter((c) => c.cmd === 'get_overlay_status').map((c) => c.id));
    await h.release('get_overlay_status', { value: STOPPED }, ids[ids.length - 1]);
    await h.release('get_overlay_status', { value: RUNNING }, ids[0]);
    await h.settle();
    assert.equal(await text(h, '#overview-status-label'), 'Stopped');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

async function bannerState(h, id) {
  return h.page.$eval('#' + id, (el) => ({
    cls: Array.from(el.classList).sort().join(' '),
    text: el.querySelector('.values-banner-text').textContent,
    width: el.querySelector('.values-banner-bar').style.width,
  }));
}

test('values banner: start-up, native ready payload, error, and hide timing', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_status: { value: { hasData: false, ready: false } } },
  });
  try {
    assert.deepEqual(await bannerState(h, 'values-banner'), {
      cls: 'values-banner visible', text: 'Downloading game item values...', width: '0%',
    });
    const table = [
      [{ status: 'downloading', isInitial: true, category: 'pets', current: 3, total: 8 }, 'values-banner visible', 'Downloading game values... pets (3/8)', '38%'],
      [{ status: 'downloading', isInitial: false, category: 'done', current: 1, total: 0 }, 'values-banner visible', 'Refreshing game item values...', '0%'],
      [{ status: 'downloading', category: 'other', current: 1, total: 4 }, 'values-banner visible', 'Refreshing values... other (1/4)', '25%'],
      [{ status: 'ready', totalItems: 2130, changes: 5 }, 'values-banner visible', 'Values updated \u2014 2130 items, 5 changed', '100%'],
      [{ status: 'error', message: 'HTTP 503 Service Unavailable for http://x/api/data/sources' }, 'error values-banner visible', 'Values download failed: The value service is having trouble right now', '100%'],
      [contractEvent('values-status'), 'values-banner visible', 'Values updated', '100%'],
    ];
    for (const [payload, cls, t, width] of table) {
      await h.emit('values-status', payload);
      assert.deepEqual(await bannerState(h, 'values-banner'), { cls, text: t, width }, JSON.stringify(payload));
    }
    // The native ready payload ends the banner 3000 ms later.
    await advance(h, 2900, 500);
    assert.ok((await classes(h, '#values-banner')).includes('visible'));
    await advance(h, 200, 100);
    assert.ok(!(await classes(h, '#values-banner')).includes('visible'));

    // An error's 8 s hide is cancelled by a newer "downloading" update.
    await h.emit('values-status', { status: 'error', message: 'x' });
    await advance(h, 5000, 1000);
    await h.emit('values-status', { status: 'downloading', isInitial: true, current: 1, total: 2 });
    await advance(h, 5000, 1000);
    assert.ok((await classes(h, '#values-banner')).includes('visible'), 'pending hide was cancelled');
  } finally {
    await h.close();
  }
});

test('values ready reloads the overview figures and rebuilds the tiles', async () => {
  const h = await openDashboard(browser(), { answers: { values_get_changes: contractAnswer('values_get_changes') } });
  try {
    await inDash(h, (m) => { m.overview.catsState.loaded = true; });
    await h.clearCalls();
    await h.emit('values-status', contractEvent('values-status'));
    const items = (await h.calls('values_get_items')).map((c) => c.args.limit).sort((a, b) => a - b);
    // The tiles' list, and one whole list that the figures and the movers share.
    assert.deepEqual(items, [10000, 100000]);
    assert.equal((await h.calls('values_get_changes')).length, 2);
  } finally {
    await h.close();
  }
});

test('item-image banner at start-up: shown while the image run is under way, not after it ended', async () => {
  const cases = [
    { label: 'under way', status: { cached: 7, syncing: true, totalItems: 10 }, shown: true },
    { label: 'no run flag', status: { cached: 7, totalItems: 10 }, shown: true },
    { label: 'ended with pictures missing', status: { cached: 7, syncing: false, totalItems: 10 }, shown: false },
    { label: 'all present', status: { cached: 10, syncing: true, totalItems: 10 }, shown: false },
  ];
  for (const c of cases) {
    const h = await openDashboard(browser(), { answers: { get_asset_status: { value: c.status } } });
    try {
      const state = await bannerState(h, 'asset-banner');
      assert.equal(state.cls.includes('visible'), c.shown, c.label);
      if (c.shown) assert.equal(state.text, 'Downloading item images... 0/3 (0%)', c.label);
    } finally {
      await h.close();
    }
  }
});

test('item-image banner from start-up and from the native extraction payload', async () => {
  const h = await openDashboard(browser(), { answers: { get_asset_status: contractAnswer('get_asset_status') } });
  try {
    assert.deepEqual(await bannerState(h, 'asset-banner'), {
      cls: 'values-banner visible', text: 'Downloading item images... 0/300 (0%)', width: '0%',
    });
    await h.emit('asset-download-progress', contractEvent('asset-download-progress'));
    assert.deepEqual(await bannerState(h, 'asset-banner'), {
      cls: 'values-banner visible', text: 'Downloading item images... 120/2130 (6%)', width: '6%',
    });
    // The native end: every item handled, 3 pictures still missing, so 2127 downloaded.
    await h.emit('asset-download-progress', { done: 2130, failed: 3, total: 2130 });
    assert.deepEqual(await bannerState(h, 'asset-banner'), {
      cls: 'values-banner visible', text: 'Images ready \u2014 2127 downloaded, 3 failed', width: '100%',
    });
    await advance(h, 3900, 500);
    assert.ok((await classes(h, '#asset-banner')).includes('visible'));
    await advance(h, 200, 100);
    assert.ok(!(await classes(h, '#asset-banner')).includes('visible'));
    await h.emit('asset-download-progress', { status: 'error', message: 'disk full' });
    assert.deepEqual(await bannerState(h, 'asset-banner'), {
      cls: 'error values-banner visible', text: 'Image download failed: disk full', width: '100%',
    });
  } finally {
    await h.close();
  }
});

test('trade-history banner texts, widths and hide timing', async () => {
  const h = await openDashboard(browser(), { answers: { sync_backfill_status: { value: { inProgress: true, localTradeCount: 0 } } } });
  try {
    assert.deepEqual(await bannerState(h, 'trade-sync-banner'), {
      cls: 'values-banner visible', text: 'Downloading your trade history... 0', width: '2%',
    });
    const table = [
      [{ status: 'starting', downloaded: 0, total: 0 }, 'values-banner visible', 'Preparing to download your trade history...', '2%'],
      [contractEvent('trade-sync-progress'), 'values-banner visible', 'Downloading your trade history... 200/450 (44%)', '44%'],
      [{ status: 'downloading', downloaded: 1, total: 1000 }, 'values-banner visible', 'Downloading your trade history... 1/1000 (0%)', '2%'],
      [{ status: 'done', downloaded: 1, total: 1 }, 'values-banner visible', 'Trade history restored \u2014 1 trade synced', '100%'],
      [{ status: 'done', downloaded: 0, total: 0 }, 'values-banner visible', 'Trade history up to date', '100%'],
      [contractEvent('trade-sync-progress--error'), 'error values-banner visible', 'Trade sync failed: HTTP 502', '100%'],
      [{ status: 'error' }, 'error values-banner visible', 'Trade sync failed: unknown error', '100%'],
    ];
    for (const [payload, cls, t, width] of table) {
      await h.emit('trade-sync-progress', payload);
      assert.deepEqual(await bannerState(h, 'trade-sync-banner'), { cls, text: t, width }, JSON.stringify(payload));
    }
    await advance(h, 7900, 1000);
    assert.ok((await classes(h, '#trade-sync-banner')).includes('visible'));
    await advance(h, 200, 100);
    assert.ok(!(await classes(h, '#trade-sync-banner')).includes('visible'));
    // Done while the trade history page is shown reloads it.
    await inDash(h, (m) => m.frame.showPage('tradehistory'));
    const loads = (await h.calls('get_trade_history')).length;
    assert.ok(loads >= 1);
    await h.emit('trade-sync-progress', { status: 'done', downloaded: 5, total: 5 });
    await h.waitFor(() => window.__fakeShell.calls.filter((c) => c.cmd === 'get_trade_history').length > 0);
    assert.equal((await h.calls('get_trade_history')).length, loads + 1);
    // Not reloaded while another page is shown.
    await inDash(h, (m) => m.frame.showPage('overview'));
    await h.emit('trade-sync-progress', { status: 'done', downloaded: 5, total: 5 });
    await h.settle();
    assert.equal((await h.calls('get_trade_history')).length, loads + 1);
  } finally {
    await h.close();
  }
});

test('update banner: offer, dismiss, return, and the install outcomes', async () => {
  const h = await openDashboard(browser(), { answers: { installUpdate: { value: null } } });
  try {
    await h.emit('update-available', contractEvent('update-available'));
    assert.deepEqual(await classes(h, '#update-banner'), ['update-banner', 'visible']);
    assert.equal(await text(h, '#update-banner-text-content'), 'A new version is available: 3.8.0');
    assert.equal(await text(h, '#update-banner-version'), '3.8.0');
    assert.equal(await text(h, '#titlebar-update-status'), 'Update available: 3.8.0');
    assert.equal(await h.page.isVisible('#update-install-btn'), true);
    assert.equal(await h.page.isVisible('#update-progress'), false);

    await h.page.click('#update-dismiss-btn');
    assert.deepEqual(await classes(h, '#update-banner'), ['update-banner']);
    await h.emit('update-available', contractEvent('update-available'));
    assert.deepEqual(await classes(h, '#update-banner'), ['update-banner', 'visible']);

    // Rejection: offer state again and the error in the title bar.
    await h.setAnswer('velopack_update', { hold: true });
    await h.page.click('#update-install-btn');
    assert.deepEqual(await classes(h, '#update-banner'), ['downloading', 'update-banner', 'visible']);
    assert.equal(await text(h, '#update-install-btn'), 'Downloading...');
    assert.equal(await text(h, '#update-banner-text-content'), 'Downloading update...');
    assert.equal(await h.page.isVisible('#update-progress'), true);
    await h.emit('updater-status', contractEvent('updater-status'));
    assert.ok((await classes(h, '#update-progress-bar')).includes('indeterminate'));
    await h.emit('updater-status', contractEvent('updater-status--installing'));
    assert.deepEqual(await classes(h, '#update-banner'), ['installing', 'update-banner', 'visible']);
    assert.equal(await text(h, '#update-banner-text-content'), 'Installing update... The app will restart.');
    assert.equal(await h.page.isVisible('#update-install-btn'), true, 'buttons back, dimmed');
    assert.equal(await h.style('.update-banner-actions', 'opacity'), '0.5');
    assert.equal(await h.style('.update-banner-actions', 'pointer-events'), 'none');
    await h.release('velopack_update', { error: 'signature mismatch' });
    assert.deepEqual(await classes(h, '#update-banner'), ['update-banner', 'visible']);
    assert.equal(await text(h, '#update-install-btn'), 'Install Update');
    assert.equal(await text(h, '#update-banner-text-content'), 'A new version is available: 3.8.0');
    assert.equal(await text(h, '#update-progress-text'), '0%');
    assert.equal(await h.page.$eval('#update-progress-bar', (el) => el.style.getPropertyValue('--progress')), '0%');
    assert.equal(await text(h, '#titlebar-update-status'), 'Install failed: signature mismatch');

    // An answer of false: nothing to install any more.
    await h.setAnswer('velopack_update', contractAnswer('velopack_update--up-to-date'));
    await h.page.click('#update-install-btn');
    await h.settle();
    assert.deepEqual(await classes(h, '#update-banner'), ['update-banner']);
    assert.equal(await text(h, '#titlebar-update-status'), 'Up to date');

    // An object answer without success reads its error.
    await h.emit('update-available', contractEvent('update-available'));
    await h.setAnswer('velopack_update', { value: { success: false, error: 'disk full' } });
    await h.page.click('#update-install-btn');
    await h.settle();
    assert.equal(await text(h, '#titlebar-update-status'), 'Install failed: disk full');

    // updater-status from elsewhere does not touch an idle banner.
    await h.emit('updater-status', contractEvent('updater-status'));
    assert.deepEqual(await classes(h, '#update-banner'), ['update-banner', 'visible']);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

// The title bar's status text lives in the hover-only area: a failure also shows in
// the bar itself, where it is seen without hovering, until a check succeeds.
test('a failed update check or install is visible without hovering', async () => {
  const h = await openDashboard(browser(), {
    answers: { get_update_info: { value: { available: false, currentVersion: '3.7.28', error: 'HTTP 503 Service Unavailable', version: null } } },
  });
  try {
    const alert = () => h.eval(() => {
      const el = document.getElementById('titlebar-update-alert');
      const r = el.getBoundingClientRect();
      const shown = !el.hidden && r.width > 0 && getComputedStyle(el).visibility === 'visible' && getComputedStyle(el).opacity === '1';
      return shown ? { text: el.textContent, title: el.title, fits: r.right <= window.innerWidth && el.scrollWidth <= el.clientWidth + 1 } : null;
    });
    await h.page.mouse.move(600, 400);
    // The periodic check's failure, read at start-up.
    assert.deepEqual(await alert(), { text: 'Update check failed', title: 'HTTP 503 Service Unavailable', fits: true });
    await h.screenshot('dashboard-titlebar-update-alert');

    await h.setAnswer('velopack_check', { value: { available: false, error: null, version: null } });
    await h.page.hover('.titlebar-info');
    await h.page.click('#titlebar-update-btn');
    await h.settle();
    await h.page.mouse.move(600, 400);
    assert.equal(await alert(), null, 'a check that succeeds clears it');

    await h.setAnswer('velopack_check', { error: 'transport' });
    await h.page.hover('.titlebar-info');
    await h.page.click('#titlebar-update-btn');
    await h.settle();
    await h.page.mouse.move(600, 400);
    assert.deepEqual(await alert(), { text: 'Update check failed', title: 'transport', fits: true });

    await h.emit('update-available', contractEvent('update-available'));
    await h.setAnswer('velopack_update', { error: 'signature mismatch' });
    await h.page.click('#update-install-btn');
    await h.settle();
    await h.page.mouse.move(600, 400);
    assert.equal((await alert()).text, 'Update install failed: signature mismatch');

    // The versions page says it too, and follows a later failure while it is shown.
    await inDash(h, (m) => m.frame.showPage('versions'));
    assert.equal(await text(h, '#vh-update-problem'), 'Update install failed: signature mismatch');
    await h.setAnswer('velopack_check', { value: { available: false, error: 'feed down', version: null } });
    await h.page.hover('.titlebar-info');
    await h.page.click('#titlebar-update-btn');
    await h.settle();
    assert.equal(await text(h, '#vh-update-problem'), 'Update check failed');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('title bar update check', async () => {
  const h = await openDashboard(browser());
  try {
    const cases = [
      [contractAnswer('velopack_check'), 'Update available: 3.8.0', true],
      [{ value: { available: false, error: 'feed down', version: null } }, 'Check failed', false],
      [{ value: { available: false, error: null, version: null } }, 'Up to date', false],
      // A check that is refused never leaves "Checking...".
      [{ error: 'transport' }, 'Check failed', false],
    ];
    for (const [answer, status, banner] of cases) {
      await h.eval(() => document.getElementById('update-banner').classList.remove('visible'));
      await h.setAnswer('velopack_check', answer);
      await h.page.hover('.titlebar-info');
      await h.page.click('#titlebar-update-btn');
      await h.settle();
      assert.equal(await text(h, '#titlebar-update-status'), status);
      assert.equal((await classes(h, '#update-banner')).includes('visible'), banner);
    }
  } finally {
    await h.close();
  }
});

test('settings-restore dialog: accept, decline, backdrop, failure', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      sync_apply_settings_restore: { hold: true },
      sync_dismiss_settings_restore: { value: null },
    },
  });
  try {
    const offer = contractEvent('sync-restore-available');
    await h.emit('sync-restore-available', offer);
    assert.ok((await classes(h, '#sync-restore-backdrop')).includes('visible'));
    const expected = await h.eval((t) => new Date(t).toLocaleString(), offer.updatedAt);
    assert.equal(await text(h, '#sync-restore-desc'), `A settings backup from ${expected} was found on your account. Restore it?`);

    // Backdrop click hides without dismissing; the offer stays on the account page.
    await h.page.mouse.click(5, 5);
    assert.ok(!(await classes(h, '#sync-restore-backdrop')).includes('visible'));
    assert.equal((await h.calls('sync_dismiss_settings_restore')).length, 0);
    assert.equal(await text(h, '#account-restore-text'), `A settings backup from ${expected} is on your account.`);
    // The shell hands the offer over again (another listener, a reload): it stays put aside.
    await h.emit('sync-restore-available', offer);
    assert.ok(!(await classes(h, '#sync-restore-backdrop')).includes('visible'), 'put aside until the next start');
    // From the account page it opens again; Escape puts it aside as the backdrop does.
    await inDash(h, (m) => m.frame.showPage('account'));
    await h.page.click('#account-restore-btn');
    assert.ok((await classes(h, '#sync-restore-backdrop')).includes('visible'));
    await h.page.keyboard.press('Escape');
    assert.ok(!(await classes(h, '#sync-restore-backdrop')).includes('visible'));
    assert.equal((await h.calls('sync_dismiss_settings_restore')).length, 0);

    // A raw text that is not a date is shown as it is.
    await h.emit('sync-restore-available', { payload: {}, updatedAt: 'yesterday<b>' });
    await h.page.click('#account-restore-btn');
    assert.equal(await text(h, '#sync-restore-updated'), 'yesterday<b>');

    // Failure: "Restore failed" for 2500 ms, then usable again.
    await h.page.click('#sync-restore-accept-btn');
    assert.equal(await text(h, '#sync-restore-accept-btn'), 'Restoring...');
    assert.equal(await h.page.$eval('#sync-restore-accept-btn', (b) => b.disabled), true);
    await h.release('sync_apply_settings_restore', contractAnswer('sync_apply_settings_restore--none'));
    assert.equal(await text(h, '#sync-restore-accept-btn'), 'Restore failed');
    await advance(h, 2400, 400);
    assert.equal(await text(h, '#sync-restore-accept-btn'), 'Restore failed');
    await advance(h, 200, 100);
    assert.equal(await text(h, '#sync-restore-accept-btn'), 'Restore backup');
    assert.equal(await h.page.$eval('#sync-restore-accept-btn', (b) => b.disabled), false);
    assert.ok((await classes(h, '#sync-restore-backdrop')).includes('visible'));

    // Accept: apply, then the settings are read again and the dialog closes.
    await h.setAnswer('get_settings', { value: { defaultValueMode: 'frost', overlayTheme: 'rose' } });
    await h.clearCalls();
    await h.page.click('#sync-restore-accept-btn');
    await h.release('sync_apply_settings_restore', contractAnswer('sync_apply_settings_restore'));
    await h.settle();
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c !== 'get_overlay_status'), ['sync_apply_settings_restore', 'get_settings']);
    assert.equal(await inDash(h, (m) => m.frame.getValueMode()), 'frost');
    assert.equal(await h.eval(() => document.documentElement.className), 'theme-rose');
    assert.ok(!(await classes(h, '#sync-restore-backdrop')).includes('visible'));
    assert.equal(await h.page.isVisible('#account-restore-offer'), false, 'an answered offer leaves the account page');

    // Decline: dismissed on the native side (a failure is ignored), closed.
    await h.emit('sync-restore-available', offer);
    await h.page.click('#account-restore-btn');
    await h.setAnswer('sync_dismiss_settings_restore', { error: 'offline' });
    await h.page.click('#sync-restore-decline-btn');
    await h.settle();
    assert.equal((await h.calls('sync_dismiss_settings_restore')).length, 1);
    assert.ok(!(await classes(h, '#sync-restore-backdrop')).includes('visible'));
    assert.equal(await h.page.isVisible('#account-restore-offer'), false);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('window buttons and the image fallback', async () => {
  const h = await openDashboard(browser(), { images: async () => null });
  try {
    await h.page.click('#btn-minimize');
    await h.page.click('#btn-maximize');
    await h.page.click('#btn-close');
    await h.settle();
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c.startsWith('win_')), ['win_minimize', 'win_maximize', 'win_close']);
    const vis = await inDash(h, (m) => new Promise((resolve) => {
      const a = document.createElement('img');
      a.setAttribute('data-hide-on-error', '');
      const b = document.createElement('img');
      document.body.append(a, b);
      let n = 0;
      const done = () => { if (++n === 2) resolve([a.style.visibility, b.style.visibility]); };
      a.addEventListener('error', done);
      b.addEventListener('error', done);
      a.src = m.frame.itemImg('missing one');
      b.src = m.frame.itemImg('missing two');
    }));
    assert.deepEqual(vis, ['hidden', '']);
  } finally {
    await h.close();
  }
});

test('bridge: one subscription per fan-out event, throwing callbacks skipped, args and answers unchanged', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_items: { value: [] }, values_get_item: { error: 'Item not found: x' } },
  });
  try {
    const r = await h.eval(async () => {
      window.__seen = [];
      window.dashboard.onLogEntry(() => { throw new Error('first fails'); });
      window.dashboard.onLogEntry((p) => window.__seen.push('second ' + p.message));
      window.dashboard.onLogEntry((p) => window.__seen.push('third ' + p.message));
      const unlisten = await window.dashboard.onTradeSyncProgress((p) => window.__seen.push('direct ' + p.status));
      return { unlistenType: typeof unlisten, frozen: Object.isFrozen(window.dashboard) };
    });
    assert.equal(r.unlistenType, 'function');
    assert.equal(r.frozen, true);
    assert.equal(await h.listenerCount('log-entry'), 1, 'still one shell subscription');
    assert.equal(await h.listenerCount('trade-sync-progress'), 2, 'a direct subscription per call');
    const delivered = await h.emit('log-entry', { level: 'info', message: 'm', source: 'app', timestamp: 1 });
    assert.deepEqual(delivered.errors, [], 'the bridge swallows the failing callback');
    await h.emit('trade-sync-progress', { status: 'starting', downloaded: 0, total: 0 });
    assert.deepEqual(await h.eval(() => window.__seen), ['second m', 'third m', 'direct starting']);
    assert.equal(await h.page.$$eval('#console-output .log-line', (e) => e.length), 1, 'the frame callback ran before them');
    assert.equal(await text(h, '#trade-sync-banner-text'), 'Preparing to download your trade history...');

    await h.clearCalls();
    const answers = await h.eval(async () => {
      const items = await window.dashboard.valuesGetItems(undefined, 'fros', undefined, undefined, 5);
      let err = null;
      try { await window.dashboard.valuesGetItem('pets', 'x'); } catch (e) { err = e; }
      await window.dashboard.launchPettora('public', null);
      await window.dashboard.valuesGetItemHistory('Owl', 'pets');
      return { items, err };
    });
    assert.deepEqual(answers, { items: [], err: 'Item not found: x' });
    const args = (await h.calls()).filter((c) => c.cmd !== 'get_overlay_status' && c.cmd !== 'get_logs').map((c) => [c.cmd, c.args]);
    assert.deepEqual(args, [
      ['values_get_items', { search: 'fros', limit: 5 }],
      ['values_get_item', { cat: 'pets', name: 'x' }],
      ['launch_pettora', { mode: 'public', privateCode: null }],
      ['values_get_item_history', { name: 'Owl', cat: 'pets', variant: '' }],
    ]);
  } finally {
    await h.close();
  }
});

test('page modules: one registration per id, calls between pages, failures kept to the page', async () => {
  const h = await openDashboard(browser());
  try {
    const r = await inDash(h, async (m) => {
      const { registerPage, callPage, showPage, currentPage, on } = m.frame;
      const out = {};
      const thrown = (fn) => { try { fn(); return null; } catch (e) { return e.message; } };
      out.twice = thrown(() => registerPage('overview', {}));
      out.badId = [thrown(() => registerPage('Game Items', {})), thrown(() => registerPage('', {})), thrown(() => registerPage(null, {}))];
      out.registered = m.frame.registeredPages();
      window.__log = [];
      registerPage('probe', {
        enter(params) { window.__log.push('enter ' + JSON.stringify(params)); throw new Error('enter failed'); },
        leave() { window.__log.push('leave'); throw new Error('leave failed'); },
        sum(a, b) { return a + b + (this.offset || 0); },
        offset: 10,
      });
      out.absent = [callPage('nothing', 'x'), callPage('console', 'missing'), callPage('probe', 'offset')];
      out.sum = callPage('probe', 'sum', 1, 2);
      out.enter = await showPage('probe', { from: 'settings' });
      out.shownAfterFailedEnter = currentPage();
      await showPage('console');
      out.shownAfterFailedLeave = [currentPage(), document.querySelector('.page.active').id];
      on('values-ready', () => { throw new Error('first listener'); });
      on('values-ready', (p) => window.__log.push('second ' + p.totalItems));
      return out;
    });
    assert.deepEqual(r.twice, 'page registered twice: overview');
    assert.deepEqual(r.badId, ['bad page id: Game Items', 'bad page id: ', 'bad page id: null']);
    assert.deepEqual(r.registered, ['overview', 'console', 'capture', 'gameitems', 'valueupdates', 'calculator', 'versions', 'tradehistory', 'account', 'settings']);
    assert.deepEqual(r.absent, [undefined, undefined, undefined]);
    assert.equal(r.sum, 13);
    assert.equal(r.enter, undefined, 'a failed entry settles showPage');
    assert.equal(r.shownAfterFailedEnter, 'probe');
    assert.deepEqual(r.shownAfterFailedLeave, ['console', 'page-console']);
    await h.emit('values-status', { status: 'ready', totalItems: 7 });
    assert.deepEqual(await h.eval(() => window.__log), ['enter {"from":"settings"}', 'leave', 'second 7']);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

// What the native side sent before the page listened reaches it (the shell hands the
// newest state over): a first start whose values download already failed shows the
// failure, and start-up does not paint it over with "Downloading...".
test('state sent before the page listened: the failed first download and the restore offer show', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_status: { value: { hasData: false, ready: false } } },
    sentBefore: {
      'values-status': { message: 'cannot send the request to http://127.0.0.1:9/api/data/sources: Failed to connect', ready: false, status: 'error', valuesFrom: null },
      'sync-restore-available': contractEvent('sync-restore-available'),
    },
  });
  try {
    assert.equal(await text(h, '#values-banner-text'),
      "Values download failed: Can't reach the value service \u2014 values could not be downloaded yet");
    assert.ok((await classes(h, '#values-banner')).includes('error'));
    assert.ok((await classes(h, '#sync-restore-backdrop')).includes('visible'));
    assert.equal(await h.page.isVisible('#sync-restore-backdrop'), true);
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

// The mascot is drawn at 14 to 56 px in the pages that share the web process:
// they show its small copy (a few KiB decoded in place of the 2 MiB of the
// full picture), which still has twice the pixels of the largest box, and
// keep the full picture as their `src`.
test('logos show the small copy of the mascot, sharp at twice their size', async () => {
  const h = await openDashboard(browser());
  try {
    const logos = await h.page.evaluate(async () => {
      const imgs = ['.titlebar-icon', '.sidebar-logo-img', '.ov-hero-logo'].map((s) => document.querySelector(s));
      await Promise.all(imgs.map((img) => img.decode()));
      return imgs.map((img) => ({
        src: img.getAttribute('src'), current: img.currentSrc, natural: Math.min(img.naturalWidth, img.naturalHeight),
        shown: Math.max(img.getBoundingClientRect().width, img.getBoundingClientRect().height),
      }));
    });
    for (const logo of logos) {
      assert.equal(logo.src, '../assets/branding.png');
      assert.match(logo.current, /\/assets\/branding_128\.png$/);
      assert.ok(logo.shown > 0 && logo.natural >= 2 * logo.shown, JSON.stringify(logo));
    }
  } finally {
    await h.close();
  }
});
