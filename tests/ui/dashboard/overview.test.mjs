// Overview page: figures, category tiles, value movers and the errors card;
// screenshots of the overview and console in every theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, text, classes, inDash, CLOCK_START } from './dash.mjs';

const browser = useBrowser({ before, after });

const iso = (msAgo) => new Date(CLOCK_START - msAgo).toISOString();
const HOUR = 3600000;

function pet(name, normal, extra = {}) {
  return { name, category: 'pets', displayCategory: 'pets', baseValue: normal, value: normal, values: { Normal: normal }, ...extra };
}
function other(name, value, displayCategory) {
  return { name, category: 'other', displayCategory, value };
}

const ITEMS = [
  pet('Shadow Dragon', 5),
  pet('Frost Dragon', 1),
  pet('Cheap Pet', 0.005),
  pet('Zero Pet', 2),
  other('Golden Wings', 0.4, 'pet_accessories'),
  other('Stroller A', 0.2, 'strollers'),
  other('Cozy House', 3, 'houses'),
  other('Toy Car', 0.5, 'toys'),
  other('Odd Thing', 0.3, 'zz_unlisted'),
  { name: 'Bare', category: 'other', value: 0.9 },
  pet('Pet 1', 1), pet('Pet 2', 1), pet('Pet 3', 1), pet('Pet 4', 1), pet('Pet 5', 1), pet('Pet 6', 1),
];

