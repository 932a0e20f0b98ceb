// Page shell: panel states, trade messages, flash, settings and rescans.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from '../support/harness.mjs';
import { openOverlay, panelClass, showTrade, sampleTrade, trade, item, engineCommands, texts } from './helpers.mjs';

const browser = useBrowser({ before, after });

const rowStyles = (h, side) =>
  h.page.$$eval(`#${side}-items .item-row`, (rows) => rows.map((r) => [r.style.animationDelay, r.style.animationName]));

test('first trade slides in, then rows enter one after another; later messages have no entrance', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    assert.equal(await panelClass(h), 'trade-panel collapsed');
    await h.emit('trade-data', sampleTrade());
    assert.equal(await panelClass(h), 'trade-panel expanding');
    assert.equal(await h.eval(() => document.querySelector('#your-items .item-row').style.animationName), 'none', 'first render has no entrance');
    await h.clock.runFor(549);
    assert.equal(await panelClass(h), 'trade-panel expanding');
    await h.clock.runFor(1);
    assert.equal(await panelClass(h), 'trade-panel visible first-reveal');
    assert.deepEqual(await rowStyles(h, 'their'), [['0.06s', ''], ['0.11s', ''], ['0.16s', '']]);
    await h.clock.runFor(500);
    assert.equal(await panelClass(h), 'trade-panel visible');
    await h.emit('trade-data', sampleTrade());
    assert.deepEqual((await rowStyles(h, 'their')).map((r) => r[1]), ['none', 'none', 'none']);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the panel moves only on its own animation end, by name and target', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('trade-data', sampleTrade());
    await h.eval(() => {
      const panel = document.getElementById('trade-panel');
      const row = panel.querySelector('.item-row');
      row.dispatchEvent(new AnimationEvent('animationend', { animationName: 'slideIn', bubbles: true }));
      panel.dispatchEvent(new AnimationEvent('animationend', { animationName: 'fadeIn' }));
    });
    assert.equal(await panelClass(h), 'trade-panel expanding');
    await h.eval(() => document.getElementById('trade-panel').dispatchEvent(new AnimationEvent('animationend', { animationName: 'slideIn' })));
    assert.equal(await panelClass(h), 'trade-panel visible first-reveal');
    // the fallback of the finished transition does nothing later
    await h.emit('trade-data', { type: 'no_trade' });
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    await h.clock.runFor(399);
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    await h.clock.runFor(1);
    assert.equal(await panelClass(h), 'trade-panel collapsed');
  } finally {
    await h.close();
  }
});

test('the real slide-in animation ends the expansion', async () => {
  const h = await openOverlay(browser());
  try {
    await h.emit('trade-data', sampleTrade());
    await h.waitFor(() => document.getElementById('trade-panel').classList.contains('visible'), undefined, { timeout: 10000 });
  } finally {
    await h.close();
  }
});

test('no_trade slides out and resets labels, heads and verdict colouring', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('setting-changed', { key: 'showPill', value: true });
    await showTrade(h, sampleTrade());
    assert.deepEqual(await texts(h, '.side-label'), ['PlayerOne', 'PartnerTwo']);
    assert.match(await h.page.getAttribute('#overlay', 'class'), /verdict-win/);
    await h.emit('trade-data', { type: 'no_trade' });
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    assert.doesNotMatch(await h.page.getAttribute('#overlay', 'class'), /verdict-/);
    assert.deepEqual(await texts(h, '.side-label'), ['GIVING', 'RECEIVING']);
    assert.equal(await h.page.$$eval('.side-label.has-username, .side-head.checked', (e) => e.length), 0);
    await h.emit('trade-data', { type: 'status', message: 'Later text' });
    await h.clock.runFor(400);
    assert.equal(await panelClass(h), 'trade-panel collapsed');
    assert.equal(await h.page.textContent('#header-text'), 'Watching...', 'the collapse ends with the text it started with');
    const idle = [
      [{ type: 'status', message: 'Looking for the game' }, 'Looking for the game'],
      [{ type: 'status' }, 'Watching...'],
      [{ type: 'error', message: 'x' }, 'Error'],
      [{ type: 'no_trade' }, 'Watching...'],
    ];
    for (const [msg, want] of idle) {
      await h.emit('trade-data', msg);
      assert.equal(await h.page.textContent('#header-text'), want, JSON.stringify(msg));
    }
  } finally {
    await h.close();
  }
});

