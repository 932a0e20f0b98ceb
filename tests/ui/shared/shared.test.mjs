// The DOM-free page modules of src-ui/shared/, imported as they ship, and the
// bridge core every page's bridge script builds on.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fmtVal, toRp, categoryKey, displayCategory, FROST_TO_RP } from '../../../src-ui/shared/values.js';
import { variantTier, variantColorClass, splitVariant, getHistoryVariant } from '../../../src-ui/shared/variants.js';
import { itemImageAddress, badgeImageAddress, imageAddress } from '../../../src-ui/shared/images.js';
import { formatTime, formatUptime, timeAgo, toDate } from '../../../src-ui/shared/time.js';
import {
  esc, safeClassToken, errText, withoutSecrets, serviceProblem, valuesProblem, shortWhen,
} from '../../../src-ui/shared/text.js';
import '../../../src-ui/shared/bridge-core.js';

describe('values', () => {
  test('dashboard value texts by unit; RP is FD x 143', () => {
    assert.equal(FROST_TO_RP, 143);
    assert.deepEqual(fmtVal(0.5, 'rp'), { val: '71.50', label: 'RP', color: 'var(--ride-potion)' });
    assert.deepEqual(fmtVal('x', 'rp'), { val: '0.00', label: 'RP', color: 'var(--ride-potion)' });
    assert.deepEqual(fmtVal(0.5, 'frost'), { val: 0.5, label: 'Frost', color: 'var(--frost)' });
    assert.deepEqual(fmtVal(0.5, undefined), { val: 0.5, label: 'Frost', color: 'var(--frost)' });
    assert.equal(toRp(null), 0);
  });

  test('category of an item: first non-empty member, labels, unknown keys unchanged', () => {
    const cases = [
      [{}, 'other', 'Other'],
      [null, 'other', 'Other'],
      [{ displayCategory: '', assetCategory: 'pet_accessories', category: 'other' }, 'pet_accessories', 'Pet Accessories'],
      [{ category: 'constructor' }, 'constructor', 'constructor'],
      [{ category: 'toString' }, 'toString', 'toString'],
      [{ displayCategory: 7, category: 'eggs' }, 'eggs', 'Eggs'],
    ];
    for (const [item, key, label] of cases) {
      assert.equal(categoryKey(item), key, JSON.stringify(item));
      assert.equal(displayCategory(item), label, JSON.stringify(item));
    }
  });
});

describe('variants', () => {
  test('tier and tag colour: mega wins over neon, white space and case ignored', () => {
    const cases = [
      ['Mega Neon Fly Ride', 'mega', 'var-mega'],
      ['neon fly', 'neon', 'var-neon'],
      ['Fly Ride', '', 'var-flyride'],
      ['fly', '', 'var-fly'],
      ['RIDE', '', 'var-ride'],
      ['Regular', '', 'var-default'],
      ['', '', 'var-default'],
      [null, '', 'var-default'],
      ['M E G A', 'mega', 'var-mega'],
    ];
    for (const [text, tier, cls] of cases) {
      assert.equal(variantTier(text), tier, String(text));
      assert.equal(variantColorClass(text), cls, String(text));
    }
    assert.deepEqual(splitVariant('neon MEGA ride'), ['Mega', 'Ride']);
    assert.equal(getHistoryVariant('Neon Mega'), 'Mega');
  });
});

describe('image addresses', () => {
  test('built on the origin given, with the name as one component', () => {
    const cases = [
      ['item-img://localhost', 'Frost Dragon/#1', 'item-img://localhost/item/Frost%20Dragon%2F%231'],
      ['http://item-img.localhost//', '?a=b&c', 'http://item-img.localhost/item/%3Fa%3Db%26c'],
      ['', '../x', '/item/..%2Fx'],
      [undefined, null, '/item/'],
    ];
    for (const [origin, name, want] of cases) assert.equal(itemImageAddress(origin, name), want);
    assert.equal(badgeImageAddress('http://item-img.localhost', 'Mega Neon'), 'http://item-img.localhost/badge/mega%20neon');
    assert.equal(imageAddress('item-img://localhost/', '/badge/x'), 'item-img://localhost/badge/x');
  });
});

