// Item detail panel: contents, placement, variant picker, overrides, stale answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, IMAGE_ORIGIN } from '../support/harness.mjs';
import { openOverlay, showTrade, trade, item, texts, clone } from './helpers.mjs';

const browser = useBrowser({ before, after });

const PET = contractAnswer('values_get_item'); // Frost Dragon with all variants
const HISTORY = contractAnswer('values_get_item_history');

function detailOpen(h) {
  return h.eval(() => !document.getElementById('item-detail').classList.contains('hidden'));
}

async function openRow(h, side, index) {
  await h.page.locator(`#${side}-items .item-row`).nth(index).dispatchEvent('click');
  await h.clock.runFor(40); // two animation frames place the panel
}

const detailText = (h) =>
  h.eval(() => Object.fromEntries(['detail-name', 'detail-value', 'detail-change', 'detail-demand', 'detail-rarity', 'detail-detected-label', 'detail-variant-name', 'detail-variant-price'].map((id) => [id, document.getElementById(id).textContent])));

test('contents of the panel, the second click closes it, an outside click closes it', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_get_item: PET, values_get_item_history: HISTORY },
  });
  try {
    await showTrade(h, trade([item('Frost Dragon', 4.2, { variant: 'Neon Fly', changePct: -2.34, rarity: 'Legendary', demand: 'Very High' })], [item('Cow', 0, { changePct: 0.3, rarity: 'Mythic', category: undefined })]));
    await openRow(h, 'your', 0);
    assert.equal(await detailOpen(h), true);
    const d = await detailText(h);
    assert.equal(d['detail-name'], 'Frost Dragon');
    assert.equal(d['detail-value'], '601 RP  \u00B7  4.20 FD');
    assert.equal(d['detail-change'], '-2.3% 7d');
    assert.equal(await h.page.getAttribute('#detail-change', 'class'), 'detail-change down');
    assert.equal(d['detail-demand'], 'Demand: Very High');
    assert.equal(await h.page.getAttribute('#detail-rarity', 'class'), 'detail-rarity rarity-legendary');
    assert.equal(d['detail-detected-label'], 'Detected: Neon Fly');
    assert.equal(d['detail-variant-name'], 'Neon Fly');
    assert.equal(d['detail-variant-price'], `${Math.round(4.2 * 143)} RP`);
    assert.equal(await h.page.getAttribute('#detail-img', 'src'), `${IMAGE_ORIGIN}/item/Frost%20Dragon`);
    assert.deepEqual(await h.page.$$eval('#detail-badges img', (i) => i.map((x) => [x.alt, x.className, x.width])), [['Neon', 'detail-variant-img', 16], ['Fly', 'detail-variant-img', 16]]);
    assert.deepEqual(await h.page.$$eval('.var-btn.active', (b) => b.map((x) => x.dataset.mod)), ['neon', 'fly']);
    assert.equal(await h.eval(() => document.getElementById('detail-apply-override').classList.contains('hidden')), true);
    // the first chart brings the chart library into the page, then draws
    await h.waitFor(() => document.querySelector('#detail-chart svg') !== null);
    assert.deepEqual((await h.calls('values_get_item_history')).map((c) => c.args), [{ name: 'Frost Dragon', cat: 'pets', variant: 'Neon' }]);

    // a unit change by setting rewrites the variant line; the panel stays on its row
    const valueLine = (await detailText(h))['detail-value'];
    await h.emit('setting-changed', { key: 'defaultValueMode', value: 'frost' });
    assert.equal(await detailOpen(h), true);
    assert.equal((await detailText(h))['detail-variant-price'], '4.20 FD');
    assert.equal((await detailText(h))['detail-value'], valueLine, 'the header keeps its drawn values');
    assert.equal(await h.page.$$eval('#your-items .item-row.detail-active', (r) => r.length), 1);
    await h.emit('setting-changed', { key: 'defaultValueMode', value: 'rp' });

    await h.page.dispatchEvent('#mode-toggle', 'click');
    assert.equal(await detailOpen(h), false, 'the toggle click closes the panel like any outside click');

    await openRow(h, 'their', 0);
    const c = await detailText(h);
    assert.deepEqual([c['detail-value'], c['detail-change'], c['detail-rarity']], ['No value data', '', 'Mythic']);
    assert.equal(await h.page.getAttribute('#detail-change', 'class'), 'detail-change hidden');
    assert.equal(await h.page.getAttribute('#detail-rarity', 'class'), 'detail-rarity');
    // a row without category counts as a pet, and asks for the "Normal" history
    assert.deepEqual((await h.calls('values_get_item')).at(-1).args, { cat: 'pets', name: 'Cow' });
    assert.deepEqual((await h.calls('values_get_item_history')).at(-1).args, { name: 'Cow', cat: 'pets', variant: 'Normal' });

    const over = await h.page.locator('#item-detail').boundingBox();
    await h.emit('cursor-forward', { x: over.x + 20, y: over.y + 20, inside: true });
    await h.clearCalls();
    await openRow(h, 'their', 0);
    assert.equal(await detailOpen(h), false, 'a second click on the row closes it');
    assert.deepEqual((await h.calls('set_click_through')).map((x) => x.args.enabled), [true]);
    await openRow(h, 'their', 0);
    await h.page.dispatchEvent('#brand-strip', 'click');
    assert.equal(await detailOpen(h), false);
    assert.equal(await h.page.$$eval('.item-row.detail-active', (r) => r.length), 0);
  } finally {
    await h.close();
  }
});

