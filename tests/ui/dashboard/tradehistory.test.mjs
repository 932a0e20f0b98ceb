// The trade history page: summary figures and card texts from stored trade
// payloads, the item filter (menu, search bar, badges, Escape), Clear All and
// loads that fail or overlap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, inDash, advance } from './dash.mjs';
import { SIZES, layoutFaults } from './layout.mjs';
import {
  thSplitVariant, buildVariantString, toggleBadge, filterLabel, thQualityColor, pctText,
  formatTradeTime, summarize, RING_CIRCUMFERENCE,
} from '../../../src-ui/dashboard/pages/tradehistory-rules.js';

const browser = useBrowser({ before, after });

const item = (name, extra = {}) => ({ name, category: 'pets', value: 1, variant: 'Regular', ...extra });
function trade(extra = {}) {
  return {
    type: 'trade_completed', verdict: 'WIN', percentDiff: 10, timestamp: Date.UTC(2026, 2, 5, 21, 41),
    myUsername: 'Me', theirUsername: 'Partner',
    yourSide: { totalFrost: 1, items: [item('Cow')] },
    theirSide: { totalFrost: 2, items: [item('Frost Dragon', { variant: 'Neon Fly' })] },
    tradeQuality: { quality: 80, giving: 'ok', receiving: 'clean' },
    ...extra,
  };
}

// ---------------------------------------------------------------------------
// Rules, straight from the module the page loads.
// ---------------------------------------------------------------------------

test('variant badges, the variant text of badges, the neon/mega toggle and the banner label', () => {
  for (const [variant, keys] of [
    [undefined, []], ['Regular', []], ['', []], ['Neon Fly Ride', ['neon', 'fly', 'ride']],
    ['NeonFlyRide', ['neon', 'fly', 'ride']], ['Mega Neon', ['mega']], ['Shiny', []], ['fly', ['fly']],
  ]) assert.deepEqual(thSplitVariant(variant), keys, String(variant));
  for (const [badges, text] of [
    [[], 'Regular'], [['fly', 'neon', 'ride'], 'Neon Fly Ride'], [['mega', 'ride'], 'Mega Ride'],
  ]) assert.equal(buildVariantString(new Set(badges)), text);
  let b = toggleBadge(new Set(), 'mega');
  b = toggleBadge(b, 'neon');
  assert.deepEqual([...b], ['neon']);
  assert.deepEqual([...toggleBadge(toggleBadge(b, 'fly'), 'fly')], ['neon']);
  assert.equal(filterLabel('Frost Dragon', 'Neon Fly'), 'Neon Fly Frost Dragon');
  assert.equal(filterLabel('Cow', 'Regular'), 'Cow');
});

test('percent and quality thresholds, the card time', () => {
  for (const [d, text] of [[0.5, ''], [0.51, '+0.5%'], [-12.345, '-12.3%'], [undefined, ''], ['x', ''], [-0.5, '']]) {
    assert.equal(pctText(d), text, String(d));
  }
  for (const [q, colour] of [[70, '#22c55e'], [69.9, 'var(--accent)'], [40, 'var(--accent)'], [39, '#f0b429'],
    [20, '#f0b429'], [19, '#ef4444']]) assert.equal(thQualityColor(q), colour, String(q));
  assert.equal(formatTradeTime(Date.UTC(2026, 2, 5, 21, 41), 'en-US', 'UTC'), 'Mar 5 09:41 PM');
  assert.equal(formatTradeTime(undefined, 'en-US', 'UTC'), '');
  assert.equal(formatTradeTime('1766300400000', 'en-US', 'UTC'), '');
});