describe('time texts', () => {
  test('clock time, uptime and age', () => {
    const local = new Date(2026, 0, 2, 3, 4, 5).getTime();
    assert.deepEqual([local, String(local), new Date(local).toISOString(), null, 'soon'].map(formatTime),
      ['03:04:05', '03:04:05', '03:04:05', '', '']);
    assert.deepEqual([59999, 60000, 3600000, 5400000, 0, 'x'].map(formatUptime), ['59s', '1m', '1h 0m', '1h 30m', '0s', '0s']);
    const now = Date.UTC(2026, 11, 20, 12);
    assert.deepEqual([now - 59000, now - 5 * 60000, now - 61 * 60000, now - 25 * 3600000, now + 60000]
      .map((t) => timeAgo(new Date(t).toISOString(), now)), ['just now', '5m ago', '1h ago', '1d ago', 'just now']);
    assert.equal(timeAgo('not a date', now), '');
    assert.equal(toDate(' 1000 ').getTime(), 1000);
  });

  test('escaping and error texts', () => {
    assert.deepEqual([null, undefined, '', 0, 'a<b & "c"', "it's"].map(esc), ['', '', '', '0', 'a&lt;b &amp; &quot;c&quot;', 'it&#39;s']);
    assert.deepEqual(['ok-1_a', 'a b', '<x>', 5].map(safeClassToken), ['ok-1_a', '', '', '']);
    assert.deepEqual([new Error('e'), 's', { message: 'm' }, 42].map(errText), ['e', 's', 'm', '42']);
  });
});

// A fake shell: records calls and subscriptions; `emit` calls the listeners.
function fakeShell({ invoke, listen } = {}) {
  const calls = [];
  const listeners = [];
  return {
    calls,
    listeners,
    emit: (event, payload) => listeners.filter((l) => l.event === event).forEach((l) => l.cb(payload)),
    invoke: invoke || ((cmd, args) => { calls.push([cmd, args]); return Promise.resolve({ cmd }); }),
    listen: listen || ((event, cb) => {
      const entry = { event, cb };
      listeners.push(entry);
      return Promise.resolve(() => { listeners.splice(listeners.indexOf(entry), 1); });
    }),
  };
}

describe('bridge core', () => {
  const makeBridge = globalThis.__veskoBridgeCore;

  test('is one frozen function that page code cannot replace', () => {
    assert.equal(typeof makeBridge, 'function');
    assert.ok(Object.isFrozen(makeBridge));
    assert.throws(() => { 'use strict'; globalThis.__veskoBridgeCore = null; }, TypeError);
    assert.ok(Object.isFrozen(makeBridge(fakeShell())));
  });

  test('invoke: absent members dropped, answers and errors passed through, every call answered', async () => {
    const shell = fakeShell();
    const b = makeBridge(shell);
    assert.deepEqual(await b.invoke('values_get_items', { cat: undefined, search: 'fros', limit: 0, x: null }), { cmd: 'values_get_items' });
    assert.deepEqual(shell.calls, [['values_get_items', { search: 'fros', limit: 0, x: null }]]);
    await b.invoke('get_logs');
    assert.deepEqual(shell.calls[1], ['get_logs', {}]);

    const throwing = makeBridge(fakeShell({ invoke: () => { throw new Error('too deep'); } }));
    await assert.rejects(throwing.invoke('x', {}), /too deep/);
    const rejecting = makeBridge(fakeShell({ invoke: () => Promise.reject('Item not found: x') }));
    await assert.rejects(rejecting.invoke('x', {}), (e) => e === 'Item not found: x');
    for (const shellless of [undefined, null, {}, { invoke: 'no' }]) {
      await assert.rejects(makeBridge(shellless).invoke('x'), (e) => e === 'bridge unavailable');
      await assert.rejects(makeBridge(shellless).listen('e', () => {}), (e) => e === 'bridge unavailable');
    }
  });

  test('bus: one subscription, callbacks in order, a throwing one skipped and reported only when asked', async () => {
    const errors = [];
    const original = console.error;
    console.error = (...a) => errors.push(a[0]);
    try {
      for (const report of [false, true]) {
        errors.length = 0;
        const shell = fakeShell();
        const on = makeBridge(shell, { label: 'test bridge', report }).bus('log-entry');
        const seen = [];
        on((p) => seen.push('a' + p));
        on(() => { throw new Error('boom'); });
        on('not a function');
        on((p) => seen.push('c' + p));
        await Promise.resolve();
        assert.equal(shell.listeners.length, 1);
        shell.emit('log-entry', 1);
        shell.emit('log-entry', 2);
        assert.deepEqual(seen, ['a1', 'c1', 'a2', 'c2']);
        assert.deepEqual(errors, report ? ['test bridge: callback failed', 'test bridge: callback failed'] : []);
      }
      // A refused subscription is reported (when asked) and never left unhandled.
      errors.length = 0;
      makeBridge(fakeShell({ listen: () => Promise.reject('denied') }), { label: 'b', report: true }).bus('x');
      makeBridge(fakeShell({ listen: () => { throw new Error('sync'); } }), { report: false }).bus('y');
      await new Promise((r) => setImmediate(r));
      assert.deepEqual(errors, ['b: cannot listen to x']);
    } finally {
      console.error = original;
    }
  });

  test('bus: what arrives before the first callback (the state the shell hands over) reaches it', async () => {
    const shell = fakeShell();
    const on = makeBridge(shell).bus('values-status');
    await Promise.resolve();
    shell.emit('values-status', 'newest');
    const seen = [];
    on((p) => seen.push('a ' + p));
    on((p) => seen.push('b ' + p));
    shell.emit('values-status', 'next');
    assert.deepEqual(seen, ['a newest', 'a next', 'b next']);
  });

  test('direct: a subscription per call, answering its unlisten', async () => {
    const shell = fakeShell();
    const on = makeBridge(shell).direct('asset-sync-progress');
    const seen = [];
    const stop1 = await on((p) => seen.push('one ' + p.phase));
    const stop2 = await on((p) => seen.push('two ' + p.phase));
    assert.equal(shell.listeners.length, 2);
    shell.emit('asset-sync-progress', { phase: 'downloading' });
    await stop1();
    shell.emit('asset-sync-progress', { phase: 'extracting' });
    assert.deepEqual(seen, ['one downloading', 'two downloading', 'two extracting']);
    await stop2();
    assert.equal(shell.listeners.length, 0);
  });
});

