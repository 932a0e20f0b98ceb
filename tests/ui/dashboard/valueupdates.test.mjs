// Value changes page: grouping and tier rows, percent texts, filters without
// requests, one request per time button, failures shown, the card click.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, inDash, text, CLOCK_START } from './dash.mjs';
import { itemPictures } from './pictures.mjs';

const browser = useBrowser({ before, after });
const HOUR = 3600000;
const iso = (msAgo) => new Date(CLOCK_START - msAgo).toISOString();
const ch = (name, category, tier, oldValue, newValue, changePct, agoMs) => ({ name, category, tier, oldValue, newValue, changePct, detectedAt: iso(agoMs) });

// Newest first, as the native list answers.
const CHANGES = [
  ch('Shadow Dragon', 'pets', 'Mega', 10, 11, 10.4, HOUR),
  ch('Golden Wings', 'other', null, 0.4, 0.387, -3.25, 2 * HOUR),
  ch('Shadow Dragon', 'pets', 'Regular', 4.5, 4.948, 9.96, 3 * HOUR),
  ch('Shadow Dragon', 'pets', 'Regular', 4, 4.5, 12.5, 5 * HOUR),
  ch('Shadow Dragon', 'pets', null, 1, 2, 100, 6 * HOUR),
  ch('Old Hat', 'other', null, 1, 2, 100, 30 * 24 * HOUR),
];

const cards = (h) => h.page.$$eval('#vu-grid .vu-card', (els) => els.map((c) => ({
  name: c.dataset.name,
  cat: c.dataset.cat,
  rows: Array.from(c.querySelectorAll('.vu-tier-row')).map((r) => [r.querySelector('.vu-tier-label').className, r.querySelector('.vu-val-row').textContent]),
  footer: Array.from(c.querySelectorAll('.vu-card-footer span')).map((s) => s.textContent),
})));