// Newest first, as the native list answers.
const CHANGES_7D = [
  // Shadow Dragon regular moved three times: 4 -> 4.5 -> 4.8 -> 6 (newest)
  { name: 'Shadow Dragon', category: 'pets', oldValue: 4.8, newValue: 6, detectedAt: iso(2 * HOUR), tier: 'Regular' },
  { name: 'Shadow Dragon', category: 'pets', oldValue: 10, newValue: 50, detectedAt: iso(3 * HOUR), tier: 'Mega' },
  { name: 'Shadow Dragon', category: 'pets', oldValue: 4.5, newValue: 4.8, detectedAt: iso(30 * HOUR), tier: 'Regular' },
  { name: 'Shadow Dragon', category: 'pets', oldValue: 1, newValue: 9, detectedAt: iso(31 * HOUR), tier: 'Neon' },
  { name: 'Shadow Dragon', category: 'pets', oldValue: 4, newValue: 4.5, detectedAt: iso(50 * HOUR), tier: 'Regular' },
  { name: 'Cheap Pet', category: 'pets', oldValue: 0.001, newValue: 0.005, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Zero Pet', category: 'pets', oldValue: 0, newValue: 2, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Golden Wings', category: 'other', oldValue: 0.5, newValue: 0.4, detectedAt: iso(5 * 60000), tier: null },
  { name: 'Toy Car', category: 'other', oldValue: 0.4347826, newValue: 0.5, detectedAt: iso(26 * HOUR), tier: null },
  { name: 'Pet 1', category: 'pets', oldValue: 1, newValue: 1.01, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Pet 2', category: 'pets', oldValue: 1, newValue: 1.02, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Pet 3', category: 'pets', oldValue: 1, newValue: 0.97, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Pet 4', category: 'pets', oldValue: 1, newValue: 1.04, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Pet 5', category: 'pets', oldValue: 1, newValue: 1.05, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Pet 6', category: 'pets', oldValue: 1, newValue: 1.06, detectedAt: iso(HOUR), tier: 'Regular' },
  { name: 'Unlisted', category: 'pets', oldValue: 1, newValue: 3, detectedAt: iso(HOUR), tier: 'Regular' },
];

const CHANGES_24H = CHANGES_7D.slice(0, 4);

function overviewAnswers(extra = {}) {
  return {
    values_get_items: { value: ITEMS },
    values_get_changes: {
      match: [
        { args: { limit: 1000, hours: 24 }, answer: { value: CHANGES_24H } },
        { args: { limit: 2000, hours: 168 }, answer: { value: CHANGES_7D } },
      ],
      otherwise: { error: 'unexpected arguments' },
    },
    ...extra,
  };
}

test('overview figures and the update line', async () => {
  const many = Array.from({ length: 1234 }, (_, i) => other('Item ' + i, 1, i % 2 ? 'toys' : 'food'));
  const h = await openDashboard(browser(), {
    answers: overviewAnswers({
      values_get_items: { value: many.concat([{ name: 'x', category: 'pets' }, { name: 'y' }]) },
      get_update_info: { value: { available: true, version: '3.9.1' } },
    }),
  });
  try {
    assert.equal(await text(h, '#ov-stat-items-val'), '1,236');
    assert.equal(await text(h, '#ov-stat-cats-val'), '4');
    assert.equal(await text(h, '#ov-stat-changes-val'), '4', 'every tier counted');
    const itemCalls = (await h.calls('values_get_items')).map((c) => c.args);
    assert.ok(itemCalls.some((a) => JSON.stringify(a) === JSON.stringify({ cat: '', search: '', sort: 'name', dir: 'asc', limit: 100000, offset: 0 })));
    assert.equal(await text(h, '#titlebar-update-status'), 'Update available: 3.9.1');
    // The movers are drawn from the same answer: one whole-list request per
    // refresh (one seven-day change request each), not one per card.
    assert.equal(await text(h, '#ov-changes-list'), 'No value changes detected yet');
    const refreshes = (await h.calls('values_get_changes')).filter((c) => c.args.hours === 168).length;
    assert.ok(refreshes >= 1);
    assert.equal((await h.calls('values_get_items')).filter((c) => c.args.limit === 100000).length, refreshes);
  } finally {
    await h.close();
  }

  // A failed list keeps "--" and asks nothing more.
  const h2 = await openDashboard(browser(), { answers: overviewAnswers({ values_get_items: { error: 'no source' } }) });
  try {
    for (const id of ['#ov-stat-items-val', '#ov-stat-cats-val', '#ov-stat-changes-val']) assert.equal(await text(h2, id), '--');
    assert.equal((await h2.calls('values_get_changes')).filter((c) => c.args.hours === 24).length, 0);
  } finally {
    await h2.close();
  }
});

test('value movers: regular tier only, oldest old to newest new, floors, top eight', async () => {
  const h = await openDashboard(browser(), { answers: overviewAnswers() });
  try {
    const rows = await h.page.$$eval('#ov-changes-list .ov-change-row', (els) => els.map((r) => ({
      name: r.dataset.name,
      cat: r.dataset.cat,
      shown: r.querySelector('.ov-change-name').textContent,
      time: r.querySelector('.ov-change-time').textContent,
      delta: r.querySelector('.ov-change-delta').textContent,
      dir: r.querySelector('.ov-change-delta').className,
      img: r.querySelector('img.ov-change-img').getAttribute('src'),
      lazy: r.querySelector('img.ov-change-img').loading,
    })));
    assert.deepEqual(rows.map((r) => [r.name, r.delta]), [
      ['Shadow Dragon', '+50.0%'],
      ['Golden Wings', '-20.0%'],
      ['Toy Car', '+15.0%'],
      ['Pet 6', '+6.0%'],
      ['Pet 5', '+5.0%'],
      ['Pet 4', '+4.0%'],
      ['Pet 3', '-3.0%'],
      ['Pet 2', '+2.0%'],
    ]);
    assert.deepEqual(rows[0], {
      name: 'Shadow Dragon', cat: 'pets', shown: 'Shadow Dragon', time: '2h ago', delta: '+50.0%',
      dir: 'ov-change-delta up', img: 'http://item-img.localhost/item/Shadow%20Dragon', lazy: 'lazy',
    });
    assert.equal(rows[1].dir, 'ov-change-delta down');
    assert.equal(rows[1].time, '5m ago');
    assert.equal(rows[2].time, '1d ago');
    assert.equal(await h.page.$$eval('img.ov-change-img[data-hide-on-error]', (e) => e.length), 8);
  } finally {
    await h.close();
  }
});

test('value movers: empty, failure, and a click opening the item detail after the page load', async () => {
  const h = await openDashboard(browser(), { answers: overviewAnswers({ values_get_changes: { value: [] } }) });
  try {
    assert.equal(await text(h, '#ov-changes-list'), 'No value changes detected yet');
    await h.setAnswer('values_get_changes', { error: 'db locked' });
    await inDash(h, (m) => m.overview.loadOverviewChanges());
    assert.equal(await text(h, '#ov-changes-list'), 'Could not load changes');

    await h.setAnswer('values_get_changes', overviewAnswers().values_get_changes);
    await inDash(h, (m) => m.overview.loadOverviewChanges());
    // The game items page's entry load (its category list) is held: the
    // detail opens only once it has finished.
    await h.setAnswer('values_get_items', {
      match: [{ args: { sort: 'name', dir: 'asc' }, answer: { hold: true } }],
      otherwise: { value: ITEMS },
    });
    await h.setAnswer('values_get_item', { value: { name: 'Golden Wings', category: 'other', value: 0.4 } });
    await h.page.click('.ov-change-row[data-name="Golden Wings"] .ov-change-name');
    await h.settle();
    assert.equal(await inDash(h, (m) => m.frame.currentPage()), 'gameitems');
    assert.equal((await h.calls('values_get_item')).length, 0);
    await h.release('values_get_items', { value: ITEMS });
    const open = await h.waitForCall('values_get_item');
    assert.deepEqual(open.args, { cat: 'other', name: 'Golden Wings' });
    await h.waitFor(() => document.getElementById('gi-detail-name').textContent === 'Golden Wings');
    assert.equal(await h.page.isVisible('#gi-list-view'), false);
  } finally {
    await h.close();
  }
});

test('category tiles: order, labels, counts, samples, retry and the tile click', async () => {
  const h = await openDashboard(browser(), { answers: overviewAnswers({ values_get_items: { value: [] } }) });
  try {
    assert.equal(await text(h, '#explore-cats'), 'No item categories available yet');
    assert.deepEqual(await classes(h, '#explore-cats > div'), ['empty-state']);
    assert.equal(await inDash(h, (m) => m.overview.catsState.loaded), false);

    const list = [other('Ball', 1, 'toys'), other('Apple', 1, 'food'), { name: '', category: 'other', value: 1 },
      other('<img src=x>', 1, 'toys'), pet('Dog', 1), other('Hat', 1, 'zz_unlisted')];
    await h.setAnswer('values_get_items', { value: list });
    await inDash(h, (m) => m.frame.showPage('overview'));
    const tiles = await h.page.$$eval('#explore-cats .explore-cat-btn', (els) => els.map((b) => ({
      cat: b.dataset.cat,
      cls: b.className,
      title: b.title,
      label: b.querySelector('.explore-cat-label').textContent,
      count: b.querySelector('.explore-cat-count').textContent,
      sub: b.querySelector('.explore-cat-sub').textContent,
    })));
    assert.deepEqual(tiles.map((t) => t.cat), ['pets', 'food', 'other', 'toys', 'zz_unlisted']);
    assert.deepEqual(tiles[0], { cat: 'pets', cls: 'explore-cat-btn cat-pets', title: 'Pets \u00b7 1 item', label: 'Pets', count: '1 item', sub: 'Dog' });
    assert.equal(tiles[2].sub, 'Mystery Pick');
    assert.equal(tiles[3].title, 'Toys \u00b7 2 items');
    assert.ok(['Ball', '<img src=x>'].includes(tiles[3].sub));
    assert.equal(tiles[4].label, 'zz_unlisted');
    assert.equal(await h.page.$$eval('#explore-cats img:not(.explore-cat-img)', (e) => e.length), 0, 'names are text');
    // The flag keeps the tiles across visits.
    const before = (await h.calls('values_get_items')).filter((c) => c.args.limit === 10000).length;
    await inDash(h, (m) => m.frame.showPage('overview'));
    assert.equal((await h.calls('values_get_items')).filter((c) => c.args.limit === 10000).length, before);
    // The tile arrow and sub line are hidden inside the overview card.
    assert.equal(await h.style('#explore-cats .explore-cat-sub', 'display'), 'none');

    // Many items: grouped count.
    await inDash(h, (m) => { m.overview.catsState.loaded = false; });
    await h.setAnswer('values_get_items', { value: Array.from({ length: 1500 }, (_, i) => pet('P' + i, 1)) });
    await inDash(h, (m) => m.overview.loadExploreCats());
    assert.equal(await text(h, '#explore-cats .explore-cat-count'), '1,500 items');
    assert.equal(await h.page.$eval('#explore-cats .explore-cat-btn', (b) => b.title), 'Pets \u00b7 1500 items');

    // A click waits for the game items page load, then shows the category there.
    const mixed = [pet('Dog', 1), other('Ball', 1, 'toys')];
    await h.setAnswer('values_get_items', {
      match: [{ args: { sort: 'name', dir: 'asc' }, answer: { hold: true } }],
      otherwise: { value: mixed },
    });
    await h.page.click('#explore-cats .explore-cat-btn[data-cat="pets"]');
    await h.settle();
    assert.equal(await inDash(h, (m) => m.gameitems.gi.category), '');
    await h.release('values_get_items', { value: mixed });
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 1);
    assert.equal(await inDash(h, (m) => m.gameitems.gi.category), 'pets');
    assert.equal(await h.page.$eval('#gi-category', (s) => s.value), 'pets');
    assert.equal(await h.page.getAttribute('#gi-grid .gi2-card', 'data-name'), 'Dog');
  } finally {
    await h.close();
  }
});

