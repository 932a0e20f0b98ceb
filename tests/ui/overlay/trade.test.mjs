// Trade view: verdict, quality, totals, bar, rows, overrides and safe text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, IMAGE_ORIGIN } from '../support/harness.mjs';
import { openOverlay, showTrade, sampleTrade, trade, item, texts, clone } from './helpers.mjs';

const browser = useBrowser({ before, after });

const view = (h) =>
  h.eval(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      verdict: t('verdict-text'),
      diff: t('verdict-diff'),
      banner: document.getElementById('verdict-banner').className,
      yours: t('your-val') + ' ' + t('your-unit'),
      theirs: t('their-val') + ' ' + t('their-unit'),
      barYours: t('bar-your-total'),
      bar: [Number(document.getElementById('bar-your').style.flexGrow), Number(document.getElementById('bar-their').style.flexGrow)],
      quality: [t('quality-badge'), document.getElementById('quality-badge').className, document.getElementById('quality-badge').getAttribute('title')],
      checked: [document.getElementById('your-head').classList.contains('checked'), document.getElementById('their-head').classList.contains('checked')],
    };
  });

test('the sample trade: verdict, totals from the items, bar, quality, heads and rows', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('setting-changed', { key: 'showTradeQuality', value: true });
    await showTrade(h, sampleTrade());
    const v = await view(h);
    assert.equal(v.verdict, 'WIN');
    assert.equal(v.diff, '+12.7%');
    assert.equal(v.banner, 'verdict-banner win');
    // 4.2 + 0.35 = 4.55 FD -> 650.65 RP; 5.1 + 0.02 + 0 = 5.12 FD -> 732.16 RP
    assert.equal(v.yours, '651 RP');
    assert.equal(v.theirs, '732 RP');
    assert.equal(v.barYours, '651 RP');
    assert.deepEqual(v.bar, [0.4705, 0.5295], 'shares with four decimals');
    assert.deepEqual(v.quality, ['GOOD TRADE', 'quality-badge quality-good', 'Most of the value sits in one item.']);
    assert.deepEqual(v.checked, [true, false]);
    assert.deepEqual(await texts(h, '#their-items .item-name'), ['Shadow Dragon', 'Cow', 'Unknown Toy']);
    assert.deepEqual(await texts(h, '#their-items .item-val'), ['729', '2.9'], 'a zero value shows no value');
    const rows = await h.page.$$eval('#your-items .item-row', (rs) =>
      rs.map((r) => ({
        cls: r.className,
        intensity: r.style.getPropertyValue('--change-intensity'),
        thumb: r.querySelector('.item-thumb-wrap').className,
        img: r.querySelector('.item-thumb').getAttribute('src'),
        badges: Array.from(r.querySelectorAll('.item-variant-img')).map((b) => [b.getAttribute('src'), b.alt, b.width]),
      })),
    );
    assert.deepEqual(rows[0], {
      cls: 'item-row change-up',
      intensity: '0.08',
      thumb: 'item-thumb-wrap rarity-legendary',
      img: `${IMAGE_ORIGIN}/item/Frost%20Dragon`,
      badges: [
        [`${IMAGE_ORIGIN}/badge/neon`, 'Neon', 13],
        [`${IMAGE_ORIGIN}/badge/fly`, 'Fly', 13],
        [`${IMAGE_ORIGIN}/badge/ride`, 'Ride', 13],
      ],
    });
    assert.equal(rows[1].cls, 'item-row change-down');
    assert.equal(rows[1].badges.length, 0, '"Regular" shows no badge');

    await h.page.dispatchEvent('#mode-toggle', 'click');
    const f = await view(h);
    assert.deepEqual([f.yours, f.theirs, f.barYours], ['4.55 FD', '5.12 FD', '4.55 FD']);
    assert.deepEqual(await texts(h, '#your-items .item-val'), ['4.20', '0.350']);
  } finally {
    await h.close();
  }
});

