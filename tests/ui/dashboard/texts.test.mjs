// Small texts and placements of the dashboard: counts written in the singular
// for one, and the game items demand tag in the card picture's top right.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, inDash } from './dash.mjs';
import { countText } from '../../../src-ui/shared/text.js';

const browser = useBrowser({ before, after });

test('count texts: one item, many items', () => {
  const rows = [[0, 'item', '0 items'], [1, 'item', '1 item'], [2, 'item', '2 items'], [1, 'trade', '1 trade'], [21, 'trade', '21 trades']];
  for (const [n, noun, text] of rows) assert.equal(countText(n, noun), text);
  assert.equal(countText(1234, 'item', 'items', '1,234'), '1,234 items');
  assert.equal(countText(1, 'Loss', 'Losses'), '1 Loss');
});

test('every count on the dashboard reads "1 item" for one and "N items" for more', async () => {
  const items = [
    { name: 'Lone Toy', category: 'other', displayCategory: 'toys', value: 0.1 },
    { name: 'Cow', category: 'pets', displayCategory: 'pets', value: 0.2 },
    { name: 'Owl', category: 'pets', displayCategory: 'pets', value: 0.3 },
  ];
  const h = await openDashboard(browser(), { answers: { values_get_items: { value: items } } });
  try {
    const tiles = await h.page.$$eval('#explore-cats .explore-cat-btn', (els) => Object.fromEntries(els.map((e) =>
      [e.dataset.cat, [e.querySelector('.explore-cat-count').textContent, e.title]])));
    assert.deepEqual(tiles.toys, ['1 item', 'Toys \u00b7 1 item']);
    assert.deepEqual(tiles.pets, ['2 items', 'Pets \u00b7 2 items']);

    await h.emit('values-status', { status: 'ready', totalItems: 1, changes: 0 });
    assert.equal(await h.page.textContent('#values-banner-text'), 'Values updated \u2014 1 item');

    await inDash(h, (m) => m.frame.showPage('calculator'));
    await inDash(h, (m) => { m.calculator.calc.yours.push({ name: 'Cow', category: 'pets', value: 0.2, variant: '' }); m.calculator.refresh(); });
    assert.deepEqual(await h.page.$$eval('.calc-count', (els) => els.map((e) => e.textContent)), ['1 item', '0 items']);
  } finally {
    await h.close();
  }
});

test('the demand tag sits in the top right corner of the card picture', async () => {
  const h = await openDashboard(browser(), { answers: { values_get_items: contractAnswer('values_get_items') } });
  try {
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await h.waitFor(() => document.querySelectorAll('#gi-grid .gi2-demand-tag').length === 3);
    const boxes = await h.page.$$eval('#gi-grid .gi2-card', (cards) => cards.map((c) => {
      const media = c.querySelector('.gi2-card-media').getBoundingClientRect();
      const tag = c.querySelector('.gi2-demand-tag').getBoundingClientRect();
      return {
        right: Math.round(media.right - tag.right),
        top: Math.round(tag.top - media.top),
        rightHalf: tag.left > media.left + media.width / 2,
      };
    }));
    for (const b of boxes) assert.deepEqual(b, { right: 8, top: 8, rightHalf: true });
  } finally {
    await h.close();
  }
});