test('a chart library that does not load leaves "No price history"', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true, answers: { values_get_item: PET, values_get_item_history: HISTORY } });
  try {
    await h.page.route('**/apexcharts.min.js', (route) => route.fulfill({ status: 404, body: '' }));
    await showTrade(h, trade([item('Frost Dragon', 4.2, { variant: 'Neon Fly' })], [item('Cow', 0)]));
    await openRow(h, 'your', 0);
    await h.waitFor(() => !document.getElementById('detail-no-data').classList.contains('hidden'));
    assert.equal(await h.page.textContent('#detail-no-data'), 'No price history');
    assert.equal(await h.eval(() => document.querySelector('#detail-chart svg')), null);
  } finally {
    await h.close();
  }
});

test('failed or short answers: no variant section, "No price history"', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: {
      values_get_item: { match: [{ args: { name: 'A' }, answer: { error: 'no source' } }], otherwise: { value: { name: 'B' } } },
      values_get_item_history: { match: [{ args: { name: 'A' }, answer: { value: [{ timestamp: '2026-12-01T00:00:00Z', value: 1 }] } }], otherwise: { error: 'db' } },
    },
  });
  try {
    await showTrade(h, trade([item('A', 1), item('B', 1), item('C', 1, { category: 'other' })], []));
    for (const i of [0, 1, 2]) {
      await openRow(h, 'your', i);
      assert.equal(await h.eval(() => document.getElementById('detail-variant-section').classList.contains('hidden')), true, `row ${i}`);
      assert.equal(await h.eval(() => document.getElementById('detail-no-data').classList.contains('hidden')), false, `row ${i}`);
      assert.equal(await h.page.textContent('#detail-no-data'), 'No price history');
    }
    assert.deepEqual((await h.calls('values_get_item')).map((c) => c.args.name), ['A', 'B'], 'a non-pet asks for no variants');
  } finally {
    await h.close();
  }
});

test('an answer for a row the user has left is dropped', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: {
      values_get_item: { match: [{ args: { name: 'Slow' }, answer: { hold: true } }], otherwise: { value: { name: 'Fast' } } },
      values_get_item_history: { match: [{ args: { name: 'Slow' }, answer: { hold: true } }], otherwise: { value: [] } },
    },
  });
  try {
    await showTrade(h, trade([item('Slow', 1), item('Fast', 1)], []));
    await openRow(h, 'your', 0);
    await openRow(h, 'your', 1);
    assert.equal(await h.page.textContent('#detail-name'), 'Fast');
    await h.release('values_get_item', PET);
    await h.clock.runFor(40);
    assert.deepEqual((await h.calls('values_get_item_history')).map((c) => c.args.name), ['Fast'], 'the stale opening asks nothing more');
    assert.equal(await h.eval(() => document.getElementById('detail-variant-section').classList.contains('hidden')), true);
    assert.equal(await h.eval(() => document.querySelector('#detail-chart svg')), null);
    assert.equal(await h.eval(() => document.getElementById('detail-no-data').classList.contains('hidden')), false);

    // an answer after the panel closed fills nothing either
    await h.setAnswer('values_get_item', { hold: true });
    await openRow(h, 'your', 0);
    await openRow(h, 'your', 0);
    await h.release('values_get_item', PET);
    assert.equal(await h.eval(() => document.getElementById('detail-variant-section').classList.contains('hidden')), true);
  } finally {
    await h.close();
  }
});