test('summary figures', () => {
  const one = summarize([{ verdict: 'WIN' }]);
  assert.deepEqual([one.n, one.wins, one.losses, one.fairs, one.winRate, one.ringOffset], [1, 1, 0, 0, 100, 0]);
  assert.deepEqual(one.widths, { win: '100.0', fair: '0.0', loss: '0.0' });
  assert.deepEqual(one.labels, { wins: '1 Win', fairs: '0 Fair', losses: '0 Losses' });

  const two = summarize([{ verdict: 'LOSS' }, {}]);
  assert.deepEqual([two.winRate, two.winRateColor], [0, '#ef4444']);
  assert.deepEqual(two.labels, { wins: '0 Wins', fairs: '1 Fair', losses: '1 Loss' });
  assert.equal(summarize([{ verdict: 'win' }]).wins, 1);
  assert.equal(summarize([{ verdict: 'WIN' }, {}, {}]).ringOffset, RING_CIRCUMFERENCE - 0.33 * RING_CIRCUMFERENCE);

  const side = (f) => ({ totalFrost: f });
  for (const [their, sign, cls] of [[0.3, '+', 'neutral'], [-0.7, '-', 'negative'], [0, '+', 'neutral'], [0.6, '+', 'positive']]) {
    const s = summarize([{ yourSide: side(0), theirSide: side(their) }]);
    assert.deepEqual([s.netSign, s.netClass], [sign, cls], String(their));
  }
  assert.equal(summarize([{ yourSide: {}, theirSide: { totalFrost: 'junk' } }]).net, 0);

  const q = (...qs) => summarize(qs.map((quality) => ({ tradeQuality: { quality } }))).avgQuality;
  assert.equal(q(69, 70), 70);
  assert.equal(q(39), 39);
  assert.equal(q('80', null), null);
});

// ---------------------------------------------------------------------------
// The page.
// ---------------------------------------------------------------------------

async function openHistory(answers = {}, options = {}) {
  const h = await openDashboard(browser(), {
    answers: { get_trade_history: { value: [] }, ...answers },
    defaultAnswer: { error: 'unknown' },
    ...options,
  });
  await inDash(h, (m) => m.frame.showPage('tradehistory'));
  return h;
}

const look = (h) => h.eval(() => {
  const t = (id) => (document.getElementById(id) || {}).textContent;
  const cards = Array.from(document.querySelectorAll('#th-list .th-entry'));
  return {
    count: t('th-count'),
    stats: t('th-stats'),
    summaryVisible: document.getElementById('th-summary').classList.contains('visible'),
    summary: t('th-summary'),
    list: cards.length ? null : t('th-list'),
    cards: cards.length,
    shown: cards.filter((c) => !c.classList.contains('th-entry-hidden')).length,
    banner: document.querySelector('.th-filter-banner.visible') ? t('th-filter-name') + ' / ' + t('th-filter-count') : null,
    highlighted: Array.from(document.querySelectorAll('.th-item-highlight')).map((e) => e.dataset.itemName),
  };
});

test('stored trades: count, chips, summary, cards in the vertical layout, escaped texts', async () => {
  const hostile = '<img src=x id=pwn>"\'';
  const trades = [
    ...contractAnswer('get_trade_history').value,
    trade({ verdict: 'LOSS', percentDiff: -12.345, theirUsername: hostile, theirSide: { totalFrost: 0, items: [] } }),
    trade({ verdict: undefined, percentDiff: 0.5, tradeQuality: undefined,
      yourSide: { items: [item(hostile, { variant: hostile, demand: hostile })] } }),
  ];
  const h = await openHistory({ get_trade_history: { value: trades } });
  try {
    const l = await look(h);
    const n = trades.length;
    assert.equal(l.count, n + ' trades');
    assert.equal(l.stats, '1W2L1F');
    assert.ok(l.summaryVisible);
    assert.equal(l.cards, n);
    const cards = await h.eval(() => Array.from(document.querySelectorAll('.th-entry')).slice(-2).map((c) => ({
      cls: c.className,
      verdict: c.querySelector('.th-verdict').textContent,
      pct: c.querySelector('.th-pct').textContent,
      sides: Array.from(c.querySelectorAll('.th-side-name')).map((e) => e.textContent),
      noItems: c.querySelectorAll('.th-no-items').length,
      footer: !!c.querySelector('.th-footer'),
      title: (c.querySelector('.th-item') || {}).title,
      variantAttr: c.querySelector('.th-item').dataset.itemVariant,
    })));
    assert.deepEqual(cards[0], {
      cls: 'th-entry th-loss', verdict: 'LOSS', pct: '-12.3%', sides: ['Me', hostile], noItems: 1, footer: true,
      title: 'Cow', variantAttr: 'Regular',
    });
    assert.deepEqual(cards[1], {
      cls: 'th-entry th-fair', verdict: 'FAIR', pct: '', sides: ['Me', 'Partner'], noItems: 0, footer: false,
      title: hostile + ' (' + hostile + ')', variantAttr: hostile,
    });
    assert.equal(await h.eval(() => document.getElementById('pwn')), null);
    const time = await h.eval(() => document.querySelector('.th-entry:last-child .th-time').textContent);
    assert.match(time, /^Mar 5 \d\d:41 (AM|PM)$|^Mar 5 \d\d:41$/);
    assert.deepEqual(h.errors.filter((e) => !/404|item-img/.test(e)), []);
  } finally {
    await h.close();
  }
});

