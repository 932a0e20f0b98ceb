// Game items page: paging, category options, search suggestions and Enter,
// refresh, the newest load winning, escaping; screenshots with 130 items.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, inDash, text, advance } from './dash.mjs';
import { itemPictures } from './pictures.mjs';

const browser = useBrowser({ before, after });

const CATS = ['pets', 'pet_accessories', 'toys', 'strollers', 'food', 'houses', 'zz_unlisted'];
const DEMANDS = ['High', 'Amazing', 'Good', 'Low', '', 'Terrible'];

export function makeItems(n) {
  return Array.from({ length: n }, (_, i) => {
    const cat = CATS[i % CATS.length];
    const pets = cat === 'pets';
    return {
      name: 'Item ' + String(i + 1).padStart(3, '0'),
      category: pets ? 'pets' : 'other',
      valueCategory: pets ? 'pets' : 'other',
      displayCategory: cat,
      value: Math.round((n - i) * 37) / 1000,
      demand: DEMANDS[i % DEMANDS.length],
    };
  });
}

async function enterGameItems(h) {
  await inDash(h, (m) => m.frame.showPage('gameitems'));
}

const names = (h) => h.page.$$eval('#gi-grid .gi2-card', (els) => els.map((e) => e.dataset.name));

test('paging: 120 items over three pages, exactly 100 on two, clamping after a shrink', async () => {
  const h = await openDashboard(browser(), { answers: { values_get_items: { value: makeItems(120) } } });
  try {
    await enterGameItems(h);
    assert.equal((await names(h)).length, 50);
    assert.equal(await h.page.isDisabled('#gi-prev'), true);
    await h.page.click('#gi-next');
    await h.waitFor(() => document.querySelector('.gi-page-info').textContent === '2');
    await h.page.click('#gi-next');
    await h.waitFor(() => document.querySelector('.gi-page-info').textContent === '3');
    const third = await names(h);
    assert.deepEqual([third.length, third[0], third[19]], [20, 'Item 101', 'Item 120']);
    assert.equal(await h.page.isDisabled('#gi-next'), true);
    assert.equal(await h.page.isDisabled('#gi-prev'), false);
    // Every grid load asks the whole list, unsearched, descending.
    const last = (await h.calls('values_get_items')).at(-1).args;
    assert.deepEqual(last, { cat: '', search: '', sort: 'value', dir: 'desc', limit: 10000, offset: 0 });

    // A refresh shrinks the list below page 3: the last non-empty page shows.
    await h.setAnswer('values_get_items', { value: makeItems(60) });
    await inDash(h, (m) => m.gameitems.loadGameItemsList());
    assert.equal(await text(h, '.gi-page-info'), '2');
    assert.equal((await names(h)).length, 10);
    assert.equal(await h.page.$$eval('.gi2-empty', (e) => e.length), 0);

    await h.setAnswer('values_get_items', { value: makeItems(100) });
    await inDash(h, (m) => { m.gameitems.gi.page = 1; return m.gameitems.loadGameItemsList(); });
    assert.equal(await text(h, '.gi-page-info'), '2');
    assert.equal(await h.page.isDisabled('#gi-next'), true);

    await h.setAnswer('values_get_items', { value: [] });
    await inDash(h, (m) => m.gameitems.loadGameItemsList());
    assert.equal(await text(h, '.gi2-empty-title'), 'No items found');
    assert.equal(await h.page.$eval('#gi-pagination', (e) => e.children.length), 0);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('category options, the filter, sort by name and the value unit', async () => {
  const items = makeItems(14);
  const h = await openDashboard(browser(), { answers: { values_get_items: { value: items } } });
  try {
    await inDash(h, (m) => { m.gameitems.gi.category = 'gone'; });
    await enterGameItems(h);
    const opts = await h.page.$$eval('#gi-category option', (els) => els.map((o) => [o.value, o.textContent]));
    assert.deepEqual(opts, [['', 'All Categories'], ['food', 'Food'], ['houses', 'Houses'], ['pet_accessories', 'Pet Accessories'],
      ['pets', 'Pets'], ['strollers', 'Strollers'], ['toys', 'Toys'], ['zz_unlisted', 'zz_unlisted']]);
    assert.equal(await inDash(h, (m) => m.gameitems.gi.category), '', 'a category no longer offered is dropped');
    const optionCall = (await h.calls('values_get_items')).find((c) => c.args.sort === 'name');
    assert.deepEqual(optionCall.args, { cat: '', search: '', sort: 'name', dir: 'asc', limit: 10000, offset: 0 });

    await h.page.selectOption('#gi-category', 'toys');
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 2);
    assert.deepEqual(await names(h), ['Item 003', 'Item 010']);
    const card = await h.page.$eval('#gi-grid .gi2-card', (c) => ({
      cat: c.dataset.valueCat,
      label: c.querySelector('.gi2-card-cat').textContent,
      val: c.querySelector('.gi2-card-val').textContent,
      tag: c.querySelector('.gi2-demand-tag') && c.querySelector('.gi2-demand-tag').className,
    }));
    assert.deepEqual(card, { cat: 'other', label: 'Toys', val: '63.49 RP', tag: 'gi2-demand-tag gi-demand-good' });

    // "Sort: Name" asks for names descending and keeps the native order: Z to A.
    await h.setAnswer('values_get_items', {
      match: [{ args: { sort: 'name', dir: 'desc' }, answer: { value: [
        { name: 'zebra', category: 'other', displayCategory: 'toys', value: 1 },
        { name: 'Apple', category: 'other', displayCategory: 'toys', value: 2 }] } }],
      otherwise: { value: items },
    });
    assert.equal(await h.page.$eval('#gi-sort option[value="name"]', (o) => o.textContent), 'Sort: Name');
    await h.page.selectOption('#gi-sort', 'name');
    await h.waitForCall('values_get_items', (a) => a.sort === 'name' && a.dir === 'desc');
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 2 && document.querySelector('#gi-grid .gi2-card').dataset.name === 'zebra');
    assert.deepEqual(await names(h), ['zebra', 'Apple']);

    await h.page.selectOption('#gi-value-mode', 'frost');
    await h.waitForCall('set_setting', (a) => a.key === 'defaultValueMode' && a.value === 'frost');
    await h.waitFor(() => document.querySelector('#gi-grid .gi2-card-val').textContent === '1 Frost');
    assert.equal(await inDash(h, (m) => m.frame.getValueMode()), 'frost');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('search: suggestions once per pause, short texts clear, Enter applies, newest answer wins', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_items: { value: makeItems(30) }, values_search: contractAnswer('values_search') },
  });
  try {
    await enterGameItems(h);
    await h.clearCalls();
    await h.page.type('#gi-search', 'fro');
    // Each keystroke of fewer than two characters reloads the grid unsearched.
    assert.equal((await h.calls('values_get_items')).length, 1);
    await advance(h, 150);
    assert.equal((await h.calls('values_search')).length, 0, 'no search before the pause');
    await advance(h, 100);
    assert.deepEqual((await h.calls('values_search')).map((c) => c.args), [{ query: 'fro' }]);
    await h.waitFor(() => document.getElementById('gi-search-results').classList.contains('show'));
    const rows = await h.page.$$eval('.gi-search-result', (els) => els.map((e) => [e.querySelector('.gi-sr-name').textContent, e.querySelector('.gi-sr-cat').textContent, e.dataset.valueCat]));
    assert.deepEqual(rows, [['Frost Dragon', 'Pets', 'pets'], ['Frost Fury', 'Pets', 'pets'], ['Frosty Scarf', 'Other', 'other']]);
    assert.equal((await h.calls('values_get_items')).length, 1, 'typing alone never changes the grid');

    // Enter applies the text to the grid from page 1.
    await inDash(h, (m) => { m.gameitems.gi.page = 2; });
    await h.page.press('#gi-search', 'Enter');
    const applied = await h.waitForCall('values_get_items', (a) => a.search === 'fro');
    assert.equal(applied.args.offset, 0);
    assert.equal(await inDash(h, (m) => m.gameitems.gi.page), 0);
    assert.equal(await h.page.$eval('#gi-search-results', (e) => e.classList.contains('show')), false);

    // A single letter after a search clears it.
    await h.clearCalls();
    await h.page.fill('#gi-search', 'f');
    await h.waitForCall('values_get_items', (a) => a.search === '');
    assert.equal(await inDash(h, (m) => m.gameitems.gi.searchQuery), '');
    // Enter in an empty box reloads unsearched.
    await h.page.fill('#gi-search', '');
    await h.clearCalls();
    await h.page.press('#gi-search', 'Enter');
    await h.waitForCall('values_get_items', (a) => a.search === '');

    // Two suggestion requests: the older answer, arriving last, is dropped.
    await h.setAnswer('values_search', { hold: true });
    await h.page.fill('#gi-search', 'ab');
    await advance(h, 250);
    await h.page.fill('#gi-search', 'abc');
    await advance(h, 250);
    assert.equal(await h.heldCount('values_search'), 2);
    const held = (await h.calls('values_search')).slice(-2);
    await h.release('values_search', { value: [{ name: 'Newer', category: 'other', value: 1 }] }, held[1].id);
    await h.release('values_search', { value: [{ name: 'Older', category: 'other', value: 1 }] }, held[0].id);
    assert.deepEqual(await h.page.$$eval('.gi-sr-name', (e) => e.map((x) => x.textContent)), ['Newer']);

    // Grid loads too: a slow unsearched load does not overwrite a later search.
    await h.setAnswer('values_get_items', { hold: true });
    await inDash(h, (m) => { m.gameitems.loadGameItemsList(); m.gameitems.gi.searchQuery = 'x'; m.gameitems.loadGameItemsList(); });
    const loads = (await h.calls('values_get_items')).slice(-2);
    await h.release('values_get_items', { value: [{ name: 'Searched', category: 'other', value: 1 }] }, loads[1].id);
    await h.release('values_get_items', { value: makeItems(30) }, loads[0].id);
    assert.deepEqual(await names(h), ['Searched']);

    // A failing search says so in the suggestion list.
    await h.setAnswer('values_search', { error: 'no local store' });
    await h.page.fill('#gi-search', 'zz');
    await advance(h, 250);
    await h.waitFor(() => document.getElementById('gi-search-results').textContent === 'Search failed: no local store');

    // A click outside hides the suggestions; a suggestion click opens its item.
    await h.setAnswer('values_search', contractAnswer('values_search'));
    await h.page.fill('#gi-search', 'fros');
    await advance(h, 250);
    await h.waitFor(() => document.getElementById('gi-search-results').classList.contains('show'));
    await h.page.click('#gi-page-title');
    assert.equal(await h.page.$eval('#gi-search-results', (e) => e.classList.contains('show')), false);
    await h.page.fill('#gi-search', 'frost');
    await advance(h, 250);
    await h.waitFor(() => document.getElementById('gi-search-results').classList.contains('show'));
    await h.page.click('.gi-search-result[data-name="Frost Fury"] .gi-sr-name');
    assert.deepEqual((await h.waitForCall('values_get_item')).args, { cat: 'pets', name: 'Frost Fury' });
    assert.equal(await h.page.$eval('#gi-search-results', (e) => e.classList.contains('show')), false);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('refresh: the button waits, a failure is shown and the grid reloads either way', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_items: { value: makeItems(5) }, values_refresh: { hold: true } },
  });
  try {
    await enterGameItems(h);
    await h.clearCalls();
    await h.page.click('#gi-refresh-btn');
    assert.equal(await text(h, '#gi-refresh-btn'), 'Refreshing...');
    assert.equal(await h.page.isDisabled('#gi-refresh-btn'), true);
    await h.release('values_refresh', { error: 'vendor unreachable' });
    await h.waitFor(() => document.getElementById('gi-refresh-btn').textContent === 'Refresh Values');
    assert.equal(await h.page.isDisabled('#gi-refresh-btn'), false);
    assert.equal(await text(h, '#gi-refresh-error'), 'Refresh failed: The value service sent an answer VESKO could not use');
    await h.waitForCall('values_get_items');

    await h.page.click('#gi-refresh-btn');
    assert.equal(await h.page.isVisible('#gi-refresh-error'), false);
    await h.release('values_refresh', contractAnswer('values_refresh'));
    await h.waitFor(() => !document.getElementById('gi-refresh-btn').disabled);

    // A failing list is shown, not left empty.
    await h.setAnswer('values_get_items', { error: 'store locked' });
    await inDash(h, (m) => m.gameitems.loadGameItemsList());
    assert.equal(await text(h, '.gi2-empty-title'), 'Could not load items');
    assert.equal(await text(h, '.gi2-empty-hint'), 'store locked');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('names with quotes and brackets are shown literally and open as they are', async () => {
  const odd = `Tom's "<b>Big</b>" & Co`;
  const h = await openDashboard(browser(), {
    answers: {
      values_get_items: { value: [{ name: odd, category: 'other', valueCategory: 'other', displayCategory: '<i>x</i>', value: 1, demand: 'Very "High"' }] },
      values_get_item: { value: { name: odd, category: 'other', value: 1 } },
      values_get_item_history: { value: [] },
    },
  });
  try {
    await enterGameItems(h);
    assert.equal(await text(h, '.gi2-card-name'), odd);
    assert.equal(await text(h, '.gi2-card-cat'), '<i>x</i>');
    assert.equal(await h.page.$$eval('#gi-grid b, #gi-grid i', (e) => e.length), 0);
    assert.equal(await h.page.$eval('.gi2-demand-tag', (e) => e.className), 'gi2-demand-tag gi-demand-very-high-');
    await h.page.click('.gi2-card');
    const call = await h.waitForCall('values_get_item');
    assert.deepEqual(call.args, { cat: 'other', name: odd });
    await h.waitFor(() => document.getElementById('gi-history-empty').offsetParent !== null);
    assert.equal(await text(h, '#gi-page-title'), odd);
    await h.page.click('#gi-back-btn');
    assert.equal(await text(h, '#gi-page-title'), 'Game Items');
    assert.equal(await h.page.isVisible('#gi-list-view'), true);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('screenshots: 130 items over mixed categories in two themes', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_items: { value: makeItems(130) } }, images: itemPictures, viewport: { width: 1200, height: 780 },
  });
  try {
    await enterGameItems(h);
    assert.equal((await names(h)).length, 50);
    for (const theme of ['obsidian', 'emerald']) {
      await h.eval((t) => { document.documentElement.className = t === 'obsidian' ? '' : 'theme-' + t; }, theme);
      await h.screenshot('dashboard-gameitems-' + theme);
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('new values: the grid reloads onto its last non-empty page, a shown item is opened again', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      values_get_items: { value: makeItems(120) },
      values_get_item: { value: { name: 'Item 002', category: 'other', value: 1 } },
      values_get_item_history: { value: [] },
    },
  });
  try {
    await enterGameItems(h);
    await inDash(h, (m) => { m.gameitems.gi.page = 2; return m.gameitems.loadGameItemsList(); });
    await h.setAnswer('values_get_items', { value: makeItems(70) });
    await h.emit('values-status', { ready: true, totalItems: 70 });
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 20);
    assert.equal(await text(h, '.gi-page-info'), '2');
    assert.equal(await h.page.isDisabled('#gi-next'), true);

    await h.page.click('.gi2-card[data-name="Item 051"]');
    await h.waitForCall('values_get_item', (a) => a.name === 'Item 051');
    await h.waitFor(() => document.getElementById('gi-detail-name').textContent === 'Item 002');
    await h.clearCalls();
    await h.emit('values-status', { ready: true, totalItems: 70 });
    const again = await h.waitForCall('values_get_item');
    assert.deepEqual(again.args, { cat: 'other', name: 'Item 002' });
    assert.equal((await h.calls('values_get_items')).length, 0, 'the hidden grid is not reloaded');
    assert.equal(await h.page.isVisible('#gi-detail-view'), true);

    // Another page shown: nothing is asked.
    await inDash(h, (m) => m.frame.showPage('calculator'));
    await h.clearCalls();
    await h.emit('values-status', { ready: true, totalItems: 70 });
    await h.settle();
    assert.deepEqual((await h.calls()).filter((c) => c.cmd.startsWith('values_get_item')), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// The technical text of an unreachable service, as the native refresh words it.
const UNREACHABLE = 'cannot send the request to http://127.0.0.1:9/api/data/sources?client=x: Failed to connect to 127.0.0.1 port 9: Connection refused';

// How often a text is on screen (visible elements whose own text holds it).
function shownCount(h, needle) {
  return h.page.evaluate((n) => Array.from(document.querySelectorAll('body *'))
    .filter((el) => el.offsetParent !== null && Array.from(el.childNodes).some((c) => c.nodeType === 3 && c.textContent.includes(n)))
    .length, needle);
}

test('a failed refresh shows one plain sentence once, the details on the console, and the next success clears it', async () => {
  const h = await openDashboard(browser(), {
    answers: { values_get_items: { value: makeItems(5) }, values_refresh: { hold: true } },
  });
  try {
    const warnings = [];
    h.page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    await enterGameItems(h);
    const storedAt = '2026-12-20T01:03:00.000Z';
    const clock = await h.eval((t) => {
      const d = new Date(t);
      return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
    }, storedAt);
    const sentence = "Can't reach the value service \u2014 showing the values from " + clock;
    const failure = { message: UNREACHABLE, ready: false, status: 'error', valuesFrom: storedAt };

    // Nobody asked: the banner tells it, once; the native retries do not tell it again.
    await h.emit('values-status', failure);
    assert.equal(await text(h, '#values-banner-text'), 'Values download failed: ' + sentence);
    await advance(h, 9000, 1000);
    await h.emit('values-status', failure);
    assert.equal(await h.page.isVisible('#values-banner'), false, 'the same failure is not told again');

    // Somebody asked: the answer comes where it was asked for, not in the banner too,
    // whichever of the event and the answer arrives first.
    for (const eventFirst of [true, false]) {
      await h.page.click('#gi-refresh-btn');
      if (eventFirst) await h.emit('values-status', failure);
      await h.release('values_refresh', { error: UNREACHABLE });
      if (!eventFirst) await h.emit('values-status', failure);
      await h.waitFor(() => !document.getElementById('gi-refresh-btn').disabled);
      assert.equal(await text(h, '#gi-refresh-error'), 'Refresh failed: ' + sentence);
      assert.equal(await shownCount(h, sentence), 1, eventFirst ? 'event first' : 'answer first');
    }
    const body = await h.eval(() => document.body.innerText);
    assert.ok(!body.includes('127.0.0.1') && !body.includes('Failed to connect'), 'no technical text on the page');
    assert.ok(warnings.some((w) => w.includes('Failed to connect')), 'the technical text is on the console');

    // The service is back: the next success clears the note.
    await h.emit('values-status', { added: 0, archived: 0, ready: true, sources: [], updated: 0 });
    assert.equal(await h.page.isVisible('#gi-refresh-error'), false);
    assert.equal(await shownCount(h, sentence), 0);
    // A new failure after the success is told again.
    await h.emit('values-status', failure);
    assert.equal(await h.page.isVisible('#values-banner'), true);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a first start without values says they could not be downloaded yet, not "clear filters"', async () => {
  const h = await openDashboard(browser());
  try {
    await h.emit('values-status', { message: UNREACHABLE, ready: false, status: 'error', valuesFrom: null });
    assert.equal(await text(h, '#values-banner-text'),
      "Values download failed: Can't reach the value service \u2014 values could not be downloaded yet");
    assert.equal(await text(h, '#explore-cats'), 'Values could not be downloaded yet');
    await advance(h, 9000, 1000);
    assert.equal(await h.page.isVisible('#values-banner'), true, 'with nothing to show, the failure stays shown');
    await enterGameItems(h);
    assert.equal(await text(h, '.gi2-empty-title'), 'Values could not be downloaded yet');
    // A search that finds nothing is still a search that finds nothing.
    await h.page.fill('#gi-search', 'zz');
    await h.page.press('#gi-search', 'Enter');
    await h.settle();
    assert.equal(await text(h, '.gi2-empty-title'), 'No items found');
    await h.page.fill('#gi-search', '');
    await h.page.press('#gi-search', 'Enter');
    await h.settle();
    // The values come: the list fills without a click.
    await h.setAnswer('values_get_items', { value: makeItems(3) });
    await h.emit('values-status', { added: 1, archived: 0, ready: true, sources: [], updated: 0 });
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 3);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('pictures that arrive later replace the ones missing from the cards', async () => {
  const h = await openDashboard(browser(), { answers: { values_get_items: { value: makeItems(3) } } });
  try {
    await enterGameItems(h);
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 3);
    await h.eval(() => { document.querySelector('#gi-grid .gi2-card').dataset.probe = 'old'; });
    await h.emit('asset-download-progress', { done: 3, failed: 0, total: 3 });
    assert.equal(await h.eval(() => document.querySelector('#gi-grid .gi2-card').dataset.probe || ''), '', 'the cards were drawn again');
    assert.equal(await h.eval(() => document.querySelectorAll('#gi-grid .gi2-card').length), 3);
  } finally {
    await h.close();
  }
});