test('placement: left of the card, clamped near the bottom, arrow kept off the edges', async () => {
  const many = Array.from({ length: 30 }, (_, i) => item(`R${i}`, 1));
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    viewport: { width: 720, height: 600 },
    answers: { values_get_item: PET, values_get_item_history: HISTORY },
  });
  try {
    await showTrade(h, trade([], many));
    const rows = h.page.locator('#their-items .item-row');
    const last = (await rows.count()) - 1;
    let lastVisible = 0;
    for (let i = 0; i <= last; i++) {
      const b = await rows.nth(i).boundingBox();
      if (b && b.y + b.height <= 600) lastVisible = i;
    }
    await openRow(h, 'their', lastVisible);
    await h.clock.runFor(40);
    const m = await h.eval(() => {
      const p = document.getElementById('item-detail');
      const card = document.querySelector('.card-theirs').getBoundingClientRect();
      return { top: parseFloat(p.style.top), left: parseFloat(p.style.left), h: p.offsetHeight, cardLeft: card.left, arrow: parseFloat(p.style.getPropertyValue('--arrow-y')), cls: p.className };
    });
    assert.equal(m.left, Math.max(4, m.cardLeft - 278));
    assert.ok(Math.abs(m.top - (600 - m.h - 10)) < 0.5, `top ${m.top} clamped to ${600 - m.h - 10}`);
    assert.ok(m.arrow >= 12 && m.arrow <= m.h - 12, `arrow ${m.arrow}`);
    assert.match(m.cls, /side-left/);

    await openRow(h, 'their', 0);
    await h.clock.runFor(40);
    const top = await h.eval(() => parseFloat(document.getElementById('item-detail').style.top));
    const rowTop = await h.eval(() => document.querySelector('#their-items .item-row').getBoundingClientRect());
    const expected = Math.max(10, rowTop.top + rowTop.height / 2 - 40);
    assert.ok(Math.abs(top - Math.min(expected, 600 - m.h - 10)) < 0.5, `top ${top}`);
  } finally {
    await h.close();
  }
});

test('variant picker: toggles, override applied and kept on growth, dropped on change', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_get_item: PET, values_get_item_history: HISTORY },
  });
  try {
    const A = item('Frost Dragon', 1);
    const B = item('Cow', 2);
    const T = item('Other', 3);
    await showTrade(h, trade([A, B], [T], { verdict: 'WIN', percentDiff: 0 }));
    await openRow(h, 'your', 0);
    const click = (mod) => h.page.dispatchEvent(`#item-detail .var-btn[data-mod="${mod}"]`, 'click');
    const active = () => h.page.$$eval('.var-btn.active', (b) => b.map((x) => x.dataset.mod));
    const applyHidden = () => h.eval(() => document.getElementById('detail-apply-override').classList.contains('hidden'));
    await click('neon');
    await click('mega');
    assert.deepEqual(await active(), ['mega'], 'mega switches neon off');
    await click('fly');
    await click('ride');
    assert.deepEqual([(await detailText(h))['detail-variant-name'], (await detailText(h))['detail-variant-price']], ['Mega Fly Ride', `${Math.round(14.5 * 143).toLocaleString('en-US')} RP`]);
    assert.equal(await applyHidden(), false);
    await h.page.dispatchEvent('#detail-apply-override', 'click');
    assert.equal(await applyHidden(), true);
    assert.equal(await detailOpen(h), true, 'the panel stays open through the re-render');
    // the row now carries the override: 14.5 + 2 = 16.5 against 3 -> computed LOSS
    assert.deepEqual(await texts(h, '#your-items .item-val'), [Math.round(14.5 * 143).toLocaleString('en-US'), '286']);
    assert.equal(await h.page.textContent('#your-val'), Math.round(16.5 * 143).toLocaleString('en-US'));
    assert.equal(await h.page.textContent('#verdict-text'), 'LOSS');
    const row0 = await h.page.$eval('#your-items .item-row', (r) => ({ cls: r.className, icon: r.querySelector('.item-override-icon')?.title, badges: Array.from(r.querySelectorAll('.item-variant-img')).map((b) => b.alt) }));
    assert.deepEqual(row0, { cls: 'item-row overridden detail-active', icon: 'Detected: Regular', badges: ['Mega', 'Fly', 'Ride'] });

    // growth of the user's side keeps it; the partner's side may change freely
    await h.emit('trade-data', trade([A, B, item('New', 1)], [item('Other2', 1)], { verdict: 'WIN' }));
    assert.equal(await h.page.$$eval('#your-items .item-row.overridden', (r) => r.length), 1);
    assert.equal(await detailOpen(h), true);

    // re-opening the overridden row shows the chosen variant and the detected one
    await openRow(h, 'your', 0); // closes
    await openRow(h, 'your', 0);
    assert.deepEqual(await active(), ['mega', 'fly', 'ride']);
    assert.equal((await detailText(h))['detail-detected-label'], 'Detected: Regular');
    assert.equal((await h.calls('values_get_item_history')).at(-1).args.variant, 'Mega');

    // toggles back to the detected variant remove the override
    for (const m of ['mega', 'fly', 'ride']) await click(m);
    assert.equal(await applyHidden(), true);
    assert.equal(await h.page.$$eval('#your-items .item-row.overridden', (r) => r.length), 0);
    assert.equal(await h.page.textContent('#verdict-text'), 'WIN', 'the engine verdict is back');

    // apply again, then change the user's side: the override goes and the panel closes
    await click('neon');
    await h.page.dispatchEvent('#detail-apply-override', 'click');
    assert.equal(await h.page.$$eval('#your-items .item-row.overridden', (r) => r.length), 1);
    await h.emit('trade-data', trade([A, item('Changed', 1)], [T], { verdict: 'WIN' }));
    assert.equal(await h.page.$$eval('#your-items .item-row.overridden', (r) => r.length), 0);
    assert.equal(await detailOpen(h), false);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('an override follows its row when an item is added above it', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true, answers: { values_get_item: PET, values_get_item_history: HISTORY } });
  try {
    const Y = item('Frost Dragon', 1);
    await showTrade(h, trade([], [item('X', 1), Y]));
    await openRow(h, 'their', 1);
    await h.page.dispatchEvent('#item-detail .var-btn[data-mod="neon"]', 'click');
    await h.page.dispatchEvent('#detail-apply-override', 'click');
    await h.emit('trade-data', trade([], [item('W', 1), item('X', 1), clone(Y)]));
    assert.deepEqual(await h.page.$$eval('#their-items .item-row', (r) => r.map((x) => x.classList.contains('overridden'))), [false, false, true]);
  } finally {
    await h.close();
  }
});

