// Pictures that fail to load: every item picture of the dashboard and the
// overlay shows its placeholder (the initial on the rarity colour, a
// category's glyph on a category tile) in its own box, and rows and cards
// keep their alignment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, TINY_PNG } from './support/harness.mjs';
import { openDashboard, inDash, until } from './dashboard/dash.mjs';
import { openOverlay, showTrade, trade, item } from './overlay/helpers.mjs';
import { itemInitial, placeholderImage, placeholderAttrs, rarityColour } from '../../src-ui/shared/placeholder.js';
import { esc } from '../../src-ui/shared/text.js';

const browser = useBrowser({ before, after });

// Every item picture fails for the names given; other pictures load.
const failing = (...names) => async (path) => (names.some((n) => path === '/item/' + n) ? null : TINY_PNG);

// Waits until every picture in `selector` has settled (loaded or replaced by
// its placeholder), then answers one row per picture.
async function pictures(h, selector) {
  await h.waitFor((sel) => {
    const imgs = Array.from(document.querySelectorAll(sel));
    return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, selector);
  return h.page.$$eval(selector, (imgs) => imgs.map((i) => {
    return {
      placeholder: i.classList.contains('img-placeholder'),
      data: i.src.startsWith('data:image/svg+xml,'),
      letter: i.src.startsWith('data:') ? (decodeURIComponent(i.src).match(/<text[^>]*>([^<]*)<\/text>/) || [])[1] || null : null,
      visible: getComputedStyle(i).visibility === 'visible' && getComputedStyle(i.parentElement).visibility === 'visible',
      // Layout sizes: entry animations scale some rows while they run.
      w: i.offsetWidth,
      h: i.offsetHeight,
    };
  }));
}

const svgOf = (address) => decodeURIComponent(address.slice('data:image/svg+xml,'.length));

test('placeholder pictures: the initial, escaped, on the rarity colour; a glyph for a category', () => {
  for (const [name, initial] of [['Frost Dragon', 'F'], ['  élan', 'É'], ['', '?'], [null, '?'], ['<b>', '<'], ['🐉 Wyrm', '🐉'], [42, '4']]) {
    assert.equal(itemInitial(name), initial, String(name));
  }
  const svg = svgOf(placeholderImage({ name: '<b>&', rarity: 'Legendary' }));
  assert.match(svg, /<text[^>]*>&lt;<\/text>/, 'the initial is XML text');
  assert.match(svg, /fill="#d99a18"/);
  assert.equal(rarityColour('Mythic'), rarityColour(undefined), 'an unknown rarity takes the neutral colour');
  const glyph = svgOf(placeholderImage({ category: 'pets' }));
  assert.doesNotMatch(glyph, /<text/);
  assert.notEqual(glyph, svgOf(placeholderImage({ category: 'other' })));
  assert.equal(placeholderImage({ category: 'toys' }), placeholderImage({ category: 'other' }));
  assert.equal(placeholderAttrs(esc, { name: 'A "B"', rarity: 'Rare' }), ' data-ph-name="A &quot;B&quot;" data-ph-rarity="Rare"');
});

const sizes = (rows) => rows.map((r) => r.w + 'x' + r.h);

test('game items: a failing card picture, suggestion and detail picture show the placeholder in the same box', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      values_get_items: contractAnswer('values_get_items'),
      values_search: contractAnswer('values_search'),
      values_get_item: contractAnswer('values_get_item'),
      values_get_item_history: { value: [] },
    },
    images: failing('Frost Dragon'),
  });
  try {
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    const cards = await pictures(h, '#gi-grid .gi2-card img');
    const names = await h.page.$$eval('#gi-grid .gi2-card', (els) => els.map((e) => e.dataset.name));
    const dragon = names.indexOf('Frost Dragon');
    assert.ok(dragon >= 0);
    assert.deepEqual(cards.map((c) => c.placeholder), names.map((n) => n === 'Frost Dragon'));
    assert.deepEqual([cards[dragon].letter, cards[dragon].visible], ['F', true]);
    assert.equal(new Set(sizes(cards)).size, 1, 'same box: ' + sizes(cards).join(' '));
    // The names and values sit at the same height in every card.
    const bodies = await h.page.$$eval('#gi-grid .gi2-card', (els) => els.map((e) =>
      Math.round(e.querySelector('.gi2-card-name').getBoundingClientRect().top - e.getBoundingClientRect().top)));
    assert.equal(new Set(bodies).size, 1, 'names aligned: ' + bodies.join(' '));

    await h.page.fill('#gi-search', 'fro');
    await until(h, () => h.eval(() => document.querySelectorAll('#gi-search-results .gi-search-result').length > 0));
    const suggestions = await pictures(h, '#gi-search-results img');
    const suggested = await h.page.$$eval('#gi-search-results .gi-search-result', (els) => els.map((e) => e.dataset.name));
    assert.deepEqual(suggestions.map((s) => s.placeholder), suggested.map((n) => n === 'Frost Dragon'));
    assert.equal(new Set(sizes(suggestions)).size, 1);
    await h.page.keyboard.press('Escape');

    await inDash(h, (m) => m.itemdetail.openItemDetail('pets', 'Frost Dragon'));
    const [detail] = await pictures(h, '#gi-detail-img');
    assert.deepEqual(detail, { placeholder: true, data: true, letter: 'F', visible: true, w: 132, h: 132 });
    assert.deepEqual(h.errors.filter((e) => !e.includes('404')), []);
  } finally {
    await h.close();
  }
});

