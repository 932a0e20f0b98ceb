// Keyboard habits of the dashboard: Escape closes every dialog, the search
// suggestions and the trade-history menu; item cards are reached with Tab and
// open with Enter; names and values can be selected for copying.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, contractEvent } from '../support/harness.mjs';
import { openDashboard, inDash, until, hasClass } from './dash.mjs';

const browser = useBrowser({ before, after });

const ITEMS = contractAnswer('values_get_items');

function dashAnswers(extra = {}) {
  return {
    values_get_items: ITEMS,
    values_search: contractAnswer('values_search'),
    values_get_item: contractAnswer('values_get_item'),
    values_get_item_history: { value: [] },
    values_get_changes: contractAnswer('values_get_changes'),
    get_trade_history: contractAnswer('get_trade_history'),
    ...extra,
  };
}

const shown = (h, selector, cls) => hasClass(h, selector, cls);

// Each row: how to open it, the open-state probe, then Escape must close it.
const OPENERS = [
  {
    what: 'start error dialog',
    answers: { ensure_bundles_current: { error: 'network unreachable' } },
    open: async (h) => {
      await h.page.click('#toggle-overlay-btn');
      await until(h, () => shown(h, '#start-error-backdrop', 'visible'), 2000);
    },
    isOpen: (h) => shown(h, '#start-error-backdrop', 'visible'),
  },
  {
    what: 'game launch dialog',
    answers: { ensure_bundles_current: contractAnswer('ensure_bundles_current'), check_roblox_running: { value: false } },
    open: async (h) => {
      await h.page.click('#toggle-overlay-btn');
      await until(h, () => shown(h, '#launch-dialog-backdrop', 'visible'), 2000);
    },
    isOpen: (h) => shown(h, '#launch-dialog-backdrop', 'visible'),
  },
  {
    what: 'settings restore dialog',
    open: (h) => h.emit('sync-restore-available', contractEvent('sync-restore-available')),
    isOpen: (h) => shown(h, '#sync-restore-backdrop', 'visible'),
    after: async (h) => {
      assert.equal((await h.calls('sync_dismiss_settings_restore')).length, 0, 'Escape declines nothing');
      assert.equal((await h.calls('sync_apply_settings_restore')).length, 0);
    },
  },
  {
    what: 'calculator item picker',
    open: async (h) => {
      await inDash(h, (m) => m.frame.showPage('calculator'));
      await h.page.click('#calc-grid-yours .calc-slot.add');
    },
    isOpen: (h) => h.eval(() => !document.getElementById('calc-picker-backdrop').classList.contains('hidden')),
  },
  {
    what: 'game items search suggestions',
    open: async (h) => {
      await inDash(h, (m) => m.frame.showPage('gameitems'));
      await h.page.fill('#gi-search', 'fro');
      await until(h, () => shown(h, '#gi-search-results', 'show'));
    },
    isOpen: (h) => shown(h, '#gi-search-results', 'show'),
  },
  {
    what: 'trade-history menu',
    open: async (h) => {
      await inDash(h, (m) => m.frame.showPage('tradehistory'));
      const box = await h.page.locator('.th-item[data-item-name]').first().boundingBox();
      await h.page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
    },
    isOpen: (h) => h.eval(() => document.querySelector('.th-ctx-menu').classList.contains('visible')),
  },
  {
    what: 'trade-history search suggestions',
    open: async (h) => {
      await inDash(h, (m) => m.frame.showPage('tradehistory'));
      await h.page.fill('#th-search-input', 'fro');
      await until(h, () => shown(h, '#th-search-dropdown', 'visible'));
    },
    isOpen: (h) => shown(h, '#th-search-dropdown', 'visible'),
  },
];

test('Escape closes every dialog, the search suggestions and the trade-history menu', async () => {
  for (const row of OPENERS) {
    const h = await openDashboard(browser(), { answers: dashAnswers(row.answers) });
    try {
      await row.open(h);
      assert.equal(await row.isOpen(h), true, row.what + ' opened');
      await h.page.keyboard.press('Escape');
      await h.settle();
      assert.equal(await row.isOpen(h), false, 'Escape closes the ' + row.what);
      if (row.after) await row.after(h);
    } finally {
      await h.close();
    }
  }
});