test('a trade during the slide-out is shown after the panel reached idle', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await showTrade(h, trade([item('A', 1)], []));
    await h.emit('trade-data', { type: 'no_trade' });
    await h.emit('trade-data', trade([item('B', 1)], []));
    await h.emit('trade-data', trade([item('C', 1)], []));
    assert.equal(await panelClass(h), 'trade-panel collapsing');
    await h.clock.runFor(399);
    assert.equal(await panelClass(h), 'trade-panel collapsing', 'retries wait while the panel collapses');
    await h.clock.runFor(81);
    assert.equal(await panelClass(h), 'trade-panel expanding', 'a new slide-in starts within one retry of idle');
    await h.clock.runFor(550);
    assert.equal(await panelClass(h), 'trade-panel visible first-reveal');
    assert.deepEqual(await texts(h, '#your-items .item-name'), ['C'], 'the newest waiting message wins');
    await h.clock.runFor(1000);
    assert.deepEqual(await texts(h, '#your-items .item-name'), ['C'], 'no older retry renders later');
  } finally {
    await h.close();
  }
});

test('a trade during the slide-in is shown once the panel reaches trade; an idle message cancels it', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await h.emit('trade-data', trade([item('A', 1)], []));
    await h.clock.runFor(100);
    await h.emit('trade-data', trade([item('B', 1)], []));
    await h.clock.runFor(450);
    assert.equal(await panelClass(h), 'trade-panel visible first-reveal');
    assert.deepEqual(await texts(h, '#your-items .item-name'), ['B']);

    await h.emit('trade-data', { type: 'no_trade' });
    await h.emit('trade-data', trade([item('Z', 1)], []));
    await h.emit('trade-data', { type: 'no_trade' });
    await h.clock.runFor(2000);
    assert.equal(await panelClass(h), 'trade-panel collapsed', 'the trade waiting before the last no_trade is dropped');
  } finally {
    await h.close();
  }
});

test('cursor warning shows on cursor_blocked and hides on the next message of any other type', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    const hidden = () => h.eval(() => document.getElementById('cursor-warning').classList.contains('hidden'));
    for (const next of [{ type: 'no_trade' }, { type: 'mystery' }, { type: 'status' }, sampleTrade()]) {
      await h.emit('trade-data', { type: 'cursor_blocked' });
      assert.equal(await hidden(), false);
      assert.equal(await h.page.textContent('#cursor-warning'), 'Scanning paused — move your cursor outside the trade window');
      await h.emit('trade-data', next);
      assert.equal(await hidden(), true, next.type);
    }
  } finally {
    await h.close();
  }
});

test('"Trade Saved" flash stays 2500 ms after the last completed trade', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    const opacity = () => h.eval(() => document.getElementById('trade-saved-flash')?.style.opacity ?? null);
    await h.emit('trade-data', sampleTrade());
    assert.equal(await opacity(), null, 'a plain trade shows no flash');
    const done = { ...sampleTrade(), type: 'trade_completed', timestamp: 1766300400000 };
    await h.emit('trade-data', done);
    assert.equal(await opacity(), '1');
    assert.equal(await h.page.textContent('#trade-saved-flash'), 'Trade Saved');
    await h.clock.runFor(2000);
    await h.emit('trade-data', done);
    await h.clock.runFor(2499);
    assert.equal(await opacity(), '1');
    await h.clock.runFor(1);
    assert.equal(await opacity(), '0');
    assert.equal(await h.eval(() => document.querySelectorAll('#trade-saved-flash').length), 1);
    assert.equal(await h.style('#trade-saved-flash', 'pointer-events'), 'none');
  } finally {
    await h.close();
  }
});

test('robloxRect is passed on for every message type, also no_trade', async () => {
  const h = await openOverlay(browser());
  try {
    const rect = { x: 10, y: 20, width: 1280, height: 720 };
    await h.emit('trade-data', { type: 'no_trade', robloxRect: rect });
    await h.emit('trade-data', { type: 'weird', robloxRect: rect });
    await h.emit('trade-data', { type: 'status' });
    assert.deepEqual((await h.calls('update_roblox_rect')).map((c) => c.args), [{ rect }, { rect }]);
  } finally {
    await h.close();
  }
});