test('value changes, overview tiles and trade-history rows keep their boxes and alignment', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      values_get_items: contractAnswer('values_get_items'),
      values_get_changes: contractAnswer('values_get_changes'),
      get_trade_history: contractAnswer('get_trade_history'),
    },
    images: async () => null,
  });
  try {
    // Overview: the category tiles show their category's glyph (no letter).
    const tiles = await pictures(h, '#explore-cats .explore-cat-img');
    assert.ok(tiles.length > 0);
    for (const t of tiles) assert.deepEqual([t.placeholder, t.letter, t.visible], [true, null, true]);
    assert.equal(new Set(sizes(tiles)).size, 1);

    await inDash(h, (m) => m.frame.showPage('valueupdates'));
    const cards = await pictures(h, '#vu-grid .vu-card-img img');
    assert.ok(cards.length >= 2);
    assert.deepEqual(cards.map((c) => [c.placeholder, c.visible]), cards.map(() => [true, true]));
    assert.deepEqual(cards.map((c) => c.letter).sort(), ['F', 'G']);
    assert.equal(new Set(sizes(cards)).size, 1);

    await inDash(h, (m) => m.frame.showPage('tradehistory'));
    const rows = await pictures(h, '#th-list .th-item:not(.th-tile) .th-item-img');
    assert.ok(rows.length >= 3);
    assert.ok(rows.every((r) => r.placeholder && r.visible && r.w === 30 && r.h === 30), JSON.stringify(rows));
    // The thumbnail box is kept: every name of a side starts at the same x.
    const starts = await h.page.$$eval('#th-list .th-items', (lists) => lists.map((l) =>
      Array.from(l.querySelectorAll('.th-item-name')).map((n) => Math.round(n.getBoundingClientRect().left))));
    for (const s of starts) assert.equal(new Set(s).size, 1, 'names aligned: ' + s.join(' '));
  } finally {
    await h.close();
  }
});

test('overlay: a failing row thumbnail and detail picture show the placeholder on the rarity colour', async () => {
  const h = await openOverlay(browser(), {
    freeze: true,
    answers: { values_get_item: contractAnswer('values_get_item'), values_get_item_history: { value: [] } },
    images: failing('Frost Dragon'),
  });
  try {
    await showTrade(h, trade(
      [item('Frost Dragon', 4.2, { rarity: 'Legendary' }), item('Cow', 0.1)],
      [item('Golden Wings', 0.3)]));
    const rows = await pictures(h, '#your-items .item-thumb');
    assert.deepEqual(rows.map((r) => [r.placeholder, r.visible]), [[true, true], [false, true]]);
    assert.equal(rows[0].letter, 'F');
    assert.equal(new Set(sizes(rows)).size, 1);
    const fill = await h.page.$eval('#your-items .item-thumb', (i) => decodeURIComponent(i.src).match(/<rect[^>]*fill="([^"]+)"/)[1]);
    assert.equal(fill, '#d99a18', 'the legendary colour');
    // Layout offsets: the rows' entry animations move them by transforms.
    const names = await h.page.$$eval('#your-items .item-row .item-name', (els) => els.map((e) => e.offsetLeft));
    assert.equal(new Set(names).size, 1, 'names aligned: ' + names.join(' '));

    await h.page.locator('#your-items .item-row').nth(0).dispatchEvent('click');
    const [detail] = await pictures(h, '#detail-img');
    assert.deepEqual([detail.placeholder, detail.letter, detail.visible], [true, 'F', true]);
  } finally {
    await h.close();
  }
});
