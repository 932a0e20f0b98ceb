// Dashboard calculator: verdict and number texts, slots, removing, the
// picker with a pet's variants, the image retry, Escape; a filled screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, inDash, text, advance } from './dash.mjs';
import { itemPictures } from './pictures.mjs';

const browser = useBrowser({ before, after });

test('verdict rows and number formats', async () => {
  const h = await openDashboard(browser());
  try {
    const r = await inDash(h, (m) => {
      const c = m.calculator;
      const rows = (mode, pairs) => { c.setMode(mode); return pairs.map(([y, t]) => { const v = c.verdictView(y, t); return [v.label, v.cls, v.diffText]; }); };
      const out = {};
      out.rp = rows('rp', [[0, 0], [0, 3], [3, 0], [2, 2.5], [2.5, 2], [10, 10.4], [10, 10.04], [100, 104.96]]);
      out.fd = rows('frost', [[0, 0], [2, 2.5]]);
      out.bar = [c.verdictView(0, 0).bar, c.verdictView(1, 0).bar];
      out.fmtFd = [1, 10, 0.5, 0.002, 0].map(c.fmt);
      c.setMode('rp');
      out.fmtRp = [1, 10, 0.5, 0.002, 0].map(c.fmt);
      return out;
    });
    assert.deepEqual(r.rp, [
      ['EMPTY', 'fair', 'Add items to both sides'],
      ['WIN', 'win', '+100.0% \u00b7 429 RP difference'],
      ['LOSS', 'loss', '-100.0% \u00b7 429 RP difference'],
      ['WIN', 'win', '+25.0% \u00b7 71.5 RP difference'],
      ['LOSS', 'loss', '-20.0% \u00b7 71.5 RP difference'],
      ['FAIR', 'fair', '+4.0% \u00b7 57.2 RP difference'],
      ['FAIR', 'fair', 'Even'],
      ['FAIR', 'fair', '+5.0% \u00b7 709 RP difference'],
    ]);
    assert.deepEqual(r.fd, [['EMPTY', 'fair', 'Add items to both sides'], ['WIN', 'win', '+25.0% \u00b7 0.500 FD difference']]);
    assert.deepEqual(r.bar, [{ yours: '0.5000', theirs: '0.5000' }, { yours: '1.0000', theirs: '0.0300' }]);
    assert.deepEqual(r.fmtFd, ['1.00 FD', '10.00 FD', '0.500 FD', '0.0020 FD', '0.0000 FD']);
    assert.deepEqual(r.fmtRp, ['143 RP', '1,430 RP', '71.5 RP', '0.29 RP', '0.00 RP']);
    // The start state on the page.
    assert.equal(await text(h, '#calc-verdict-label'), 'EMPTY');
    assert.equal(await text(h, '#calc-total-yours'), '0.00 RP');
    assert.equal(await h.page.$$eval('#calc-grid-yours > *', (e) => e.map((x) => x.className).join(',')),
      'calc-slot add,' + Array(7).fill('calc-slot empty').join(','));
  } finally {
    await h.close();
  }
});

const item = (i) => ({ name: 'Thing ' + i, category: 'other', value: 0.1 * (i + 1), variant: 'Regular', rarity: '' });
const slots = (h, side) => h.page.$$eval(`#calc-grid-${side} > *`, (els) => els.map((e) => (e.classList.contains('item') ? e.querySelector('.calc-slot-name').textContent : e.className)));

