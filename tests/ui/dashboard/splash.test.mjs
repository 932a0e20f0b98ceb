// Splash page: status line, bundle progress, background phrases, exit and
// the version footer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, contractAnswer, contractEvent } from '../support/harness.mjs';
import { advance, openWithClock } from './dash.mjs';

// The splash page's own script-level names, read inside the page.
/* global SUBTITLE_TEXT, PHRASES, floaterCount */

const browser = useBrowser({ before, after });

function openSplash({ realTime = false, ...options } = {}) {
  const opts = {
    answers: { get_app_version: contractAnswer('get_app_version') },
    viewport: { width: 480, height: 560 },
    ...options,
  };
  return realTime ? openPage(browser(), 'splash.html', opts) : openWithClock(browser(), 'splash.html', opts);
}

async function line(h) {
  return h.page.$eval('#status', (el) => ({ text: el.textContent, changing: el.classList.contains('changing') }));
}

async function bar(h) {
  return h.page.evaluate(() => ({
    visible: document.getElementById('progress-bar').classList.contains('visible'),
    indeterminate: document.getElementById('progress-fill').classList.contains('indeterminate'),
    width: document.getElementById('progress-fill').style.width,
  }));
}

test('version footer, typed subtitle and start-up texts', async () => {
  const h = await openSplash();
  try {
    await h.settle();
    assert.equal(await h.page.textContent('#version'), 'v3.7.28');
    assert.deepEqual((await h.calls()).map((c) => c.cmd), ['get_app_version']);
    assert.deepEqual(await line(h), { text: 'Starting up\u2026', changing: false });
    for (const ev of ['splash-status', 'splash-fade-out', 'asset-sync-progress']) assert.equal(await h.listenerCount(ev), 1, ev);

    await h.emit('splash-status', 'Loading components\u2026');
    assert.deepEqual(await line(h), { text: 'Starting up\u2026', changing: true });
    await advance(h, 170, 10);
    assert.equal((await line(h)).text, 'Starting up\u2026');
    await advance(h, 20, 10);
    assert.deepEqual(await line(h), { text: 'Loading components\u2026', changing: false });

    const full = await h.eval(() => SUBTITLE_TEXT);
    await advance(h, 1200 + 35 * (full.length + 1), 35);
    assert.equal(await h.page.textContent('#subtitle'), full);
    assert.equal(await h.eval(() => document.getElementById('cursor').classList.contains('done')), false);
    await advance(h, 650, 50);
    assert.equal(await h.eval(() => document.getElementById('cursor').classList.contains('done')), true);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('bundle progress owns the status line until the bundle finishes', async () => {
  const h = await openSplash();
  try {
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'checking', downloaded: 0, total: 0, version: null });
    assert.equal((await bar(h)).visible, false);
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 10485760, total: 52428800, version: '1.5.0' });
    assert.deepEqual(await line(h), { text: 'Downloading trade engine \u00b7 20% (10.0 / 50.0 MB)', changing: false });
    assert.deepEqual(await bar(h), { visible: true, indeterminate: false, width: '20%' });

    // Start-up texts are dropped while the download owns the line.
    await h.emit('splash-status', contractEvent('splash-status'));
    await advance(h, 300, 50);
    assert.equal((await line(h)).text, 'Downloading trade engine \u00b7 20% (10.0 / 50.0 MB)');

    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 9000, total: 0, version: '1.5.0' });
    assert.equal((await bar(h)).width, '20%', 'no total: nothing');
    await h.emit('asset-sync-progress', contractEvent('asset-sync-progress--note'));
    assert.equal((await line(h)).text, 'Downloading trade engine \u00b7 20% (10.0 / 50.0 MB)');

    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'extracting', downloaded: 0, total: 0, version: '1.5.0' });
    assert.deepEqual(await line(h), { text: 'Extracting trade engine\u2026', changing: false });
    assert.equal((await bar(h)).indeterminate, true);

    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'ready', downloaded: 0, total: 0, version: '1.5.0' });
    assert.deepEqual(await bar(h), { visible: true, indeterminate: false, width: '100%' });
    await advance(h, 350, 50);
    assert.equal((await bar(h)).visible, true);
    await advance(h, 100, 50);
    assert.equal((await bar(h)).visible, false);
    assert.equal((await line(h)).text, 'Extracting trade engine\u2026', 'the dropped text never shows');

    // Released: the next start-up text shows again.
    await h.emit('splash-status', 'Syncing models\u2026');
    await advance(h, 200, 50);
    assert.equal((await line(h)).text, 'Syncing models\u2026');

    // Another bundle by its own name; an "error" releases and hides at once.
    await h.emit('asset-sync-progress', { bundle: 'models', phase: 'downloading', downloaded: 1048576, total: 4194304, version: null });
    assert.equal((await line(h)).text, 'Downloading models \u00b7 25% (1.0 / 4.0 MB)');
    await h.emit('asset-sync-progress', { bundle: 'models', phase: 'error', downloaded: 0, total: 0, version: null });
    assert.equal((await bar(h)).visible, false);
    assert.equal((await line(h)).text, 'Syncing models\u2026', 'the download text goes with the error');
    // A failure event without byte counts does the same.
    await h.emit('asset-sync-progress', { bundle: 'models', phase: 'downloading', downloaded: 1048576, total: 4194304, version: null });
    await h.emit('asset-sync-progress', { bundle: 'models', message: 'models HTTP 503', phase: 'error' });
    assert.equal((await line(h)).text, 'Syncing models\u2026');
    await h.emit('splash-status', 'Opening dashboard\u2026');
    await advance(h, 200, 50);
    assert.equal((await line(h)).text, 'Opening dashboard\u2026');

    // "up-to-date" for a bundle that never downloaded fills the hidden bar.
    await h.emit('asset-sync-progress', { bundle: 'models', phase: 'up-to-date', downloaded: 0, total: 0, version: 'm1' });
    assert.deepEqual(await bar(h), { visible: false, indeterminate: false, width: '100%' });
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('background phrases stay at six and stop after the fade-out', async () => {
  const h = await openSplash();
  try {
    await h.eval(() => {
      window.__added = 0;
      new MutationObserver((records) => {
        for (const r of records) window.__added += r.addedNodes.length;
      }).observe(document.getElementById('floaters'), { childList: true });
    });
    await advance(h, 20000, 250);
    const s = await h.eval(() => ({ alive: document.querySelectorAll('#floaters .floater').length, count: floaterCount, added: window.__added }));
    assert.ok(s.alive <= 6 && s.alive >= 1, JSON.stringify(s));
    assert.equal(s.count, s.alive);
    const texts = await h.eval(() => Array.from(document.querySelectorAll('.floater')).map((f) => f.textContent));
    const phrases = await h.eval(() => PHRASES);
    assert.equal(phrases.length, 45);
    for (const t of texts) assert.ok(phrases.includes(t), t);

    await h.emit('splash-fade-out', contractEvent('splash-fade-out'));
    assert.equal(await h.eval(() => document.body.classList.contains('fade-out')), true);
    const addedAtFade = await h.eval(() => window.__added);
    await h.eval(() => { document.querySelectorAll('.floater').forEach((f) => f.getAnimations().forEach((a) => a.finish())); });
    await advance(h, 6000, 500);
    assert.equal(await h.eval(() => window.__added), addedAtFade, 'no phrase after the fade-out');
    assert.equal(await h.eval(() => floaterCount), 0, 'finished phrases are removed');
    // The exit transitions: the accent letter leaves last, the last dot first.
    const delays = await h.eval(() => ({
      letters: Array.from(document.querySelectorAll('.letter')).map((l) => getComputedStyle(l).transitionDelay),
      dots: [0, 7].map((i) => getComputedStyle(document.querySelectorAll('.dot-inner')[i]).transitionDelay),
      letterOpacity: getComputedStyle(document.querySelector('.letter')).opacity,
    }));
    assert.deepEqual(delays.letters, ['0.25s', '0.25s', '0.3s', '0.2s', '0.2s']);
    assert.deepEqual(delays.dots.map((d) => d.split(',')[0]), ['0.38s', '0.1s']);
  } finally {
    await h.close();
  }
});