test('one win: ring, record bar and labels as shown; compressed layout shows tiles', async () => {
  const h = await openHistory({
    get_trade_history: { value: [trade()] },
    get_settings: { value: { ...contractAnswer('get_settings').value, overlayLayout: 'compressed' } },
  });
  try {
    const l = await look(h);
    assert.deepEqual([l.count, l.stats], ['1 trade', '1W0L0F']);
    assert.match(l.summary, /100%1W \/ 1 total/);
    assert.match(l.summary, /1 Win0 Fair0 Losses/);
    assert.match(l.summary, /Avg Quality: 80\/100/);
    const ui = await h.eval(() => ({
      offset: document.querySelector('.th-ring-fill').getAttribute('stroke-dashoffset'),
      widths: Array.from(document.querySelectorAll('.th-seg')).map((s) => s.style.width),
      tiles: document.querySelectorAll('.th-grid .th-tile').length,
      names: document.querySelectorAll('.th-item-name').length,
      badges: Array.from(document.querySelectorAll('.th-badge')).map((b) => b.alt),
    }));
    assert.deepEqual(ui, { offset: '0', widths: ['100%', '0%', '0%'], tiles: 2, names: 0, badges: ['neon', 'fly'] });
  } finally {
    await h.close();
  }
});

test('no trades, a failed history read, a failed settings read, more than 2000 trades', async () => {
  const h = await openHistory({ get_trade_history: { value: [] } });
  try {
    let l = await look(h);
    assert.deepEqual([l.count, l.stats, l.summaryVisible, l.list],
      ['', '', false, 'No trades recorded yet. Complete a trade with the overlay running to see it here.']);

    h.setAnswer('get_trade_history', { error: 'database is locked' });
    await inDash(h, (m) => m.tradehistory.loadTradeHistory());
    l = await look(h);
    assert.equal(l.list, 'Could not load the trade history: database is locked');

    h.setAnswer('get_settings', { error: 'state not managed' });
    h.setAnswer('get_trade_history', { value: Array.from({ length: 2001 }, (_, i) => trade({ verdict: i ? 'LOSS' : 'WIN' })) });
    await inDash(h, (m) => m.tradehistory.loadTradeHistory());
    l = await look(h);
    assert.deepEqual([l.count, l.cards], ['2000 trades', 2000]);
    assert.equal(await h.eval(() => document.querySelectorAll('.th-grid').length), 0);
  } finally {
    await h.close();
  }
});

