// Overlay calculator: mode, picker, debounced search, add, remove, live trades.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, IMAGE_ORIGIN } from '../support/harness.mjs';
import { openOverlay, panelClass, showTrade, sampleTrade, texts } from './helpers.mjs';

const browser = useBrowser({ before, after });

const PET = contractAnswer('values_get_item');
const RESULTS = contractAnswer('values_search'); // Frost Dragon (pet), Frost Fury (pet), Frosty Scarf (other)

const pickerHidden = (h) => h.eval(() => document.getElementById('calc-picker').classList.contains('hidden'));

async function enter(h) {
  await h.page.dispatchEvent('#calc-fab', 'click');
  await h.clock.runFor(600);
}

async function search(h, text) {
  await h.page.fill('#calc-picker-input', text);
  await h.clock.runFor(180);
}

async function openPickerFor(h, side) {
  await h.page.dispatchEvent(`#${side}-items .calc-add-btn`, 'click');
  await h.clock.runFor(30);
}

test('entering with empty lists; exit collapses and restores the pill', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('setting-changed', { key: 'showPill', value: true });
    await enter(h);
    assert.equal(await panelClass(h), 'trade-panel visible', 'no first-reveal for the calculator');
    assert.equal(await h.eval(() => document.body.classList.contains('calc-mode')), true);
    assert.equal(await h.style('#header-pill', 'display'), 'none');
    assert.equal(await h.style('#calc-fab', 'display'), 'none');
    assert.equal(await h.style('#calc-exit-btn', 'display'), 'flex');
    assert.equal(await h.style('#rescan-yours', 'display'), 'none');
    assert.deepEqual(await texts(h, '.side-label'), ['Your Offer', 'Their Offer']);
    assert.deepEqual(await texts(h, '#verdict-text, #verdict-diff, #your-val, #their-val'), ['FAIR', '', '0.00', '0.00']);
    assert.deepEqual(await texts(h, '.items > *'), ['Add Item', 'Add Item'], 'only the add slots, no "No items"');
    await h.page.dispatchEvent('#mode-toggle', 'click');
    assert.deepEqual(await texts(h, '#your-val, #your-unit'), ['0.0000', 'FD']);

    await h.page.dispatchEvent('#calc-exit-btn', 'click');
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    assert.doesNotMatch(await h.page.getAttribute('#overlay', 'class'), /verdict-/);
    await h.clock.runFor(400);
    assert.equal(await panelClass(h), 'trade-panel collapsed');
    assert.equal(await h.style('#header-pill', 'display'), 'flex');
    assert.equal(await h.eval(async () => (await import('./js/calculator.js')).calc.active), false);
  } finally {
    await h.close();
  }
});

test('picker: opens per side, debounced search, 40 rows at most, failures and empty answers', async () => {
  const many = Array.from({ length: 45 }, (_, i) => ({ name: `Item ${i}`, value: 45 - i, category: 'other' }));
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: {
      values_search: {
        match: [
          { args: { query: 'fro' }, answer: RESULTS },
          { args: { query: 'many' }, answer: { value: many } },
          { args: { query: 'bad' }, answer: { error: 'boom' } },
          { args: { query: 'evil' }, answer: { value: [{ name: '<b>"Q"</b>', value: 1, category: '<i>c</i>' }] } },
        ],
        otherwise: { value: null },
      },
    },
  });
  try {
    await enter(h);
    await openPickerFor(h, 'their');
    assert.equal(await pickerHidden(h), false);
    assert.equal(await h.page.textContent('#calc-picker-side'), 'Their Offer');
    assert.equal(await h.page.textContent('#calc-picker-results'), 'Type to search for items\u2026');
    assert.equal(await h.eval(() => document.activeElement.id), 'calc-picker-input');

    await h.page.fill('#calc-picker-input', 'f');
    await h.clock.runFor(100);
    await h.page.fill('#calc-picker-input', ' fro ');
    await h.clock.runFor(179);
    assert.equal((await h.calls('values_search')).length, 0, 'nothing before a 180 ms pause');
    await h.clock.runFor(1);
    assert.deepEqual((await h.calls('values_search')).map((c) => c.args), [{ query: 'fro' }]);
    const rows = await h.page.$$eval('.calc-result', (rs) => rs.map((r) => [r.querySelector('.calc-result-name').textContent, r.querySelector('.calc-result-cat').textContent, r.querySelector('.calc-result-val').textContent]));
    assert.deepEqual(rows, [['Frost Dragon', 'PET', '143 RP'], ['Frost Fury', 'PET', '17.2 RP'], ['Frosty Scarf', 'ITEM', '2.9 RP']]);
    assert.equal(await h.page.getAttribute('.calc-result-thumb', 'src'), `${IMAGE_ORIGIN}/item/Frost%20Dragon`);

    await search(h, 'many');
    assert.equal(await h.page.$$eval('.calc-result', (r) => r.length), 40);
    await search(h, 'evil');
    assert.deepEqual(await texts(h, '.calc-result-name, .calc-result-cat'), ['<b>"Q"</b>', 'ITEM']);
    assert.equal(await h.page.getAttribute('.calc-result-thumb', 'src'), `${IMAGE_ORIGIN}/item/${encodeURIComponent('<b>"Q"</b>')}`);
    assert.equal(await h.eval(() => document.querySelectorAll('#calc-picker b, #calc-picker i').length), 0);
    await search(h, 'bad');
    assert.equal(await h.page.textContent('#calc-picker-results'), 'Search failed');
    await search(h, 'zzz');
    assert.equal(await h.page.textContent('#calc-picker-results'), 'No matches');
    await search(h, '   ');
    assert.equal(await h.page.textContent('#calc-picker-results'), 'Type to search for items\u2026');
    assert.equal((await h.calls('values_search')).length, 5, 'an empty query calls nothing');

    // Escape closes; an add slot while open re-opens for that side
    await openPickerFor(h, 'your');
    assert.equal(await h.page.textContent('#calc-picker-side'), 'Your Offer');
    await h.page.press('#calc-picker-input', 'Escape');
    assert.equal(await pickerHidden(h), true);
    await openPickerFor(h, 'your');
    await h.page.dispatchEvent('#brand-strip', 'click');
    assert.equal(await pickerHidden(h), true, 'an outside click closes it');
  } finally {
    await h.close();
  }
});