test('cards: one per item, tier rows in order, the later change kept, percent texts', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_changes: { value: CHANGES }, get_value_source: contractAnswer('get_value_source') },
  });
  try {
    await inDash(h, (m) => m.frame.showPage('valueupdates'));
    const c = await cards(h);
    assert.deepEqual(c.map((x) => x.name), ['Shadow Dragon', 'Golden Wings', 'Old Hat']);
    assert.deepEqual(c[0].rows, [
      ['vu-tier-label regular', '643.50\u203a707.56\u2191 10.0%'],
      ['vu-tier-label mega', '1430.00\u203a1573.00\u2191 10%'],
    ]);
    assert.deepEqual(c[0].footer, ['Consensus', '1h ago']);
    assert.deepEqual(c[1].rows, [['vu-tier-label regular', '57.20\u203a55.34\u2193 3.3%']]);
    assert.equal(await text(h, '.vu-card[data-name="Golden Wings"] .vu-tier-label'), 'Value');
    const calls = (await h.calls('values_get_changes')).filter((x) => x.args.limit === 200);
    assert.deepEqual(calls.map((x) => x.args), [{ limit: 200, hours: 24 }]);

    // Pills and search redraw without asking again.
    await h.page.click('.vu-cat-pill[data-cat="other"]');
    assert.deepEqual((await cards(h)).map((x) => x.name), ['Golden Wings', 'Old Hat']);
    await h.page.fill('#vu-search', '  SHADOW ');
    assert.equal(await text(h, '#vu-grid'), 'No value changes detected yet. Changes appear after hourly updates.');
    await h.page.click('.vu-cat-pill[data-cat=""]');
    assert.deepEqual((await cards(h)).map((x) => x.name), ['Shadow Dragon']);
    assert.equal((await h.calls('values_get_changes')).filter((x) => x.args.limit === 200).length, 1);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('time buttons: one request each with its hours; 60 items give 50 cards; failures shown', async () => {
  const many = Array.from({ length: 60 }, (_, i) => ch('Item ' + i, 'other', null, 1, 1.1, 10, i * 60000));
  const h = await openDashboard(browser(), {
    answers: { values_get_changes: { value: many }, get_value_source: { value: { source: 'x', available: [{ name: 'y', label: 'Y' }] } } },
    images: itemPictures,
  });
  try {
    await inDash(h, (m) => m.frame.showPage('valueupdates'));
    assert.equal((await cards(h)).length, 50);
    for (const [btn, hours] of [['', null], ['1', 1], ['168', 168], ['24', 24]]) {
      await h.clearCalls();
      await h.page.click(`.vu-time-btn[data-hours="${btn}"]`);
      await h.waitForCall('values_get_changes');
      await h.settle();
      assert.deepEqual((await h.calls('values_get_changes')).map((x) => x.args), [{ limit: 200, hours }]);
      assert.deepEqual(await h.page.$$eval('.vu-time-btn.active', (e) => e.map((b) => b.dataset.hours)), [btn]);
    }
    assert.equal((await cards(h))[0].footer[0], 'Consensus', 'no matching source leaves the default label');

    // 130 changes over pets' tiers and other items, for the pictures.
    const tiers = ['Regular', 'Neon', 'Mega'];
    const moved = (name, cat, tier, old, pct, ago) => ch(name, cat, tier, old, Math.round(old * (100 + pct) * 10) / 1000, pct, ago);
    const mixed = Array.from({ length: 130 }, (_, i) => (i % 4 === 3
      ? moved('Toy ' + i, 'other', null, 0.5, (i % 7) * 10 - 25, i * 90000)
      : moved('Pet ' + (i % 40), 'pets', tiers[i % 3], 1 + i / 50, (i % 2 ? -1 : 1) * (2 + i / 10), i * 90000)));
    await h.setAnswer('values_get_changes', { value: mixed });
    await h.page.click('.vu-time-btn[data-hours="168"]');
    await h.waitFor(() => document.querySelectorAll('.vu-card .vu-tier-label.mega').length > 3);
    for (const theme of ['obsidian', 'frost']) {
      await h.eval((t) => { document.documentElement.className = t === 'obsidian' ? '' : 'theme-' + t; }, theme);
      await h.screenshot('dashboard-valueupdates-' + theme);
    }

    // The newest load wins; a failure clears the cards and says so.
    await h.setAnswer('values_get_changes', { hold: true });
    await h.page.click('.vu-time-btn[data-hours="1"]');
    await h.page.click('.vu-time-btn[data-hours="168"]');
    const [older, newer] = (await h.calls('values_get_changes')).slice(-2);
    await h.release('values_get_changes', { error: 'db locked' }, newer.id);
    await h.release('values_get_changes', { value: many }, older.id);
    assert.equal(await text(h, '#vu-grid'), 'Could not load value changes: db locked');
    assert.deepEqual(await inDash(h, (m) => m.valueupdates.vu.changesCache), []);
    // Filters redraw from the cache and keep saying so; the next good load clears it.
    await h.page.fill('#vu-search', 'item');
    await h.page.click('.vu-cat-pill[data-cat="other"]');
    assert.equal(await text(h, '#vu-grid'), 'Could not load value changes: db locked');
    await h.setAnswer('values_get_changes', { value: many });
    await h.page.click('.vu-time-btn[data-hours="24"]');
    await h.waitFor(() => document.querySelectorAll('#vu-grid .vu-card').length === 50);
  } finally {
    await h.close();
  }
});

test('a card opens the item on the game items page after its entry load', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      values_get_changes: contractAnswer('values_get_changes'),
      values_get_item: contractAnswer('values_get_item--other'),
      values_get_item_history: { value: [] },
    },
  });
  try {
    await inDash(h, (m) => m.frame.showPage('valueupdates'));
    await h.setAnswer('values_get_items', { match: [{ args: { sort: 'name', limit: 10000 }, answer: { hold: true } }], otherwise: { value: [] } });
    await h.page.click('.vu-card[data-name="Golden Wings"]');
    await h.settle();
    assert.equal(await inDash(h, (m) => m.frame.currentPage()), 'gameitems');
    assert.equal((await h.calls('values_get_item')).length, 0);
    await h.release('values_get_items', { value: [] });
    const call = await h.waitForCall('values_get_item');
    assert.deepEqual(call.args, { cat: 'other', name: 'Golden Wings' });
    await h.waitFor(() => document.getElementById('gi-detail-name').textContent === 'Golden Wings');

    // A name with markup and quotes is shown as text and opens as it is.
    const odd = `Tom's "<img src=x>" & <b>Co</b>`;
    await h.setAnswer('values_get_changes', { value: [ch(odd, 'pets', 'Neon', 1, 2, 100, HOUR)] });
    await h.setAnswer('values_get_items', { value: [] });
    await inDash(h, (m) => m.frame.showPage('valueupdates'));
    assert.equal(await text(h, '.vu-card-name'), odd);
    assert.equal(await h.page.$$eval('#vu-grid b, #vu-grid img:not([data-hide-on-error])', (e) => e.length), 0);
    await h.page.click('.vu-card');
    const oddCall = await h.waitForCall('values_get_item', (a) => a.name === odd);
    assert.equal(oddCall.args.cat, 'pets');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