describe('texts for people', () => {
  test('addresses lose their query and fragment, bare tokens and states their value', () => {
    const cases = [
      ['cannot open https://svc.example/api/auth/roblox?state=5f3a: no handler', 'cannot open https://svc.example/api/auth/roblox: no handler'],
      ['vesko-auth://callback?token=t&state=s', 'vesko-auth://callback'],
      ['see http://127.0.0.1:8123/api/data/sources.', 'see http://127.0.0.1:8123/api/data/sources.'],
      ['http://a.example/p#frag, then', 'http://a.example/p, then'],
      ['refresh_token=abc&x=1 state=zz apiToken=q', 'refresh_token=\u2026&x=1 state=\u2026 apiToken=\u2026'],
      ['HTTP 503 Service Unavailable', 'HTTP 503 Service Unavailable'],
    ];
    for (const [input, out] of cases) assert.equal(withoutSecrets(input), out, input);
    assert.equal(errText(new Error('x https://h/p?state=1')), 'x https://h/p');
  });

  test('a service failure in one sentence', () => {
    const cases = [
      ['cannot send the request to http://127.0.0.1:9/api/data/sources: Failed to connect', "Can't reach the value service"],
      ['the request to http://h/api timed out after 30000 ms', "Can't reach the value service"],
      ['cannot read the answer from http://h/api: Recv failure: Connection reset by peer', "Can't reach the value service"],
      ['HTTP 503 Service Unavailable for http://h/api/data/sources', 'The value service is having trouble right now'],
      ['HTTP 404 Not Found for http://h/api/data/sources', 'The value service turned the request down'],
      ['the source list from http://h/api/data/sources names no source', 'The value service sent an answer VESKO could not use'],
    ];
    for (const [detail, sentence] of cases) assert.equal(serviceProblem(detail, 'value service'), sentence, detail);
  });

  test('a values failure says what is shown meanwhile', () => {
    const now = new Date(2026, 11, 27, 5, 0);
    const today = new Date(2026, 11, 27, 1, 3).toISOString();
    const earlier = new Date(2026, 11, 20, 1, 3).toISOString();
    const down = 'cannot send the request to http://h/api: Failed to connect';
    assert.equal(valuesProblem(down, today, now), "Can't reach the value service \u2014 showing the values from 01:03");
    assert.equal(valuesProblem(down, earlier, now), "Can't reach the value service \u2014 showing the values from 20 Dec, 01:03");
    assert.equal(valuesProblem(down, null, now), "Can't reach the value service \u2014 values could not be downloaded yet");
    assert.equal(valuesProblem(down, undefined, now), "Can't reach the value service");
    assert.equal(shortWhen('not a time', now), '');
  });
});