test('an older query answer arriving late is dropped', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_search: { match: [{ args: { query: 'old' }, answer: { hold: true } }], otherwise: RESULTS } },
  });
  try {
    await enter(h);
    await openPickerFor(h, 'your');
    await search(h, 'old');
    await search(h, 'new');
    await h.release('values_search', { value: [{ name: 'Stale', value: 1, category: 'other' }] });
    assert.deepEqual(await texts(h, '.calc-result-name'), ['Frost Dragon', 'Frost Fury', 'Frosty Scarf']);
  } finally {
    await h.close();
  }
});

test('adding items and variants, totals and verdict, removing one entry', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: {
      values_search: RESULTS,
      values_get_item: { match: [{ args: { name: 'Frost Dragon' }, answer: PET }], otherwise: { error: 'no pet' } },
    },
  });
  try {
    await enter(h);
    // a non-pet result is added at once
    await openPickerFor(h, 'your');
    await search(h, 'fro');
    await h.page.locator('.calc-result').nth(2).dispatchEvent('click');
    assert.equal(await pickerHidden(h), true);
    // a pet whose lookup fails is added as Regular with the search value
    await openPickerFor(h, 'your');
    await search(h, 'fro');
    await h.page.locator('.calc-result').nth(1).dispatchEvent('click');
    // a pet with variants opens the variant panel
    await openPickerFor(h, 'their');
    await search(h, 'fro');
    await h.page.locator('.calc-result').nth(0).dispatchEvent('click');
    assert.equal(await h.eval(() => document.getElementById('calc-variant-panel').classList.contains('hidden')), false);
    assert.equal(await h.page.textContent('#calc-variant-price'), '143 RP  \u00B7  No Potion');
    const flip = (m) => h.page.dispatchEvent(`.calc-var-btn[data-mod="${m}"] span`, 'click');
    await flip('mega');
    await flip('neon');
    assert.deepEqual(await h.page.$$eval('.calc-var-btn.active', (b) => b.map((x) => x.dataset.mod)), ['neon']);
    await flip('fly');
    await flip('ride');
    assert.equal(await h.page.textContent('#calc-variant-price'), '601 RP  \u00B7  Neon Fly Ride');
    await h.page.dispatchEvent('#calc-variant-add', 'click');
    assert.equal(await pickerHidden(h), true);

    assert.deepEqual(await h.eval(async () => (await import('./js/calculator.js')).calc), {
      active: true,
      yours: [
        { name: 'Frosty Scarf', category: 'other', value: 0.02, variant: 'Regular', rarity: 'Rare' },
        { name: 'Frost Fury', category: 'pets', value: 0.12, variant: 'Regular', rarity: 'Legendary' },
      ],
      theirs: [{ name: 'Frost Dragon', category: 'pets', value: 4.2, variant: 'NeonFlyRide', rarity: 'Legendary' }],
    });
    assert.deepEqual(await texts(h, '#verdict-text, #verdict-diff'), ['WIN', `+${(((4.2 - 0.14) / 0.14) * 100).toFixed(1)}%`]);
    assert.deepEqual(await texts(h, '#your-items .item-name'), ['Frosty Scarf', 'Frost Fury']);
    assert.equal(await h.page.$$eval('#your-items .calc-item-remove', (b) => b.length), 2);
    assert.equal(await h.page.$$eval('#your-items > .calc-add-btn:last-child', (b) => b.length), 1);

    // removing does not open the detail panel and removes exactly that entry
    await h.page.locator('#your-items .calc-item-remove').nth(0).dispatchEvent('click');
    assert.deepEqual(await texts(h, '#your-items .item-name'), ['Frost Fury']);
    assert.equal(await h.eval(() => document.getElementById('item-detail').classList.contains('hidden')), true);
    assert.deepEqual(await texts(h, '#verdict-text'), ['WIN']);
    // only their side filled against nothing
    await h.page.locator('#your-items .calc-item-remove').nth(0).dispatchEvent('click');
    assert.deepEqual(await texts(h, '#verdict-text, #verdict-diff'), ['WIN', '+100.0%']);
  } finally {
    await h.close();
  }
});