test('the trade-history menu closes before an item filter ends', async () => {
  const h = await openDashboard(browser(), { answers: dashAnswers() });
  try {
    await inDash(h, (m) => m.frame.showPage('tradehistory'));
    const first = h.page.locator('.th-item[data-item-name]').first();
    let box = await first.boundingBox();
    await h.page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
    await h.page.click('#th-ctx-find');
    const filtering = () => h.eval(() => document.querySelectorAll('#th-list .th-item-highlight').length > 0);
    assert.equal(await filtering(), true);
    box = await first.boundingBox();
    await h.page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
    await h.page.keyboard.press('Escape');
    assert.equal(await h.eval(() => document.querySelector('.th-ctx-menu').classList.contains('visible')), false);
    assert.equal(await filtering(), true, 'the first Escape only closes the menu');
    await h.page.keyboard.press('Escape');
    assert.equal(await filtering(), false, 'the second one ends the filter');
  } finally {
    await h.close();
  }
});

test('item cards are reached with Tab and open with Enter; names and values can be selected', async () => {
  const h = await openDashboard(browser(), { answers: dashAnswers() });
  try {
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 3);
    await h.page.focus('#gi-sort');
    await h.page.keyboard.press('Tab');
    const focused = await h.eval(() => document.activeElement.classList.contains('gi2-card') && document.activeElement.dataset.name);
    assert.equal(focused, 'Frost Dragon', 'the first card follows the last control');
    await h.page.keyboard.press('Tab');
    assert.equal(await h.eval(() => document.activeElement.dataset.name), 'Frost Fury');
    await h.clearCalls();
    await h.page.keyboard.press('Enter');
    const call = await h.waitForCall('values_get_item');
    assert.equal(call.args.name, 'Frost Fury');

    // The detail's name is selected by a triple click, as a player copies it.
    await h.waitFor(() => document.getElementById('gi-detail-name').textContent === 'Frost Dragon');
    await h.page.click('#gi-detail-name', { clickCount: 3 });
    assert.equal((await h.eval(() => String(window.getSelection())).then((s) => s.trim())), 'Frost Dragon');

    // Value changes: a card opens with Enter too.
    await inDash(h, (m) => m.frame.showPage('valueupdates'));
    await h.waitFor(() => document.querySelectorAll('#vu-grid .vu-card').length > 0);
    await h.page.focus('#vu-grid .vu-card');
    await h.clearCalls();
    await h.page.keyboard.press('Enter');
    assert.equal((await h.waitForCall('values_get_item')).args.name, 'Frost Dragon');

    // Every name and value the pages show takes a text selection.
    const selectable = await h.eval(() => ['.gi2-card-name', '.gi2-card-val', '.gi-detail-name', '.gi-detail-value', '.vu-card-name']
      .map((sel) => { const el = document.querySelector(sel); return sel + ':' + (el ? getComputedStyle(el).userSelect : 'missing'); }));
    assert.deepEqual(selectable, ['.gi2-card-name:text', '.gi2-card-val:text', '.gi-detail-name:text', '.gi-detail-value:text', '.vu-card-name:text']);
    // A selection made inside a card does not open it.
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    if (await h.page.isVisible('#gi-back-btn')) await h.page.click('#gi-back-btn');
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-card').length === 3);
    await h.clearCalls();
    // A drag across the first card's name, as a player selects it to copy.
    const name = await h.page.locator('#gi-grid .gi2-card .gi2-card-name').first().boundingBox();
    await h.page.mouse.move(name.x + 1, name.y + name.height / 2);
    await h.page.mouse.down();
    await h.page.mouse.move(name.x + name.width - 1, name.y + name.height / 2, { steps: 5 });
    await h.page.mouse.up();
    await h.settle();
    assert.equal((await h.eval(() => String(window.getSelection()))).length > 3, true, 'a part of the name is selected');
    assert.equal((await h.calls('values_get_item')).length, 0, 'selecting a name opens nothing');
  } finally {
    await h.close();
  }
});
