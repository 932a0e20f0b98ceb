// The overlay bridge: page API, fan-out and click-through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, contractAnswer } from '../support/harness.mjs';
import { openOverlay, showTrade, sampleTrade } from './helpers.mjs';

const browser = useBrowser({ before, after });

async function clickThroughCalls(h) {
  return (await h.calls('set_click_through')).map((c) => c.args.enabled);
}

async function centerOf(h, selector) {
  const b = await h.page.locator(selector).first().boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

test('page API: names of arguments, answers and errors passed through, sealed object', async () => {
  const h = await openOverlay(browser(), {
    answers: {
      get_app_version: { hold: true },
      values_get_item: { value: { name: 'X' } },
      values_search: { error: 'search broke' },
    },
  });
  try {
    assert.equal(await h.eval(() => window.overlay.appVersion), '');
    assert.equal(await h.eval(() => window.overlay.platform), 'win32');
    await h.release('get_app_version', { value: '3.7.28' });
    assert.equal(await h.eval(() => window.overlay.appVersion), '3.7.28');

    const r = await h.eval(async () => ({
      item: await window.overlay.getItem('pets', 'X'),
      err: await window.overlay.valuesSearch('q').catch((e) => e),
    }));
    assert.deepEqual(r, { item: { name: 'X' }, err: 'search broke' });
    await h.eval(() => {
      window.overlay.getItemHistory('N', 'pets', 'Mega');
      window.overlay.valuesGetItems('pets', undefined, 'name', 'asc', 10, 0);
      window.overlay.sendCommand({ type: 'focus_roblox' });
      window.overlay.updateRobloxRect({ x: 1, y: 2, width: 3, height: 4 });
    });
    const args = Object.fromEntries((await h.calls()).map((c) => [c.cmd, c.args]));
    assert.deepEqual(args.values_get_item, { cat: 'pets', name: 'X' });
    assert.deepEqual(args.values_get_item_history, { name: 'N', cat: 'pets', variant: 'Mega' });
    assert.deepEqual(args.values_get_items, { cat: 'pets', sort: 'name', dir: 'asc', limit: 10, offset: 0 });
    assert.deepEqual(args.backend_command, { cmd: { type: 'focus_roblox' } });
    assert.deepEqual(args.update_roblox_rect, { rect: { x: 1, y: 2, width: 3, height: 4 } });

    const sealed = await h.eval(() => {
      const before = window.overlay.sendCommand;
      const tries = [
        () => { window.overlay.sendCommand = () => 'evil'; },
        () => { window.overlay.extra = 1; },
        () => { delete window.overlay.getItem; },
        () => { window.overlay.appVersion = 'x'; },
        () => { window.overlay = {}; },
      ];
      for (const t of tries) try { t(); } catch (_) { /* strict mode throws; either way nothing changes */ }
      return [window.overlay.sendCommand === before, 'extra' in window.overlay, typeof window.overlay.getItem, window.overlay.appVersion];
    });
    assert.deepEqual(sealed, [true, false, 'function', '3.7.28']);
  } finally {
    await h.close();
  }
});

test('failed platform and version calls keep the initial values', async () => {
  const h = await openOverlay(browser(), { answers: { get_platform: { error: 'x' }, get_app_version: { error: 'y' } } });
  try {
    assert.deepEqual(await h.eval(() => [window.overlay.platform, window.overlay.appVersion]), ['win32', '']);
  } finally {
    await h.close();
  }
});

test('fan-out: registration order, a throwing callback does not stop the others, one subscription each', async () => {
  const h = await openOverlay(browser());
  try {
    for (const ev of ['trade-data', 'setting-changed', 'cursor-forward']) assert.equal(await h.listenerCount(ev), 1, ev);
    await h.eval(() => {
      window.got = [];
      window.overlay.onTradeData((p) => window.got.push(['a', p.type]));
      window.overlay.onTradeData(() => {
        throw new Error('boom');
      });
      window.overlay.onTradeData((p) => window.got.push(['b', p.type]));
      window.overlay.onSettingChanged((p) => window.got.push(['s', p.key]));
    });
    await h.emit('trade-data', { type: 'mystery' });
    await h.emit('setting-changed', { key: 'unknownKey', value: 1 });
    assert.deepEqual(await h.eval(() => window.got), [['a', 'mystery'], ['b', 'mystery'], ['s', 'unknownKey']]);
    assert.equal(h.errors.filter((e) => e.includes('boom')).length, 1, 'the failure is reported on the console');
  } finally {
    await h.close();
  }
});

test('click-through follows the pointer over panels, once per change', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    assert.deepEqual(await clickThroughCalls(h), [true], 'start-up turns click-through on');
    // the collapsed panel takes no pointer events
    const hidden = await centerOf(h, '#trade-panel');
    await h.emit('cursor-forward', { x: 200, y: 60, inside: true });
    await showTrade(h, sampleTrade());
    await h.clearCalls();
    const over = await centerOf(h, '#your-items .item-row');
    for (let i = 0; i < 5; i++) await h.emit('cursor-forward', { ...over, inside: true });
    await h.emit('cursor-forward', { x: 40, y: 500, inside: true }); // transparent part of the window
    await h.emit('cursor-forward', { x: 40, y: 520, inside: true });
    await h.emit('cursor-forward', { x: 0, y: 0, inside: false });
    assert.deepEqual(await clickThroughCalls(h), [false, true]);

    await h.clearCalls();
    await h.emit('cursor-forward', { ...(await centerOf(h, '#calc-fab')), inside: true });
    await h.emit('cursor-forward', null);
    assert.deepEqual(await clickThroughCalls(h), [false, true], 'calculator button is interactive; no payload counts as outside');
    assert.ok(hidden.x > 0);
  } finally {
    await h.close();
  }
});