test('a pick answered after the picker closed adds nothing', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_search: RESULTS, values_get_item: { hold: true } },
  });
  try {
    await enter(h);
    await openPickerFor(h, 'your');
    await search(h, 'fro');
    await h.page.locator('.calc-result').nth(0).dispatchEvent('click');
    await h.page.press('#calc-picker-input', 'Escape');
    await h.release('values_get_item', { error: 'late' });
    // and one answered after the picker moved to the other side
    await openPickerFor(h, 'your');
    await search(h, 'fro');
    await h.page.locator('.calc-result').nth(1).dispatchEvent('click');
    await openPickerFor(h, 'their');
    await h.release('values_get_item', { error: 'late' });
    assert.deepEqual(await texts(h, '.item-row .item-name'), []);
    assert.equal(await h.eval(() => document.getElementById('calc-variant-panel').classList.contains('hidden')), true);
  } finally {
    await h.close();
  }
});

test('live messages in calculator mode: only trades end it; the rectangle still docks', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await showTrade(h, sampleTrade());
    await h.clock.runFor(500);
    await h.page.dispatchEvent('#calc-fab', 'click');
    assert.equal(await panelClass(h), 'trade-panel visible', 'entered in place');
    assert.deepEqual(await texts(h, '.side-label'), ['Your Offer', 'Their Offer']);
    const rect = { x: 1, y: 2, width: 800, height: 600 };
    for (const type of ['no_trade', 'status', 'cursor_blocked', 'error']) await h.emit('trade-data', { type, robloxRect: rect });
    assert.equal(await panelClass(h), 'trade-panel visible');
    assert.equal(await h.eval(() => document.getElementById('cursor-warning').classList.contains('hidden')), true);
    assert.equal((await h.calls('update_roblox_rect')).length, 5, 'the sample trade and the four messages');
    await h.emit('trade-data', sampleTrade());
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    assert.equal(await h.eval(() => document.body.classList.contains('calc-mode')), false);
    await h.clock.runFor(480);
    assert.equal(await panelClass(h), 'trade-panel expanding');
    await h.clock.runFor(550);
    assert.deepEqual(await texts(h, '.side-label'), ['PlayerOne', 'PartnerTwo']);
  } finally {
    await h.close();
  }
});

test('a live trade waiting for the slide-out does not land in a calculator opened meanwhile', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await showTrade(h, sampleTrade());
    await h.clock.runFor(500);
    await h.emit('trade-data', { type: 'no_trade' });
    await h.emit('trade-data', sampleTrade());
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    await h.page.dispatchEvent('#calc-fab', 'click');
    assert.equal(await panelClass(h), 'trade-panel expanding');
    await h.clock.runFor(2000);
    assert.equal(await panelClass(h), 'trade-panel visible');
    assert.equal(await h.eval(() => document.body.classList.contains('calc-mode')), true);
    assert.deepEqual(await texts(h, '.side-label'), ['Your Offer', 'Their Offer']);
    assert.deepEqual(await texts(h, '.items > *'), ['Add Item', 'Add Item'], 'no live rows inside the calculator');
    assert.deepEqual(await texts(h, '#verdict-text, #your-val, #their-val'), ['FAIR', '0.00', '0.00']);
  } finally {
    await h.close();
  }
});