test('a load that answers after a newer one is dropped', async () => {
  const h = await openHistory({ get_trade_history: { value: [] } });
  try {
    h.setAnswer('get_trade_history', { hold: true });
    inDash(h, (m) => { m.tradehistory.loadTradeHistory(); return null; });
    await h.waitFor(() => window.__fakeShell.held.length > 0);
    inDash(h, (m) => { m.tradehistory.loadTradeHistory(); return null; });
    await h.waitFor(() => window.__fakeShell.held.filter((c) => c.cmd === 'get_trade_history').length === 2);
    const [older, newer] = (await h.calls('get_trade_history')).slice(-2);
    await h.release('get_trade_history', { value: [trade(), trade()] }, newer.id);
    await h.release('get_trade_history', { value: [trade()] }, older.id);
    assert.equal((await look(h)).count, '2 trades');
  } finally {
    await h.close();
  }
});

const TWO_ITEMS = [
  trade(),
  trade({ verdict: 'LOSS', yourSide: { totalFrost: 1, items: [item('Frost Dragon', { variant: 'Neon Fly' })] } }),
  trade({ yourSide: { totalFrost: 1, items: [item('Frost Dragon')] }, theirSide: { items: [item('Bee', { category: '' })] } }),
];

async function rightClick(h, selector) {
  const box = await h.page.locator(selector).first().boundingBox();
  await h.page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
}

