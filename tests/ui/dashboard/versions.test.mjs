// The versions page: the running version, the release card, refreshes that overlap,
// and an install that never leaves the button stuck.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, contract } from '../support/harness.mjs';
import { openDashboard, inDash } from './dash.mjs';

const browser = useBrowser({ before, after });

const NEWER = { value: { ...contractAnswer('velopack_check').value } };  // available, 3.8.0

async function openVersions(answers = {}) {
  const h = await openDashboard(browser(), { answers });
  await inDash(h, (m) => m.frame.showPage('versions'));
  return h;
}

function look(h) {
  return h.eval(() => ({
    current: document.getElementById('vh-current').textContent,
    list: document.getElementById('vh-list').textContent,
    cards: document.querySelectorAll('#vh-list .vh-release').length,
    version: (document.querySelector('.vh-release-version') || {}).textContent,
    badge: (document.querySelector('.vh-badge.vh-badge-model') || {}).textContent,
    button: (() => {
      const b = document.getElementById('vh-install-latest');
      return b ? { text: b.textContent, disabled: b.disabled } : null;
    })(),
    problem: (document.getElementById('vh-install-error') || {}).textContent,
  }));
}

test('before any check: the running version and nothing to install', async () => {
  const h = await openVersions();
  try {
    const l = await look(h);
    assert.equal(l.current, 'Current version: v3.7.28');
    assert.equal(l.list, 'You are running the latest version.');
    assert.equal(l.button, null);
    assert.equal(await h.page.isVisible('#vh-update-problem'), false);
    // A failed last check is said above the list, which still shows the running version.
    await h.setAnswer('get_update_info', { value: { available: false, currentVersion: '3.7.28', error: 'HTTP 503 Service Unavailable', version: null } });
    await h.page.click('#vh-refresh-btn');
    await h.waitFor(() => document.getElementById('vh-update-problem').textContent !== '');
    assert.equal(await h.page.textContent('#vh-update-problem'), 'The last update check failed: HTTP 503 Service Unavailable');
    assert.equal(await h.page.isVisible('#vh-update-problem'), true);
    assert.equal((await look(h)).list, 'You are running the latest version.');
    await h.setAnswer('get_update_info', contractAnswer('get_update_info'));
    await h.page.click('#vh-refresh-btn');
    await h.waitFor(() => document.getElementById('vh-update-problem').hidden);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a newer release shows one card with the install button', async () => {
  const h = await openVersions({ get_update_info: NEWER });
  try {
    const l = await look(h);
    assert.equal(l.cards, 1);
    assert.equal(l.version, 'v3.8.0');
    assert.equal(l.badge, 'Update Available');
    assert.deepEqual(l.button, { text: 'Install Update', disabled: false });
    assert.equal(await h.style('.vh-badge', 'text-transform'), 'uppercase');
    await h.screenshot('versions-update-available');
  } finally {
    await h.close();
  }
});

test('markup in the versions is shown as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const h = await openVersions({
    get_app_info: { value: { version: evil, platform: 'linux' } },
    get_update_info: { value: { available: true, currentVersion: evil, error: null, version: evil } },
  });
  try {
    const l = await look(h);
    assert.equal(l.current, 'Current version: v' + evil);
    assert.equal(l.version, 'v' + evil);
    assert.equal(await h.eval(() => document.querySelectorAll('#page-versions img').length), 0);
    assert.equal(await h.eval(() => window.__pwned), undefined);
  } finally {
    await h.close();
  }
});

test('two refreshes answered out of order show the later one; one click handler', async () => {
  const h = await openVersions();
  try {
    await h.clearCalls();
    await h.setAnswer('get_update_info', { hold: true });
    await h.page.click('#vh-refresh-btn');
    await h.waitForCall('get_update_info');
    await h.page.click('#vh-refresh-btn');
    await h.waitFor(() => window.__fakeShell.held.filter((c) => c.cmd === 'get_update_info').length === 2);
    // One load per click: the handler was replaced, not added.
    assert.equal((await h.calls('get_app_info')).length, 2);
    const [first, second] = await h.calls('get_update_info');
    await h.release('get_update_info', NEWER, second.id);
    await h.release('get_update_info', contractAnswer('get_update_info'), first.id);
    const l = await look(h);
    assert.equal(l.cards, 1, 'the older answer arrived last and was dropped');
    assert.equal(l.version, 'v3.8.0');
  } finally {
    await h.close();
  }
});

test('a failed load says why and keeps the current version', async () => {
  const h = await openVersions();
  try {
    await h.setAnswer('get_update_info', { error: 'bridge lost' });
    await h.page.click('#vh-refresh-btn');
    await h.waitFor(() => document.getElementById('vh-list').textContent.startsWith('Failed'));
    const l = await look(h);
    assert.equal(l.list, 'Failed to load version info: bridge lost');
    assert.equal(l.current, 'Current version: v3.7.28');
  } finally {
    await h.close();
  }
});

test('install: a refusal is shown and the button works again; false reloads the page', async () => {
  const h = await openVersions({ get_update_info: NEWER, velopack_update: { hold: true } });
  try {
    await h.page.click('#vh-install-latest');
    assert.deepEqual((await look(h)).button, { text: 'Installing...', disabled: true });
    // A second press while it runs starts nothing.
    await h.eval(() => document.getElementById('vh-install-latest').click());
    assert.equal((await h.calls('velopack_update')).length, 1);

    const linux = contract('commands', 'velopack_update--linux');
    await h.release('velopack_update', { error: linux.error });
    let l = await look(h);
    assert.equal(l.problem, 'Install failed: this copy is not installed; updates apply to installed copies');
    assert.deepEqual(l.button, { text: 'Install Update', disabled: false });
    await h.screenshot('versions-install-failed');

    await h.clearCalls();
    await h.setAnswer('get_update_info', contractAnswer('get_update_info'));
    await h.page.click('#vh-install-latest');
    await h.release('velopack_update', contractAnswer('velopack_update--up-to-date'));
    await h.waitFor(() => document.getElementById('vh-list').textContent === 'You are running the latest version.');
    assert.equal((await h.calls('get_app_info')).length, 1);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