test('message defaults: no verdict is FAIR, no names, no quality, confirmation ticks', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('setting-changed', { key: 'showTradeQuality', value: true });
    await showTrade(h, { type: 'trade', yourSide: { items: [] }, theirSide: { items: [item('A', 1)] } });
    let v = await view(h);
    assert.deepEqual([v.verdict, v.diff, v.banner], ['FAIR', '', 'verdict-banner fair']);
    assert.deepEqual(await texts(h, '.side-label'), ['GIVING', 'RECEIVING']);
    assert.deepEqual(v.quality, ['', 'quality-badge', null]);
    assert.deepEqual(await texts(h, '#your-items .item-empty'), ['No items']);
    assert.deepEqual(v.bar, [0.03, 1]);

    const table = [
      [{ receiving: 'ok', quality: 61 }, ['OK TRADE', 'quality-badge quality-ok', 'Receiving: 61/100 (HHI-based)']],
      [{ receiving: 'padded', quality: 40, warning: '' }, ['UNEVEN TRADE', 'quality-badge quality-warn', 'Receiving: 40/100 (HHI-based)']],
      [{ receiving: 'junk', quality: 'n/a' }, ['JUNK TRADE', 'quality-badge quality-bad', 'Receiving (HHI-based)']],
      [{ receiving: 'whatever' }, ['JUNK TRADE', 'quality-badge quality-bad', 'Receiving (HHI-based)']],
      // class texts that name members every object inherits are still unknown classes
      [{ receiving: 'constructor', quality: 12 }, ['JUNK TRADE', 'quality-badge quality-bad', 'Receiving: 12/100 (HHI-based)']],
      [{ receiving: 'toString' }, ['JUNK TRADE', 'quality-badge quality-bad', 'Receiving (HHI-based)']],
      [{ receiving: '__proto__' }, ['JUNK TRADE', 'quality-badge quality-bad', 'Receiving (HHI-based)']],
    ];
    for (const [tq, want] of table) {
      await h.emit('trade-data', trade([], [item('A', 1)], { tradeQuality: tq }));
      assert.deepEqual((await view(h)).quality, want, JSON.stringify(tq));
    }
    await h.emit('setting-changed', { key: 'showTradeQuality', value: false });
    assert.deepEqual((await view(h)).quality, ['', 'quality-badge', null], 'turning quality off re-renders');

    const ticks = [
      [{ confirmationOpen: true, confirmMyChecked: false, confirmTheirChecked: 1, yourSideChecked: true }, [false, true]],
      [{ confirmationOpen: 0, yourSideChecked: 'yes', theirSideChecked: '' }, [true, false]],
    ];
    for (const [flags, want] of ticks) {
      await h.emit('trade-data', trade([], [], flags));
      assert.deepEqual((await view(h)).checked, want, JSON.stringify(flags));
    }
    await h.emit('trade-data', trade([], [], { verdict: 'LOSS', percentDiff: -0.5 }));
    v = await view(h);
    assert.deepEqual([v.verdict, v.diff], ['LOSS', ''], 'exactly 0.5 % shows no percentage');
    assert.deepEqual(v.bar, [0.5, 0.5]);
    await h.emit('trade-data', trade([], [], { verdict: 'Big Loss', percentDiff: -7 }));
    assert.deepEqual(await h.eval(() => [document.getElementById('verdict-text').textContent, document.getElementById('verdict-diff').textContent]), ['Big Loss', '~7.0%']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('names with markup are shown literally and images carry them encoded', async () => {
  const evil = '<img src=x onerror="window.pwned=1">&amp;"\'';
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_get_item: { value: { name: evil, variants: {} } }, values_get_item_history: { value: [] } },
  });
  try {
    await showTrade(h, trade([item(evil, 1, { demand: '<b>x</b>', rarity: '<i>r</i>' })], [], { myUsername: '<u>me</u>', verdict: '<s>WIN</s>' }));
    assert.deepEqual(await texts(h, '#your-items .item-name'), [evil]);
    assert.equal(await h.page.textContent('#your-label'), '<u>me</u>');
    assert.equal(await h.page.textContent('#verdict-text'), '<s>WIN</s>');
    await h.page.dispatchEvent('#your-items .item-row', 'click');
    await h.clock.runFor(50);
    assert.equal(await h.page.textContent('#detail-name'), evil);
    assert.equal(await h.page.textContent('#detail-demand'), 'Demand: <b>x</b>');
    const found = await h.eval(() => ({
      pwned: window.pwned === 1,
      injected: document.querySelectorAll('img[src="x"], b, u, s, i').length,
      src: document.querySelector('#your-items .item-thumb').getAttribute('src'),
    }));
    assert.deepEqual(found, { pwned: false, injected: 0, src: `${IMAGE_ORIGIN}/item/${encodeURIComponent(evil)}` });
  } finally {
    await h.close();
  }
});

