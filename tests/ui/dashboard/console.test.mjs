// Console page: the app log, live lines, the line cap, scrolling, clear and copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from '../support/harness.mjs';
import { openDashboard, pageErrors, text, inDash, CLOCK_START } from './dash.mjs';

const browser = useBrowser({ before, after });

function entry(i, extra = {}) {
  return { level: 'info', message: `line ${i}`, source: 'app', timestamp: CLOCK_START + i * 1000, ...extra };
}

test('console lines: trade lines, levels, sources, and markup shown literally', async () => {
  const h = await openDashboard(browser(), { answers: { get_logs: { value: [] } } });
  try {
    await h.page.click('.nav-item[data-page="console"]');
    await h.settle();
    assert.equal(await text(h, '#console-output'), 'No log entries yet');
    const cases = [
      [{ message: '   > Shadow Dragon [Mega Neon Fly Ride]', source: 'server' }, 'log-line trade-item', ['> ', 'Shadow Dragon', 'Mega Neon Fly Ride', 'trade-variant var-mega']],
      [{ message: '  > Shadow Dragon', source: 'server' }, 'log-line trade-item', ['> ', 'Shadow Dragon']],
      [{ message: '> Cat [Neon Fly]', source: 'server' }, 'log-line trade-item', ['> ', 'Cat', 'Neon Fly', 'trade-variant var-neon']],
      [{ message: '> Owl [ Fly  Ride ]' }, 'log-line trade-item', ['> ', 'Owl', ' Fly  Ride ', 'trade-variant var-flyride']],
      [{ message: '  them:  ' }, 'log-line trade-header', null],
      [{ message: 'YOU:' }, 'log-line trade-header', null],
      [{ message: 'you: 3 items' }, 'log-line', null],
      [{ message: '>nospace' }, 'log-line', null],
      [{ message: 'failed <script>alert(1)</script>', level: 'error', source: 'sync' }, 'error log-line', null],
      [{ message: 'careful', level: 'warn', source: 'values' }, 'log-line', null],
    ];
    for (const [extra, cls, parts] of cases) {
      await h.emit('log-entry', entry(1, extra));
      const last = await h.page.$eval('#console-output .log-line:last-child', (l) => ({
        cls: Array.from(l.classList).sort().join(' '),
        time: l.querySelector('.log-time').textContent,
        source: l.querySelector('.log-source').className + ' ' + l.querySelector('.log-source').textContent,
        msg: l.querySelector('.log-msg').textContent,
        spans: Array.from(l.querySelectorAll('.log-msg > span')).flatMap((s) => (s.classList.contains('trade-variant') ? [s.textContent, s.className] : [s.textContent])),
        markup: l.querySelectorAll('.log-msg script, .log-msg b').length,
      }));
      assert.equal(last.cls, cls, extra.message);
      assert.equal(last.time, await inDash(h, (m, t) => m.frame.formatTime(t), CLOCK_START + 1000));
      assert.equal(last.source, `log-source ${extra.source || 'app'} [${extra.source || 'app'}]`);
      if (parts) assert.deepEqual(last.spans, parts, extra.message);
      else assert.equal(last.msg, extra.message);
      assert.equal(last.markup, 0);
    }
    assert.equal(await h.page.$$eval('#console-output .console-empty', (e) => e.length), 0);
    // Source colours of the native sources.
    const colours = {};
    for (const s of ['app', 'sync', 'assets', 'values', 'server']) {
      await h.emit('log-entry', entry(2, { source: s }));
      colours[s] = await h.style('#console-output .log-line:last-child .log-source', 'color');
    }
    assert.equal(new Set(Object.values(colours)).size, 5, JSON.stringify(colours));
    assert.equal(colours.server, 'rgb(34, 211, 238)');
    assert.equal(colours.app, 'rgb(129, 140, 248)');
    assert.deepEqual(pageErrors(h), []);
  } finally {
    await h.close();
  }
});