test('settings: engine commands, pill, opacity, layout, theme and unit', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    const set = (key, value) => h.emit('setting-changed', { key, value });
    await set('captureInterval', 0.5);
    await set('autoScroll', false);
    await set('autoScroll', 'no');
    await set('scrollOnRefresh', 0);
    await set('scrollOnRefresh', false);
    await set('launchAtStartup', true);
    assert.deepEqual(await engineCommands(h), [
      { type: 'set_config', captureInterval: 0.5 },
      { type: 'set_config', autoScroll: false },
      { type: 'set_config', autoScroll: true },
      { type: 'set_config', scrollOnRefresh: true },
      { type: 'set_config', scrollOnRefresh: false },
    ]);

    const cardOpacity = () => h.eval(() => document.documentElement.style.getPropertyValue('--card-opacity'));
    const opacities = [[92, '0.92'], [50, '0.50'], ['x', '0.50'], [null, '0.50'], [Infinity, '0.50'], ['75', '0.75']];
    for (const [v, want] of opacities) {
      await set('overlayOpacity', v);
      assert.equal(await cardOpacity(), want, String(v));
    }

    assert.equal(await h.style('#header-pill', 'display'), 'none');
    await set('showPill', true);
    assert.equal(await h.style('#header-pill', 'display'), 'flex');
    await set('showPill', 'yes');
    assert.equal(await h.style('#header-pill', 'display'), 'none');

    await set('overlayLayout', 'compressed');
    await set('overlayTheme', 'blue');
    await h.page.dispatchEvent('#mode-toggle', 'click');
    assert.equal(await h.page.getAttribute('#overlay', 'class'), 'overlay mode-frost theme-frost layout-compressed');
    assert.equal(await h.eval(() => localStorage.getItem('overlayTheme')), 'frost');
    await set('defaultValueMode', 'RP');
    assert.equal(await h.page.getAttribute('#overlay', 'class'), 'overlay mode-frost theme-frost layout-compressed');
    await set('defaultValueMode', 'rp');
    await set('overlayTheme', 'obsidian');
    await set('overlayLayout', 'vertical');
    assert.equal(await h.page.getAttribute('#overlay', 'class'), 'overlay mode-rp');
    assert.equal(await h.page.getAttribute('#mode-toggle', 'class'), 'mode-toggle rp');
    assert.equal(await h.eval(() => localStorage.getItem('valueMode')), 'rp');
  } finally {
    await h.close();
  }
});

test('stored theme and unit apply at start-up; older theme names migrate and are stored back', async () => {
  const h = await openOverlay(browser(), { storage: { overlayTheme: 'pink', valueMode: 'frost' } });
  try {
    assert.equal(await h.page.getAttribute('#overlay', 'class'), 'overlay mode-frost theme-rose');
    assert.equal(await h.eval(() => localStorage.getItem('overlayTheme')), 'rose');
    assert.equal(await h.page.getAttribute('#item-detail', 'class'), 'item-detail hidden mode-frost');
  } finally {
    await h.close();
  }
});

test('rescan buttons: accumulator reset, rescan then focus, spin and scan line', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    const many = (from, n) => Array.from({ length: n }, (_, i) => item(`P${from + i}`, 1));
    const scrolled = (view, flags) => trade(view, [], { theirScrollbar: false, myScrollbar: true, ...flags });
    await showTrade(h, scrolled(many(1, 9), { myScrollbarAtTop: true }));
    await h.emit('trade-data', scrolled(many(4, 9), { myScrollbarAtBottom: true }));
    assert.equal((await texts(h, '#your-items .item-name')).length, 12);
    await h.emit('setting-changed', { key: 'scrollOnRefresh', value: false });
    await h.clearCalls();
    await h.page.dispatchEvent('#rescan-yours', 'click');
    await h.page.dispatchEvent('#rescan-theirs', 'click');
    assert.deepEqual(await engineCommands(h), [
      { type: 'rescan', side: 'my', scroll: false },
      { type: 'focus_roblox' },
      { type: 'rescan', side: 'their', scroll: false },
      { type: 'focus_roblox' },
    ]);
    assert.equal(await h.eval(() => document.getElementById('rescan-yours').classList.contains('spinning')), true);
    assert.equal(await h.eval(() => document.querySelectorAll('.side.yours > .scan-line').length), 1);
    await h.page.dispatchEvent('#rescan-yours', 'click');
    assert.equal(await h.eval(() => document.querySelectorAll('.side.yours > .scan-line').length), 1, 'an old scan line is replaced');
    // the accumulator starts over: the same bottom view is now shown as it is
    await h.emit('trade-data', scrolled(many(4, 9), { myScrollbarAtBottom: true }));
    assert.deepEqual(await texts(h, '#your-items .item-name'), many(4, 9).map((i) => i.name));
    await h.waitFor(() => !document.getElementById('rescan-yours').classList.contains('spinning') && !document.querySelector('.scan-line'));
  } finally {
    await h.close();
  }
});