test('scrolling lists are merged and faded, and the page computes the verdict', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    const many = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => item(`P${from + i}`, 1));
    const base = { verdict: 'LOSS', percentDiff: -50, theirSide: { items: [item('T', 12)] } };
    await showTrade(h, { ...trade(many(1, 9), []), ...base, myScrollbar: true, myScrollbarAtTop: true });
    await h.emit('trade-data', { ...trade(many(7, 13), []), ...base, myScrollbar: true, myScrollbarAtBottom: 1 });
    const rows = await h.page.$$eval('#your-items .item-row', (rs) => rs.map((r) => r.classList.contains('scrolled-past')));
    assert.deepEqual(rows, [...Array(6).fill(true), ...Array(7).fill(false)]);
    const v = await view(h);
    // 13 FD against 12 FD: computed, not the message's LOSS -50 %
    assert.deepEqual([v.verdict, v.diff], ['LOSS', '-7.7%']);
    assert.equal(v.yours, '1,859 RP');
  } finally {
    await h.close();
  }
});

test('a message that shows what is shown changes no node; a changed row alone is rebuilt', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('setting-changed', { key: 'showTradeQuality', value: true });
    const msg = sampleTrade();
    await showTrade(h, msg);
    // The first message after the reveal ends the rows' entrance animation.
    await h.emit('trade-data', { ...msg, seq: 0 });
    await h.eval(() => {
      window.__mutations = [];
      window.__rowsBefore = Array.from(document.querySelectorAll('.item-row'));
      new MutationObserver((records) => {
        for (const r of records) window.__mutations.push(`${r.type} ${r.target.id || r.target.className || r.target.nodeName} ${r.attributeName || ''}`);
      }).observe(document.getElementById('trade-panel'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The engine repeats the open trade many times a second; only its sequence differs.
    for (let seq = 1; seq <= 20; seq++) await h.emit('trade-data', { ...msg, seq });
    await h.clock.runFor(100);
    const same = await h.eval(() => {
      const rows = Array.from(document.querySelectorAll('.item-row'));
      return { mutations: window.__mutations, kept: rows.length === window.__rowsBefore.length && rows.every((r, i) => r === window.__rowsBefore[i]) };
    });
    assert.deepEqual(same, { mutations: [], kept: true });

    // One value changes: that row is new, the others are the same elements.
    const changed = clone(msg);
    changed.theirSide.items[1].value = 0.5;
    await h.emit('trade-data', changed);
    const after = await h.eval(() => {
      const rows = Array.from(document.querySelectorAll('.item-row'));
      return rows.map((r) => window.__rowsBefore.includes(r));
    });
    const yours = msg.yourSide.items.length;
    assert.deepEqual(after, after.map((_, i) => i !== yours + 1), 'only the changed row is rebuilt');
    assert.equal(await h.page.textContent('#their-val'), '801', 'the totals follow the change (5.6 FD)');
  } finally {
    await h.close();
  }
});