test('"View all" opens the game items and value changes pages with their entry loads', async () => {
  const h = await openDashboard(browser(), {
    answers: overviewAnswers({ values_get_changes: { value: CHANGES_24H } }),
  });
  try {
    for (const [page, cmd, shown] of [
      ['gameitems', 'values_get_items', '#gi-grid .gi2-card'],
      ['valueupdates', 'values_get_changes', '#vu-grid .vu-card'],
    ]) {
      await inDash(h, (m) => m.frame.showPage('overview'));
      await h.clearCalls();
      await h.page.click(`#page-overview .ov-bento-link[data-page="${page}"]`);
      assert.equal(await inDash(h, (m) => m.frame.currentPage()), page);
      await h.waitForCall(cmd);
      await h.waitFor((sel) => document.querySelectorAll(sel).length > 0, shown);
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('errors card shows the newest ten, newest first, as text', async () => {
  const errors = Array.from({ length: 12 }, (_, i) => ({ timestamp: new Date(2026, 0, 1, 10, 0, i).getTime(), message: `<b>error ${i}</b>` }));
  const h = await openDashboard(browser(), { answers: { get_errors: { value: errors } } });
  try {
    assert.equal(await h.page.isVisible('#error-card'), true);
    const rows = await h.page.$$eval('#error-list .error-entry', (els) => els.map((e) => [e.querySelector('.error-time').textContent, e.querySelector('.error-msg').textContent]));
    assert.equal(rows.length, 10);
    assert.deepEqual(rows[0], ['10:00:11', '<b>error 11</b>']);
    assert.deepEqual(rows[9], ['10:00:02', '<b>error 2</b>']);
    await h.setAnswer('get_errors', { value: [] });
    await inDash(h, (m) => m.frame.showPage('overview'));
    assert.equal(await h.page.isVisible('#error-card'), false);
  } finally {
    await h.close();
  }
});

function entry(i, extra = {}) {
  return { level: 'info', message: `line ${i}`, source: 'app', timestamp: CLOCK_START + i * 1000, ...extra };
}

test('screenshots of the overview and console in each theme', async () => {
  const logs = [
    entry(0, { message: 'Values refreshed', source: 'values' }),
    entry(1, { message: 'Engine started', source: 'app' }),
    entry(2, { message: 'YOU:', source: 'server' }),
    entry(3, { message: '  > Shadow Dragon [Mega Neon Fly Ride]', source: 'server' }),
    entry(4, { message: '  > Frost Dragon [Neon]', source: 'server' }),
    entry(5, { message: 'THEM:', source: 'server' }),
    entry(6, { message: '  > Owl [Fly Ride]', source: 'server' }),
    entry(7, { message: '  > Crow', source: 'server' }),
    entry(8, { message: 'Trade backup failed: HTTP 502', source: 'sync', level: 'error' }),
    ...contractAnswer('get_logs').value,
  ];
  const h = await openDashboard(browser(), {
    answers: overviewAnswers({
      get_logs: { value: logs },
      get_overlay_status: { value: { mode: null, overlay: true, overlayRunning: true, roblox: true, running: true, tradeCount: 7, uptime: 4520000 } },
      get_errors: { value: [{ timestamp: CLOCK_START - 60000, message: 'Pipe connection lost' }] },
    }),
  });
  try {
    for (const theme of ['obsidian', 'frost', 'rose', 'emerald']) {
      await h.eval((t) => { document.documentElement.className = t === 'obsidian' ? '' : 'theme-' + t; }, theme);
      await inDash(h, (m) => m.frame.showPage('overview'));
      await h.screenshot(`dashboard-overview-${theme}`);
      await inDash(h, (m) => m.frame.showPage('console'));
      await h.screenshot(`dashboard-console-${theme}`);
    }
    const accents = [];
    for (const theme of ['', 'theme-frost', 'theme-rose', 'theme-emerald']) {
      await h.eval((t) => { document.documentElement.className = t; }, theme);
      accents.push(await h.eval(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()));
    }
    assert.deepEqual(accents, ['#a78bfa', '#60a5fa', '#f472b6', '#34d399']);
    await inDash(h, (m) => { document.documentElement.className = ''; m.startflow.showLaunchDialog(); });
    await h.screenshot('dashboard-launch-dialog');
  } finally {
    await h.close();
  }
});
