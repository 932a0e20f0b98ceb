// Checks the page harness itself: routing, the fake shell's answer table,
// held answers, events and the page clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { useBrowser, openPage, contractAnswer, contractEvent, IMAGE_ORIGIN, CONTRACT_ROOT } from './harness.mjs';

const browser = useBrowser({ before, after });

test('fake shell answers, rejects, holds and records', async () => {
  const h = await openPage(browser(), '__harness__/probe.html', {
    answers: {
      a: { value: { x: 1 } },
      b: { error: 'nope' },
      c: { hold: true },
      d: { sequence: [{ value: 1 }, { value: 2 }] },
      e: { match: [{ args: { k: 'y' }, answer: { value: 'yes' } }], otherwise: { value: 'no' } },
    },
    defaultAnswer: { error: 'unknown' },
  });
  try {
    assert.deepEqual(await h.eval(() => window.probe.call('a', { q: 1 })), { ok: true, v: { x: 1 } });
    assert.deepEqual(await h.eval(() => window.probe.call('b')), { ok: false, e: 'nope' });
    assert.deepEqual(await h.eval(() => window.probe.call('zzz')), { ok: false, e: 'unknown' });
    const seq = await h.eval(async () => [await window.probe.call('d'), await window.probe.call('d'), await window.probe.call('d')]);
    assert.deepEqual(seq.map((r) => r.v), [1, 2, 2]);
    assert.equal((await h.eval(() => window.probe.call('e', { k: 'y', z: 1 }))).v, 'yes');
    assert.equal((await h.eval(() => window.probe.call('e', { k: 'n' }))).v, 'no');

    await h.eval(() => {
      window.r1 = window.probe.call('c', { n: 1 });
      window.r2 = window.probe.call('c', { n: 2 });
    });
    assert.equal(await h.heldCount('c'), 2);
    await h.release('c', { value: 'second' }, (await h.calls('c'))[1].id);
    await h.release('c', { error: 'first failed' });
    assert.deepEqual(await h.eval(() => Promise.all([window.r1, window.r2])), [
      { ok: false, e: 'first failed' },
      { ok: true, v: 'second' },
    ]);
    const calls = await h.calls('a');
    assert.deepEqual(calls.map((c) => c.args), [{ q: 1 }]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('events reach listeners; images come from the image origin; shell is frozen', async () => {
  let asked = null;
  const h = await openPage(browser(), '__harness__/probe.html', {
    images: async (p) => {
      asked = p;
      return null;
    },
  });
  try {
    const r = await h.emit('ping', { n: 1 });
    assert.equal(r.delivered, 1);
    assert.equal(await h.page.textContent('#out'), '[{"n":1}]');
    assert.equal(asked, '/item/Frost Dragon');
    assert.equal(await h.eval(() => Object.isFrozen(window.__veskoShell)), true);
    assert.equal(await h.eval(() => window.__veskoShell.imageOrigin), IMAGE_ORIGIN);
  } finally {
    await h.close();
  }
});

test('page clock drives timers; storage seed applies once', async () => {
  const h = await openPage(browser(), '__harness__/probe.html', { clock: { time: 1_000_000 }, storage: { k: 'v' } });
  try {
    await h.eval(() => {
      window.done = false;
      window.probe.later(500).then(() => (window.done = true));
    });
    await h.clock.runFor(499);
    assert.equal(await h.eval(() => window.done), false);
    await h.clock.runFor(1);
    assert.equal(await h.eval(() => window.done), true);
    assert.equal(await h.eval(() => localStorage.getItem('k')), 'v');
    await h.eval(() => localStorage.setItem('k', 'changed'));
    await h.page.reload();
    assert.equal(await h.eval(() => localStorage.getItem('k')), 'changed');
  } finally {
    await h.close();
  }
});

test('contract fixtures load as answer specs and payloads', () => {
  assert.equal(contractAnswer('get_app_version').value, '3.7.28');
  assert.equal(typeof contractEvent('trade-data').type, 'string');
});

test('every contract fixture has its documented shape, members in ascending key order', () => {
  const unsorted = [];
  const walk = (v, where) => {
    if (Array.isArray(v)) v.forEach((x, i) => walk(x, `${where}[${i}]`));
    else if (v && typeof v === 'object') {
      const keys = Object.keys(v);
      if (keys.join('\u0000') !== [...keys].sort().join('\u0000')) unsorted.push(`${where}: ${keys.join(', ')}`);
      for (const k of keys) walk(v[k], `${where}.${k}`);
    }
  };
  let count = 0;
  for (const kind of ['commands', 'events']) {
    for (const file of readdirSync(path.join(CONTRACT_ROOT, kind)).filter((f) => f.endsWith('.json'))) {
      const fixture = JSON.parse(readFileSync(path.join(CONTRACT_ROOT, kind, file), 'utf8'));
      const where = `${kind}/${file}`;
      assert.equal(typeof fixture.description, 'string', `${where}: description`);
      if (kind === 'events') assert.ok('payload' in fixture, `${where}: payload`);
      else assert.equal(('answer' in fixture) + ('error' in fixture), 1, `${where}: exactly one of answer and error`);
      if ('error' in fixture) assert.equal(typeof fixture.error, 'string', `${where}: the error is a text`);
      walk(fixture, where);
      count++;
    }
  }
  assert.ok(count > 20);
  assert.deepEqual(unsorted, []);
});
