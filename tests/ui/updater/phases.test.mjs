// The updater window's status screen: every row of the phase table, byte formats, the
// sticky "done" look, and the bridge's fan-out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, contractAnswer, contractEvent } from '../support/harness.mjs';

const browser = useBrowser({ before, after });

async function open(options = {}) {
  return openPage(browser(), 'updater/index.html', {
    answers: { get_app_version: contractAnswer('get_app_version') },
    defaultAnswer: { error: 'unexpected command' },
    ...options,
  });
}

// What the screen shows, read in one go.
function look(h) {
  return h.eval(() => {
    const $ = (id) => document.getElementById(id);
    return {
      title: $('status-title').textContent,
      detail: $('status-detail').textContent,
      indeterminate: $('progress-track').classList.contains('indeterminate'),
      width: $('progress-fill').style.width,
      percent: $('progress-percent').textContent,
      fillDone: $('progress-fill').classList.contains('done'),
      iconDone: $('app-icon').classList.contains('done'),
      badge: $('version-badge').textContent,
    };
  });
}

test('starts in the checking look and shows the running version', async () => {
  const h = await open();
  try {
    await h.waitFor(() => document.getElementById('version-badge').textContent !== '');
    const l = await look(h);
    assert.equal(l.title, 'Checking for updates...');
    assert.equal(l.detail, '');
    assert.equal(l.indeterminate, true);
    assert.equal(l.iconDone, false);
    assert.equal(l.badge, 'v3.7.28');
    assert.equal(await h.page.title(), 'Updating...');
    assert.deepEqual((await h.calls()).map((c) => c.cmd), ['get_app_version']);
    assert.equal(await h.listenerCount('updater-status'), 1);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('every row of the phase table', async () => {
  // Each row applied after a download at 42 %, so "progress 100, then indeterminate"
  // and "label emptied" are visible against a state that had them otherwise.
  const before = { phase: 'downloading', percent: 42, receivedBytes: 5242880, totalBytes: 10485760 };
  const rows = [
    ['checking', {}, { title: 'Checking for updates...', detail: '', indeterminate: true, width: '', percent: '', done: false }],
    ['installing', {}, { title: 'Running installer...', detail: 'Extracting files', indeterminate: true, width: '', percent: '', done: false }],
    ['waiting-install', {}, { title: 'Installing update...', detail: 'Waiting for installer to finish', indeterminate: true, width: '', percent: '', done: false }],
    ['waiting-launch', {}, { title: 'Waiting for app to launch...', detail: 'New version is starting up', indeterminate: true, width: '', percent: '', done: false }],
    ['waiting', {}, { title: 'Installing update...', detail: 'Waiting for installer to finish', indeterminate: true, width: '', percent: '', done: false }],
    ['restarting', {}, { title: 'Update complete!', detail: 'Closing old version...', indeterminate: false, width: '100%', percent: '42%', done: true }],
    ['error', { message: 'disk full' }, { title: 'Update failed', detail: 'disk full', indeterminate: false, width: '0%', percent: '', done: true }],
    ['error', { message: '' }, { title: 'Update failed', detail: 'Something went wrong', indeterminate: false, width: '0%', percent: '', done: true }],
    ['up-to-date', {}, { title: 'App is up to date!', detail: '', indeterminate: false, width: '100%', percent: '', done: true }],
  ];
  for (const [phase, extra, want] of rows) {
    const h = await open();
    try {
      await h.emit('updater-status', before);
      await h.emit('updater-status', { phase, ...extra });
      const l = await look(h);
      const got = { title: l.title, detail: l.detail, indeterminate: l.indeterminate, width: l.width, percent: l.percent, done: l.fillDone && l.iconDone };
      assert.deepEqual(got, want, `${phase} ${JSON.stringify(extra)}`);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  }
});

test('downloading shows the bar, the label and the byte counts', async () => {
  const h = await open();
  try {
    await h.emit('updater-status', contractEvent('updater-status--progress'));
    let l = await look(h);
    assert.equal(l.title, 'Downloading update...');
    assert.equal(l.width, '42%');
    assert.equal(l.percent, '42%');
    assert.equal(l.detail, '5.0 MB / 10.0 MB');
    assert.equal(l.indeterminate, false);
    assert.equal(l.badge, '3.8.0');

    const formats = [
      [512000, 10485760, '500 KB / 10.0 MB'],
      [0, 1048575, '0 KB / 1024 KB'],
      [1048576, 1048576, '1.0 MB / 1.0 MB'],
      [1536, 2048, '2 KB / 2 KB'],
    ];
    for (const [receivedBytes, totalBytes, text] of formats) {
      await h.emit('updater-status', { phase: 'downloading', receivedBytes, totalBytes });
      assert.equal((await look(h)).detail, text);
    }
    // A zero total leaves the detail as it was.
    await h.emit('updater-status', { phase: 'downloading', receivedBytes: 5, totalBytes: 0 });
    assert.equal((await look(h)).detail, '2 KB / 2 KB');
  } finally {
    await h.close();
  }
});

test('downloading without numbers after checking shows an empty bar', async () => {
  const h = await open();
  try {
    await h.emit('updater-status', contractEvent('updater-status--checking'));
    await h.emit('updater-status', contractEvent('updater-status'));
    const l = await look(h);
    assert.equal(l.title, 'Downloading update...');
    assert.equal(l.indeterminate, false);
    assert.equal(l.width, '');
    assert.equal(l.percent, '');
    assert.equal(l.detail, '');
    // Once the width has eased out, nothing of the bar is filled.
    await h.waitFor(() => getComputedStyle(document.getElementById('progress-fill')).width === '0px');
  } finally {
    await h.close();
  }
});

test('installing after a download leaves the bar moving with no label', async () => {
  const h = await open();
  try {
    await h.emit('updater-status', contractEvent('updater-status--progress'));
    await h.emit('updater-status', contractEvent('updater-status--installing'));
    const l = await look(h);
    assert.equal(l.indeterminate, true);
    assert.equal(l.percent, '');
    assert.equal(l.title, 'Running installer...');
  } finally {
    await h.close();
  }
});

test('done stays once set, whatever comes later', async () => {
  const h = await open();
  try {
    await h.emit('updater-status', contractEvent('updater-status--error'));
    await h.emit('updater-status', { phase: 'downloading', percent: 10 });
    await h.emit('updater-status', { phase: 'checking' });
    const l = await look(h);
    assert.equal(l.title, 'Checking for updates...');
    assert.equal(l.fillDone, true);
    assert.equal(l.iconDone, true);
    assert.equal(await h.style('#app-icon', 'animation-name', '::after'), 'none');
  } finally {
    await h.close();
  }
});

test('a status version replaces the running version unchanged; unknown phases touch only the badge', async () => {
  const h = await open();
  try {
    await h.waitFor(() => document.getElementById('version-badge').textContent === 'v3.7.28');
    await h.emit('updater-status', { phase: 'somewhere-else', version: '3.8.0' });
    const l = await look(h);
    assert.equal(l.badge, '3.8.0');
    assert.equal(l.title, 'Checking for updates...');
    // Markup arrives as text.
    await h.emit('updater-status', { phase: 'error', message: '<img src=x onerror=alert(1)>', version: '<b>9</b>' });
    assert.equal((await look(h)).detail, '<img src=x onerror=alert(1)>');
    assert.equal((await look(h)).badge, '<b>9</b>');
    assert.equal(await h.eval(() => document.querySelectorAll('#status-detail *, #version-badge *').length), 0);
    // Ill-formed payloads change nothing.
    for (const p of [null, 'text', 42, { phase: 7 }]) await h.emit('updater-status', p);
    assert.equal((await look(h)).title, 'Update failed');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the running version arriving late does not hide a release version', async () => {
  const h = await open({ answers: { get_app_version: { hold: true } } });
  try {
    await h.emit('updater-status', { phase: 'downloading', version: '3.8.0' });
    await h.release('get_app_version', contractAnswer('get_app_version'));
    assert.equal((await look(h)).badge, '3.8.0');
  } finally {
    await h.close();
  }
});

test('a failed version query leaves the badge empty', async () => {
  const h = await open({ answers: { get_app_version: { error: 'no' } } });
  try {
    await h.settle();
    assert.equal((await look(h)).badge, '');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the bridge fans one subscription out in order and survives a throwing callback', async () => {
  const h = await open();
  try {
    const seen = await h.eval(async () => {
      const out = [];
      window.updaterBridge.onStatus(() => {
        out.push('a');
        throw new Error('boom');
      });
      window.updaterBridge.onStatus((p) => out.push(`b:${p.phase}`));
      window.__seen = out;
      return window.__fakeShell.listenerCount('updater-status');
    });
    assert.equal(seen, 1);
    await h.emit('updater-status', { phase: 'checking' });
    assert.deepEqual(await h.eval(() => window.__seen), ['a', 'b:checking']);
    assert.equal(await h.eval(() => document.getElementById('status-title').textContent), 'Checking for updates...');
    assert.equal(await h.eval(() => window.updaterBridge.getVersion()), '3.7.28');
    assert.equal(await h.eval(() => Object.isFrozen(window.updaterBridge)), true);
  } finally {
    await h.close();
  }
});

test('screenshots of each phase', async () => {
  const shots = [
    ['checking', [{ phase: 'checking' }]],
    ['downloading', [contractEvent('updater-status--progress')]],
    ['installing', [contractEvent('updater-status--progress'), contractEvent('updater-status--installing')]],
    ['up-to-date', [{ phase: 'checking' }, { phase: 'up-to-date' }]],
    ['error', [contractEvent('updater-status'), { phase: 'error', message: 'Install failed: this copy is not installed; updates apply to installed copies' }]],
    ['restarting', [{ phase: 'restarting', version: '3.8.0' }]],
  ];
  for (const [name, events] of shots) {
    const h = await open({ viewport: { width: 480, height: 520 } });
    try {
      await h.waitFor(() => document.getElementById('version-badge').textContent !== '');
      for (const e of events) await h.emit('updater-status', e);
      await h.screenshot(`updater-${name}`);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  }
});