test('a trade message between the press and the release of a click keeps the click', async () => {
  const h = await openOverlay(browser(), { answers: { values_get_item: PET, values_get_item_history: HISTORY } });
  try {
    const t = trade([item('Frost Dragon', 4.2, { rarity: 'Legendary' }), item('Cow', 1)], [item('Dog', 2)]);
    await showTrade(h, t);
    const box = await h.page.locator('#your-items .item-row').nth(1).boundingBox();
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await h.page.mouse.down();
    // The same rows again, and a changed row on the other side.
    const next = clone(t);
    next.theirSide.items[0].value = 3;
    await h.emit('trade-data', next);
    await h.page.mouse.up();
    await h.settle();
    assert.equal(await detailOpen(h), true, 'the click reached the row');
    assert.equal(await h.eval(() => document.getElementById('detail-name').textContent), 'Cow');
    assert.deepEqual(await texts(h, '#their-items .item-val'), ['429'], 'the changed row is drawn anew');
  } finally {
    await h.close();
  }
});

test('the sparkline tooltip writes the value in the active unit with its precision', async () => {
  const flat = [
    { timestamp: '2026-12-18T00:00:00.000Z', value: 0.0042 },
    { timestamp: '2026-12-19T00:00:00.000Z', value: 0.0042 },
    { timestamp: '2026-12-20T00:00:00.000Z', value: 0.0042 },
  ];
  for (const [mode, expected] of [['frost', '0.0042 FD'], ['rp', '0.60 RP']]) {
    const h = await openOverlay(browser(), {
      freeze: true,
      storage: { valueMode: mode },
      answers: { values_get_item: PET, values_get_item_history: { value: flat } },
    });
    try {
      await showTrade(h, trade([item('Frost Dragon', 0.0042)], []));
      await h.page.locator('#your-items .item-row').nth(0).dispatchEvent('click');
      await h.waitFor(() => document.querySelector('#detail-chart svg') !== null);
      const box = await h.page.locator('#detail-chart').boundingBox();
      await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await h.page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2);
      await h.waitFor(() => /\d/.test((document.querySelector('#detail-chart .chart-tip') || {}).textContent || ''));
      const tip = await h.page.textContent('#detail-chart .chart-tip');
      assert.ok(tip.endsWith(' \u00b7 ' + expected), mode + ': ' + tip);
    } finally {
      await h.close();
    }
  }
});