test('right-click "Find in other trades": banner and chip, highlight, Escape restores; rebuilds keep the filter', async () => {
  const h = await openHistory({ get_trade_history: { value: TWO_ITEMS } });
  try {
    // The menu is made on the first right-click; without a filter it offers no "Stop filtering".
    assert.equal(await h.eval(() => document.querySelector('.th-ctx-menu')), null);
    await rightClick(h, '.th-item[data-item-variant="Neon Fly"]');
    assert.ok(await h.eval(() => document.querySelector('.th-ctx-menu').classList.contains('visible')));
    assert.equal(await h.eval(() => document.getElementById('th-ctx-stop').classList.contains('hidden')), true);
    await h.page.click('#th-ctx-find');
    let l = await look(h);
    assert.deepEqual([l.shown, l.banner], [2, 'Neon Fly Frost Dragon / 2 trades']);
    assert.deepEqual(l.highlighted, ['Frost Dragon', 'Frost Dragon', 'Frost Dragon']);
    assert.equal(await h.page.textContent('.th-filter-banner'), 'Showing trades with Neon Fly Frost Dragon2 tradesClear filter');
    assert.equal(await h.page.inputValue('#th-search-input'), 'Frost Dragon');
    assert.equal(await h.eval(() => document.getElementById('th-search-badges').classList.contains('hidden')), false);
    assert.equal(await h.eval(() => document.querySelector('.th-ctx-menu').classList.contains('visible')), false);

    // A rebuild (the backfill finished) applies the filter to the new cards.
    h.setAnswer('get_trade_history', { value: [...TWO_ITEMS, trade()] });
    await inDash(h, (m) => m.tradehistory.loadTradeHistory());
    l = await look(h);
    assert.deepEqual([l.cards, l.shown, l.banner], [4, 3, 'Neon Fly Frost Dragon / 3 trades']);

    await rightClick(h, '.th-item[data-item-name="Cow"]');
    assert.equal(await h.eval(() => document.getElementById('th-ctx-stop').classList.contains('hidden')), false);
    await h.page.click('#th-ctx-find');
    l = await look(h);
    assert.deepEqual([l.shown, l.banner], [2, 'Cow / 2 trades']);

    await h.page.keyboard.press('Escape');
    l = await look(h);
    assert.deepEqual([l.shown, l.banner, l.highlighted], [4, null, []]);
    assert.equal(await h.page.inputValue('#th-search-input'), '');

    // Outside an item the browser's own menu is left alone.
    const prevented = await h.eval(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.th-side-name').dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, false);
  } finally {
    await h.close();
  }
});

test('a filter that matches nothing shows 0 trades; "Show value history" opens the item on the game items page', async () => {
  const withToy = [...TWO_ITEMS, trade({ theirSide: { totalFrost: 1, items: [item('Toy Car', { category: 'toys' })] } })];
  const h = await openHistory({ get_trade_history: { value: withToy }, values_get_item: { value: null } });
  try {
    await inDash(h, (m) => m.tradehistory.applyItemFilter('Nothing', 'Regular'));
    const l = await look(h);
    assert.deepEqual([l.shown, l.banner], [0, 'Nothing / 0 trades']);
    await h.page.keyboard.press('Escape');
    await rightClick(h, '.th-item[data-item-name="Bee"]');
    await h.page.click('#th-ctx-history');
    const call = await h.waitForCall('values_get_item', (a) => a && a.name === 'Bee');
    assert.equal(call.args.cat, 'other');
    assert.equal(await inDash(h, (m) => m.frame.currentPage()), 'gameitems');
    assert.equal(await h.page.textContent('#gi-page-title'), 'Bee');

    // The item is looked up in its value list: a display category such as
    // "toys" is kept in "other", a pet in "pets".
    for (const [name, cat] of [['Toy Car', 'other'], ['Cow', 'pets']]) {
      await inDash(h, (m) => m.frame.showPage('tradehistory'));
      // The item may lie below the fold. A scroll closes the menu, and its event can come
      // a frame after a scroll done just before the click; so the menu is asked for on the
      // item where it is, at a point in view, without scrolling.
      await h.eval((n) => {
        const items = document.querySelectorAll(`.th-item[data-item-name="${n}"]`);
        items[items.length - 1].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
      }, name);
      assert.ok(await h.eval(() => document.querySelector('.th-ctx-menu').classList.contains('visible')), name);
      await h.page.click('#th-ctx-history');
      const opened = await h.waitForCall('values_get_item', (a) => a && a.name === name);
      assert.equal(opened.args.cat, cat, name);
    }
  } finally {
    await h.close();
  }
});

const RESULTS = [
  { name: 'Frost Dragon', category: 'pets', valueCategory: 'pets', value: 1 },
  { name: 'Frost Wings', category: 'other', value: 0.5 },
  ...Array.from({ length: 10 }, (_, i) => ({ name: 'Frost ' + i, category: 'other', value: 0 })),
];

test('search: one letter waits for more, two search after 150 ms and show ten; picks filter; mega then neon', async () => {
  const h = await openHistory({ get_trade_history: { value: TWO_ITEMS }, values_search: { value: RESULTS } });
  try {
    await h.page.fill('#th-search-input', 'F');
    await advance(h, 300);
    assert.equal((await h.calls('values_search')).length, 0);
    await h.page.fill('#th-search-input', 'Fr');
    await advance(h, 100);
    assert.equal((await h.calls('values_search')).length, 0);
    await h.page.fill('#th-search-input', 'Fro');
    await advance(h, 200);
    assert.deepEqual((await h.calls('values_search')).map((c) => c.args), [{ query: 'Fro' }]);
    assert.equal(await h.eval(() => document.querySelectorAll('#th-search-dropdown.visible .th-search-row').length), 10);
    assert.deepEqual(await h.eval(() => Array.from(document.querySelectorAll('.th-search-cat')).slice(0, 2).map((e) => e.textContent)),
      ['Pet', 'Other']);

    // A non-pet pick: no badges, filter on "Regular" (Frost Wings is in no trade).
    await h.page.click('.th-search-row[data-name="Frost Wings"]');
    let l = await look(h);
    assert.deepEqual([l.shown, l.banner], [0, 'Frost Wings / 0 trades']);
    assert.equal(await h.eval(() => document.getElementById('th-search-badges').classList.contains('hidden')), true);
    assert.equal(await h.eval(() => document.getElementById('th-search-go').disabled), false);

    // A pet pick, then mega, then neon: the filter uses "Neon".
    await h.page.fill('#th-search-input', 'Frost D');
    await advance(h, 200);
    await h.page.click('.th-search-row[data-name="Frost Dragon"]');
    l = await look(h);
    assert.deepEqual([l.shown, l.banner], [1, 'Frost Dragon / 1 trade']);
    await h.page.click('.th-sbadge[data-badge="mega"]');
    assert.equal((await look(h)).banner, 'Mega Frost Dragon / 0 trades');
    await h.page.click('.th-sbadge[data-badge="neon"]');
    await h.page.click('.th-sbadge[data-badge="fly"]');
    const active = await h.eval(() => Array.from(document.querySelectorAll('.th-sbadge.active')).map((b) => b.dataset.badge));
    assert.deepEqual(active, ['neon', 'fly']);
    l = await look(h);
    assert.deepEqual([l.shown, l.banner], [2, 'Neon Fly Frost Dragon / 2 trades']);

    // Emptying the input while filtering clears everything.
    await h.page.fill('#th-search-input', '');
    l = await look(h);
    assert.deepEqual([l.shown, l.banner], [3, null]);
  } finally {
    await h.close();
  }
});

test('Clear All asks first: cancelled calls nothing, confirmed clears and reloads, a failure keeps the list', async () => {
  const h = await openHistory({ get_trade_history: { value: TWO_ITEMS }, clear_trade_history: { error: 'not authenticated' } });
  try {
    let question = null;
    h.page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
    await h.page.click('#th-clear-btn');
    await h.settle();
    assert.equal(question, 'Delete all trades on this computer and in your account backup?');
    assert.equal((await h.calls('clear_trade_history')).length, 0);

    h.page.once('dialog', (d) => d.accept());
    await h.page.click('#th-clear-btn');
    await h.waitForCall('clear_trade_history');
    await h.settle();
    assert.equal((await look(h)).cards, 3);
    assert.equal(await h.page.textContent('#th-count'), 'Could not clear: not authenticated');
    assert.equal(await h.eval(() => document.getElementById('th-clear-btn').disabled), false);

    h.setAnswer('clear_trade_history', { value: null });
    h.setAnswer('get_trade_history', { value: [] });
    const loads = (await h.calls('get_trade_history')).length;
    h.page.once('dialog', (d) => d.accept());
    await h.page.click('#th-clear-btn');
    await h.waitFor(() => document.querySelectorAll('.th-entry').length === 0);
    assert.equal((await h.calls('get_trade_history')).length, loads + 1);
  } finally {
    await h.close();
  }
});

// A partner's name longer than the side's head ends with an ellipsis; the side total
// beside it stays whole, at every window size.
test('long names end with an ellipsis instead of running into the totals', async () => {
  const trade = { ...contractAnswer('get_trade_history').value[0], theirUsername: 'MoonlitMarshmallowCollectorOfEveryDragonEggs00' };
  for (const size of SIZES) {
    const h = await openHistory({ get_trade_history: { value: [trade] } }, { viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor });
    try {
      await h.waitFor(() => document.querySelector('#th-list .th-side-name') !== null);
      const heads = await h.eval(() => Array.from(document.querySelectorAll('#th-list .th-side-head'), (head) => {
        const name = head.querySelector('.th-side-name');
        const total = head.querySelector('.th-side-total');
        return {
          name: name.textContent,
          cut: name.scrollWidth > name.clientWidth,
          ellipsis: getComputedStyle(name).textOverflow,
          apart: name.getBoundingClientRect().right <= total.getBoundingClientRect().left,
          totalWhole: total.scrollWidth <= total.clientWidth && total.getBoundingClientRect().right <= head.getBoundingClientRect().right + 0.5,
        };
      }));
      const partner = heads.find((x) => x.name === trade.theirUsername);
      assert.equal(partner.ellipsis, 'ellipsis', size.name);
      if (size.name !== '1200x780') assert.equal(partner.cut, true, size.name + ': the name fits, the test shows nothing');
      assert.ok(heads.every((x) => x.apart && x.totalWhole), size.name + ': ' + JSON.stringify(heads));
      assert.deepEqual(await layoutFaults(h, '#page-tradehistory'), [], size.name);
    } finally {
      await h.close();
    }
  }
});