test('slots for 7 and 12 items, removing the middle one, Clear All', async () => {
  const h = await openDashboard(browser());
  try {
    await inDash(h, (m, items) => { m.calculator.calc.yours.push(...items.slice(0, 7)); m.calculator.calc.theirs.push(...items); m.calculator.refresh(); }, Array.from({ length: 12 }, (_, i) => item(i)));
    const y = await slots(h, 'yours');
    assert.equal(y.length, 8);
    assert.deepEqual(y.slice(6), ['Thing 6', 'calc-slot add']);
    const t = await slots(h, 'theirs');
    assert.equal(t.length, 13);
    assert.equal(await text(h, '#calc-count-theirs'), '12 items');

    await inDash(h, (m, items) => { m.calculator.calc.yours.splice(0, 7, ...items); m.calculator.refresh(); }, [item(0), item(1), item(2)]);
    await inDash(h, (m) => m.frame.showPage('calculator'));
    // The remove button shows on hover while the slot lifts by a pixel. Clicked while
    // the lift still runs, the click would find it unsteady and, on its retries,
    // scroll the page body from under the pointer, which hides the button again.
    const second = '#calc-grid-yours .calc-slot.item:nth-child(2)';
    await h.page.hover(second);
    await h.waitFor((sel) => {
      const slot = document.querySelector(sel);
      return slot.matches(':hover') && getComputedStyle(slot).transform === 'matrix(1, 0, 0, 1, 0, -1)' &&
        getComputedStyle(slot.querySelector('.calc-slot-remove')).display !== 'none';
    }, second);
    await h.page.click(second + ' .calc-slot-remove');
    assert.deepEqual((await slots(h, 'yours')).slice(0, 2), ['Thing 0', 'Thing 2']);
    assert.equal(await text(h, '#calc-count-yours'), '2 items');

    // The FD toggle holds until the next entry brings the dashboard's unit back.
    await h.page.click('.calc-mode-btn[data-mode="frost"]');
    assert.equal(await text(h, '#calc-total-yours'), '0.400 FD');
    await inDash(h, (m) => m.frame.showPage('overview'));
    await inDash(h, (m) => m.frame.showPage('calculator'));
    assert.equal(await text(h, '#calc-total-yours'), '57.2 RP');
    assert.deepEqual(await h.page.$$eval('.calc-mode-btn.active', (e) => e.map((b) => b.dataset.mode)), ['rp']);

    await h.page.click('#calc-clear-btn');
    assert.equal(await text(h, '#calc-count-theirs'), '0 items');
    assert.equal(await text(h, '#calc-verdict-label'), 'EMPTY');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('picker: search per pause, pet variants, a plain item, newest list wins, Escape', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      values_get_items: { value: contractAnswer('values_get_items').value },
      values_search: contractAnswer('values_search'),
      values_get_item: contractAnswer('values_get_item'),
    },
    images: itemPictures,
    viewport: { width: 1200, height: 780 },
  });
  try {
    await inDash(h, (m) => m.frame.showPage('calculator'));
    await h.clearCalls();
    await h.page.click('#calc-grid-theirs .calc-slot.add');
    assert.equal(await text(h, '#calc-picker-side'), 'Their Offer');
    const first = await h.waitForCall('values_get_items');
    assert.deepEqual(first.args, { sort: 'value', dir: 'desc', limit: 60, offset: 0 });
    await h.waitFor(() => document.querySelectorAll('.calc-pick-card').length === 3);

    await h.page.type('#calc-picker-input', 'fros');
    await advance(h, 250);
    assert.deepEqual((await h.calls('values_search')).map((c) => c.args), [{ query: 'fros' }]);
    await h.page.click('.calc-pcat[data-cat="pets"]');
    await h.waitFor(() => document.querySelectorAll('.calc-pick-card').length === 2);

    // A pet opens the variant view; mega then neon leaves neon alone.
    await h.page.click('.calc-pick-card:first-child');
    await h.waitFor(() => !document.getElementById('calc-variant-view').classList.contains('hidden'));
    await h.page.click('.calc-var-btn[data-mod="mega"]');
    await h.page.click('.calc-var-btn[data-mod="neon"]');
    assert.deepEqual(await h.page.$$eval('.calc-var-btn.active', (e) => e.map((b) => b.dataset.mod)), ['neon']);
    assert.equal(await h.page.getAttribute('#calc-variant-value', 'data-label'), 'Value \u2014 Neon');
    assert.equal(await text(h, '#calc-variant-price'), '501');
    assert.equal(await text(h, '#calc-variant-sub'), 'RP');
    await h.page.click('#calc-variant-add-btn');
    assert.equal(await h.page.isVisible('#calc-picker-backdrop'), false);
    assert.deepEqual(await inDash(h, (m) => m.calculator.calc.theirs.map((i) => [i.name, i.variant, i.value])), [['Frost Dragon', 'Neon', 3.5]]);

    // A key the table lacks shows N/A and cannot be added.
    await h.setAnswer('values_get_item', { value: { name: 'Frost Dragon', category: 'pets', value: 1, variants: { NpRegular: { frost: 1 } } } });
    await h.page.click('#calc-grid-yours .calc-slot.add');
    await h.waitFor(() => document.querySelectorAll('.calc-pick-card').length === 3);
    await h.page.click('.calc-pick-card:first-child');
    await h.waitFor(() => !document.getElementById('calc-variant-view').classList.contains('hidden'));
    await h.page.click('.calc-var-btn[data-mod="fly"]');
    assert.equal(await text(h, '#calc-variant-price'), 'N/A');
    await h.page.click('#calc-variant-add-btn');
    assert.equal(await h.page.isVisible('#calc-picker-backdrop'), true);
    await h.page.keyboard.press('Escape');
    assert.equal(await h.page.isVisible('#calc-picker-backdrop'), false);

    // A non-pet is added at once; an older list answer arriving last is dropped.
    await h.setAnswer('values_get_items', { hold: true });
    await h.page.click('#calc-grid-yours .calc-slot.add');
    await h.page.click('.calc-pcat[data-cat="other"]');
    const [older, newer] = (await h.calls('values_get_items')).slice(-2);
    await h.release('values_get_items', { value: [{ name: 'Frosty Scarf', category: 'other', value: 0.02 }] }, newer.id);
    await h.release('values_get_items', { value: [{ name: 'Stale', category: 'other', value: 9 }] }, older.id);
    assert.deepEqual(await h.page.$$eval('.calc-pick-name', (e) => e.map((x) => x.textContent)), ['Frosty Scarf']);
    await h.page.click('.calc-pick-card');
    assert.equal(await h.page.isVisible('#calc-picker-backdrop'), false);
    assert.equal(await text(h, '#calc-verdict-label'), 'WIN');

    await inDash(h, (m, items) => { m.calculator.calc.yours.push(...items); m.calculator.calc.theirs.push({ name: 'Frost Dragon', category: 'pets', value: 14.5, variant: 'MegaFlyRide', rarity: '' }); m.calculator.refresh(); },
      [item(3), item(7), { name: 'Frost Fury', category: 'pets', value: 4.2, variant: 'NeonFly', rarity: '' }]);
    for (const theme of ['obsidian', 'frost']) {
      await h.eval((t) => { document.documentElement.className = t === 'obsidian' ? '' : 'theme-' + t; }, theme);
      await h.screenshot('dashboard-calculator-' + theme);
    }
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('picker: of two pets picked in a row the later one opens, whichever answers first', async () => {
  const pets = [{ name: 'Pet A', category: 'pets', value: 1 }, { name: 'Pet B', category: 'pets', value: 2 }];
  const full = (name, frost) => ({ value: { name, category: 'pets', value: frost, variants: { NpRegular: { frost } } } });
  const h = await openDashboard(browser(), { answers: { values_get_items: { value: pets }, values_get_item: { hold: true } } });
  try {
    await inDash(h, (m) => m.frame.showPage('calculator'));
    for (const order of [['b', 'a'], ['a', 'b']]) {
      await h.page.click('#calc-grid-yours .calc-slot.add');
      await h.waitFor(() => document.querySelectorAll('.calc-pick-card').length === 2);
      await h.page.click('.calc-pick-card:nth-child(1)');
      await h.page.click('.calc-pick-card:nth-child(2)');
      const [a, b] = (await h.calls('values_get_item')).slice(-2);
      const calls = { a: [a.id, full('Pet A', 1)], b: [b.id, full('Pet B', 2)] };
      for (const k of order) await h.release('values_get_item', calls[k][1], calls[k][0]);
      await h.settle();
      assert.equal(await text(h, '#calc-variant-name'), 'Pet B', order.join(' then '));
      assert.equal(await text(h, '#calc-variant-price'), '286');
      await h.page.keyboard.press('Escape');
    }
    assert.deepEqual(await inDash(h, (m) => m.calculator.calc.yours), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('an item image that fails is asked once more with ?r=, then shows the item\'s placeholder in its box', async () => {
  const h = await openDashboard(browser(), { images: async () => null });
  try {
    await inDash(h, (m, it) => { m.calculator.calc.yours.push(it); m.calculator.refresh(); }, item(1));
    await inDash(h, (m) => m.frame.showPage('calculator'));
    await advance(h, 200);
    await h.waitFor(() => document.querySelector('.calc-slot-img').classList.contains('img-placeholder'));
    await advance(h, 200);
    const itemRequests = h.requests.filter((u) => u.includes('/item/Thing%201'));
    assert.equal(itemRequests.length, 2, itemRequests.join(' '));
    assert.match(itemRequests[1], /[?&]r=\d+$/);
    await h.waitFor(() => document.querySelector('.calc-slot-img').complete);
    const shown = await h.page.$eval('.calc-slot-img', (i) => ({
      visibility: getComputedStyle(i).visibility, placeholder: i.classList.contains('img-placeholder'),
      data: i.src.startsWith('data:image/svg+xml,'), width: i.getBoundingClientRect().width, drawn: i.naturalWidth > 0,
    }));
    assert.deepEqual(shown, { visibility: 'visible', placeholder: true, data: true, width: 58, drawn: true });
    assert.equal(h.requests.filter((u) => u.includes('/item/Thing%201')).length, 2, 'no third ask');
  } finally {
    await h.close();
  }
});