test('hidden pill and collapsed panel let the pointer through; a shown pill does not', async () => {
  const h = await openOverlay(browser());
  try {
    await h.clearCalls();
    // pill hidden (showPill false): its place is transparent
    await h.emit('cursor-forward', { x: 360, y: 30, inside: true });
    await h.emit('cursor-forward', { x: 560, y: 300, inside: true }); // over the collapsed panel
    assert.deepEqual(await clickThroughCalls(h), []);
    await h.emit('setting-changed', { key: 'showPill', value: true });
    const pill = await centerOf(h, '#header-pill');
    await h.emit('cursor-forward', { ...pill, inside: true });
    assert.deepEqual(await clickThroughCalls(h), [false]);
  } finally {
    await h.close();
  }
});

test('a failed set_click_through is sent again by the next event', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await showTrade(h, sampleTrade());
    await h.setAnswer('set_click_through', { error: 'refused' });
    await h.clearCalls();
    const over = await centerOf(h, '#their-items .item-row');
    await h.emit('cursor-forward', { ...over, inside: true });
    await h.emit('cursor-forward', { ...over, inside: true });
    await h.setAnswer('set_click_through', { value: null });
    await h.emit('cursor-forward', { ...over, inside: true });
    await h.emit('cursor-forward', { ...over, inside: true });
    assert.deepEqual(await clickThroughCalls(h), [false, false, false]);
    assert.deepEqual(h.errors, [], 'failures are not reported');
  } finally {
    await h.close();
  }
});

test('a rescan click turns click-through on at once; the next event over the panel turns it off', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await showTrade(h, sampleTrade());
    const over = await centerOf(h, '#your-head');
    await h.emit('cursor-forward', { ...over, inside: true });
    await h.clearCalls();
    await h.page.dispatchEvent('#rescan-yours', 'click');
    await h.emit('cursor-forward', { ...over, inside: true });
    assert.deepEqual(await clickThroughCalls(h), [true, false]);
  } finally {
    await h.close();
  }
});

test('without the shell the page API rejects instead of throwing', async () => {
  const h = await openPage(browser(), 'index.html', { noShell: true });
  try {
    const r = await h.eval(() => window.overlay.getItem('pets', 'x').catch((e) => e));
    assert.equal(r, 'bridge unavailable');
  } finally {
    await h.close();
  }
});

test('pointer entering and leaving the panels switches click-through', async () => {
  const h = await openOverlay(browser(), { clock: true, freeze: true });
  try {
    await showTrade(h, sampleTrade());
    await h.page.mouse.move(20, 600);
    await h.clearCalls();
    const row = await centerOf(h, '#your-items .item-row');
    await h.page.mouse.move(row.x, row.y);
    await h.page.mouse.move(20, 600);
    const fab = await centerOf(h, '#calc-fab');
    await h.page.mouse.move(fab.x, fab.y);
    await h.page.mouse.move(20, 600);
    // the calculator button only turns it off; the next cursor-forward turns it on
    assert.deepEqual(await clickThroughCalls(h), [false, true, false]);
  } finally {
    await h.close();
  }
});

test('the open detail panel and the open picker take the pointer; the hidden panel lets it through', async () => {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_get_item: contractAnswer('values_get_item'), values_get_item_history: contractAnswer('values_get_item_history') },
  });
  try {
    await showTrade(h, sampleTrade());
    await h.page.dispatchEvent('#your-items .item-row', 'click');
    await h.clock.runFor(600);
    const panel = await centerOf(h, '#item-detail');
    // a spot of the panel left of the trade cards, away from every other element
    assert.ok(panel.x < (await h.page.locator('.card-yours').boundingBox()).x);
    await h.clearCalls();
    await h.emit('cursor-forward', { ...panel, inside: true });
    assert.deepEqual(await clickThroughCalls(h), [false], 'the open panel is interactive');
    await h.eval(() => document.body.click()); // an outside click closes it and turns click-through on
    await h.clock.runFor(400);
    await h.clearCalls();
    await h.emit('cursor-forward', { ...panel, inside: true });
    await h.emit('cursor-forward', { ...panel, inside: true });
    assert.deepEqual(await clickThroughCalls(h), [], 'the hidden panel lets the pointer through (click-through stays on)');

    await h.page.dispatchEvent('#calc-fab', 'click');
    await h.clock.runFor(600);
    await h.page.dispatchEvent('#your-items .calc-add-btn', 'click');
    await h.clock.runFor(50);
    const picker = await centerOf(h, '#calc-picker');
    assert.equal(await h.eval(({ x, y }) => document.elementFromPoint(x, y).closest('#calc-picker') !== null, picker), true);
    await h.emit('cursor-forward', { x: 0, y: 0, inside: false });
    await h.clearCalls();
    await h.emit('cursor-forward', { ...picker, inside: true });
    assert.deepEqual(await clickThroughCalls(h), [false], 'the open picker is interactive');
  } finally {
    await h.close();
  }
});