test('console: full load, 2,000-line cap, no jump when scrolled up, clear and copy', async () => {
  const logs = Array.from({ length: 500 }, (_, i) => entry(i));
  const h = await openDashboard(browser(), { answers: { get_logs: { value: logs }, clear_logs: { value: null }, copy_logs: { value: null } } });
  try {
    await h.page.click('.nav-item[data-page="console"]');
    await h.settle();
    const state = () => h.eval(() => {
      const b = document.getElementById('console-output');
      return { lines: b.querySelectorAll('.log-line').length, first: b.firstElementChild.querySelector('.log-msg').textContent,
        bottomGap: b.scrollHeight - b.scrollTop - b.clientHeight,
        topLine: Array.from(b.children).find((l) => l.offsetTop + l.offsetHeight > b.scrollTop + b.offsetTop + 2)?.querySelector('.log-msg').textContent };
    });
    let s = await state();
    assert.equal(s.lines, 500);
    assert.ok(s.bottomGap < 1, 'scrolled to the bottom after a load');

    // Live lines through the bridge follow the bottom.
    await h.eval(() => { for (let i = 500; i < 2000; i++) window.__fakeShell.emit('log-entry', { level: 'info', message: `line ${i}`, source: 'app', timestamp: i }); });
    s = await state();
    assert.deepEqual([s.lines, s.first], [2000, 'line 0']);
    assert.ok(s.bottomGap < 1);
    await h.emit('log-entry', entry(2000));
    s = await state();
    assert.deepEqual([s.lines, s.first], [2000, 'line 1'], 'the 2001st line removes the oldest');

    // Scrolled up by more than 40 px: the view stays.
    await h.eval(() => { const b = document.getElementById('console-output'); b.scrollTop = b.scrollHeight - b.clientHeight - 300; });
    const before = await state();
    await h.emit('log-entry', entry(2001));
    s = await state();
    assert.equal(s.topLine, before.topLine, 'the same line stays at the top of the view');
    assert.ok(s.bottomGap > 300, 'not pulled to the bottom');
    assert.equal(s.lines, 2000);
    // Within 40 px of the bottom: follows again.
    await h.eval(() => { const b = document.getElementById('console-output'); b.scrollTop = b.scrollHeight - b.clientHeight - 30; });
    await h.emit('log-entry', entry(2002));
    assert.ok((await state()).bottomGap < 1);

    await h.page.click('#copy-logs-btn');
    await h.page.click('#clear-logs-btn');
    await h.settle();
    assert.equal((await h.calls('copy_logs')).length, 1);
    assert.equal(await h.page.$eval('#console-output', (b) => b.childElementCount), 0, 'empty, without the empty line');
    await h.page.click('.nav-item[data-page="overview"]');
    await h.page.click('.nav-item[data-page="console"]');
    await h.settle();
    assert.equal((await state()).lines, 500, 'the native log again');
  } finally {
    await h.close();
  }
});

test('console: a line that arrives while the list is loading is kept, and shown once', async () => {
  // [what the loaded list holds of the line that arrived meanwhile]
  for (const inList of [false, true]) {
    const h = await openDashboard(browser(), { answers: { get_logs: { hold: true } } });
    try {
      await h.page.click('.nav-item[data-page="console"]');
      await h.settle();
      while ((await h.heldCount('get_logs')) > 1) await h.release('get_logs', { value: [] });
      await h.emit('log-entry', entry(7));
      const list = inList ? [entry(1), entry(7)] : [entry(1)];
      await h.release('get_logs', { value: list });
      const lines = await h.page.$$eval('#console-output .log-msg', (els) => els.map((e) => e.textContent));
      assert.deepEqual(lines, ['line 1', 'line 7'], `in the list: ${inList}`);
      assert.deepEqual(pageErrors(h), []);
    } finally {
      await h.close();
    }
  }
});