test('bridge fan-out: a throwing callback does not stop the others', async () => {
  const h = await openSplash();
  try {
    await h.eval(() => {
      window.__got = [];
      window.splashAPI.onStatus(() => { throw new Error('bad'); });
      window.splashAPI.onStatus((t) => window.__got.push(t));
      window.splashAPI.onFadeOut((arg) => window.__got.push('fade ' + arg));
    });
    const r = await h.emit('splash-status', 'Loading components\u2026');
    assert.deepEqual(r.errors, []);
    await h.emit('splash-fade-out', null);
    assert.deepEqual(await h.eval(() => window.__got), ['Loading components\u2026', 'fade undefined']);
    await advance(h, 200, 50);
    assert.equal((await line(h)).text, 'Loading components\u2026', 'the page handler, registered first, ran');
  } finally {
    await h.close();
  }
});

test('without the bridge the page still animates and keeps its first text', async () => {
  const h = await openSplash({ noShell: true });
  try {
    await advance(h, 3000, 250);
    assert.equal((await line(h)).text, 'Starting up\u2026');
    assert.equal(await h.page.textContent('#version'), '');
    assert.ok((await h.eval(() => floaterCount)) >= 1);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('splash screenshot', async () => {
  const h = await openSplash({ realTime: true });
  try {
    await h.emit('asset-sync-progress', { bundle: 'backend', phase: 'downloading', downloaded: 10485760, total: 52428800, version: '1.5.0' });
    await h.page.waitForTimeout(2600);
    await h.screenshot('splash', { animations: 'allow' });
  } finally {
    await h.close();
  }
});
