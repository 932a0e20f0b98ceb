// The account page and the sidebar avatar: signed out, a name only, an id
// whose avatar is missing, a found avatar, and outside texts kept as text;
// the sign-in button and the sign-in result events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractEvent } from '../support/harness.mjs';
import { openDashboard, inDash } from './dash.mjs';

const browser = useBrowser({ before, after });
const creds = (username, robloxId) => ({ value: { authProvider: 'roblox', robloxId, token: username ? 't' : '', username } });
const AVATAR = 'http://item-img.localhost/item/Cow';

const look = (h) => h.eval(() => ({
  name: document.getElementById('account-username').textContent,
  id: document.getElementById('account-roblox-id').textContent,
  box: (() => {
    const b = document.getElementById('account-avatar');
    const img = b.querySelector('img');
    if (img) return 'img ' + img.getAttribute('src') + ' ' + img.alt;
    return b.querySelector('svg') ? 'icon' : 'text ' + b.textContent;
  })(),
  sidebar: document.getElementById('nav-account-avatar').classList.contains('hidden')
    ? 'icon' : document.getElementById('nav-account-avatar').getAttribute('src'),
  button: document.getElementById('account-sign-in-btn').textContent,
}));

for (const [label, c, avatar, expected, lookups] of [
  ['signed out', creds('', ''), { value: { url: AVATAR } },
    { name: 'Not signed in', id: '---', box: 'icon', sidebar: 'icon', button: 'Sign in with Roblox' }, 0],
  ['a name without an id', creds('ab<i>x</i>', ''), { value: { url: AVATAR } },
    { name: 'ab<i>x</i>', id: '---', box: 'text AB', sidebar: 'icon', button: 'Sign in again' }, 0],
  ['an id whose avatar is missing', creds('q', '12345'), { value: { url: '' } },
    { name: 'q', id: 'Roblox ID: 12345', box: 'text Q', sidebar: 'icon', button: 'Sign in again' }, 2],
  ['an id whose avatar lookup fails', creds('zed', '12345'), { error: 'offline' },
    { name: 'zed', id: 'Roblox ID: 12345', box: 'text ZE', sidebar: 'icon', button: 'Sign in again' }, 2],
  ['a found avatar', creds('PlayerOne', '12345'), { value: { url: AVATAR } },
    { name: 'PlayerOne', id: 'Roblox ID: 12345', box: 'img ' + AVATAR + ' Avatar', sidebar: AVATAR, button: 'Sign in again' }, 2],
]) {
  test('account page: ' + label, async () => {
    const h = await openDashboard(browser(), { answers: { auth_get_stored_credentials: c, auth_get_roblox_avatar: avatar } });
    try {
      await inDash(h, (m) => m.frame.showPage('account'));
      await h.settle();
      assert.deepEqual(await look(h), expected);
      const calls = await h.calls('auth_get_roblox_avatar');
      assert.equal(calls.length, lookups);
      for (const call of calls) assert.deepEqual(call.args, { robloxId: '12345' });
    } finally {
      await h.close();
    }
  });
}

test('the sidebar avatar is shown at start-up, before the account page is visited', async () => {
  const h = await openDashboard(browser(), {
    answers: { auth_get_stored_credentials: creds('PlayerOne', '12345'), auth_get_roblox_avatar: { value: { url: AVATAR } } },
  });
  try {
    assert.equal((await look(h)).sidebar, AVATAR);
    assert.equal(await h.eval(() => document.querySelector('.nav-account-icon').classList.contains('hidden')), true);
  } finally {
    await h.close();
  }
});

const LOGIN_ADDRESS = 'https://service.example/api/auth/roblox?state=00112233445566778899aabbccddeeff';
const status = (h) => h.eval(() => {
  const el = document.getElementById('account-sign-in-status');
  return { text: el.textContent, shown: !el.classList.contains('hidden'), error: el.classList.contains('error'),
    disabled: document.getElementById('account-sign-in-btn').disabled };
});

test('the sign-in button opens the sign-in page once at a time and says what comes next', async () => {
  const h = await openDashboard(browser(), {
    answers: { auth_get_stored_credentials: creds('', ''), auth_roblox_login: { hold: true } },
  });
  try {
    await inDash(h, (m) => m.frame.showPage('account'));
    await h.page.click('#account-sign-in-btn');
    await h.waitForCall('auth_roblox_login');
    assert.deepEqual(await status(h),
      { text: 'Opening the sign-in page in your browser...', shown: true, error: false, disabled: true });
    // A second click while the first is under way asks nothing more.
    await h.page.click('#account-sign-in-btn', { force: true });
    await h.settle();
    assert.equal((await h.calls('auth_roblox_login')).length, 1);
    await h.release('auth_roblox_login', { value: LOGIN_ADDRESS });
    await h.settle();
    assert.deepEqual(await status(h), {
      text: 'Finish signing in in your browser. This page updates when you are done.', shown: true, error: false, disabled: false,
    });
    assert.deepEqual((await h.calls('auth_roblox_login'))[0].args, {});
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a sign-in page that cannot be opened shows why and the button can be used again', async () => {
  const h = await openDashboard(browser(), {
    answers: { auth_get_stored_credentials: creds('', ''), auth_roblox_login: { error: 'cannot open https://x: no handler' } },
  });
  try {
    await inDash(h, (m) => m.frame.showPage('account'));
    await h.page.click('#account-sign-in-btn');
    await h.waitForCall('auth_roblox_login');
    await h.settle();
    assert.deepEqual(await status(h), {
      text: 'Could not open the sign-in page: cannot open https://x: no handler', shown: true, error: true, disabled: false,
    });
  } finally {
    await h.close();
  }
});

// No page text holds a sign-in state, a token or an address's query, whatever text the
// native side or the callback hands over.
test('sign-in failures never show a state, a token or an address query', async () => {
  const h = await openDashboard(browser(), {
    answers: {
      auth_get_stored_credentials: creds('', ''),
      auth_roblox_login: { error: 'cannot open https://svc.example/api/auth/roblox?state=5f3a9c: no handler' },
    },
  });
  try {
    await inDash(h, (m) => m.frame.showPage('account'));
    await h.page.click('#account-sign-in-btn');
    await h.waitForCall('auth_roblox_login');
    await h.settle();
    assert.equal((await status(h)).text, 'Could not open the sign-in page: cannot open https://svc.example/api/auth/roblox: no handler');
    await h.emit('roblox-auth-error', 'bad callback vesko-auth://callback?token=tok-9&state=5f3a9c, token=tok-9');
    assert.equal((await status(h)).text, 'Sign-in failed: bad callback vesko-auth://callback, token=\u2026');
    const body = await h.eval(() => document.body.innerText);
    assert.ok(!body.includes('5f3a9c') && !body.includes('tok-9'), body);
  } finally {
    await h.close();
  }
});

// The result arrives while the page shows the signed-out state; the native side
// has stored the new account, so the page and the sidebar read it again.
for (const [label, payload, before, after, avatar, expected, statusText] of [
  ['signed in: the name and the avatar on the page and the sidebar', contractEvent('roblox-auth-success'),
    creds('', ''), creds('FakePlayer', '4242'),
    { match: [{ args: { robloxId: '4242' }, answer: { value: { url: AVATAR } } }], otherwise: { value: { url: '' } } },
    { name: 'FakePlayer', id: 'Roblox ID: 4242', box: 'img ' + AVATAR + ' Avatar', sidebar: AVATAR, button: 'Sign in again' },
    'Signed in as FakePlayer'],
  ['another account without an avatar: the sidebar drops the earlier one', { token: '', username: 'Fake Player' },
    creds('PlayerOne', '12345'), creds('Fake Player', '4242'),
    { match: [{ args: { robloxId: '12345' }, answer: { value: { url: AVATAR } } }], otherwise: { value: { url: '' } } },
    { name: 'Fake Player', id: 'Roblox ID: 4242', box: 'text FA', sidebar: 'icon', button: 'Sign in again' },
    'Signed in as Fake Player'],
]) {
  test('roblox-auth-success, ' + label, async () => {
    const h = await openDashboard(browser(), {
      answers: { auth_get_stored_credentials: before, auth_get_roblox_avatar: avatar },
    });
    try {
      await inDash(h, (m) => m.frame.showPage('account'));
      await h.settle();
      await h.setAnswer('auth_get_stored_credentials', after);
      const sent = await h.emit('roblox-auth-success', payload);
      assert.ok(sent.delivered >= 1, 'the page listens to roblox-auth-success');
      await h.settle();
      assert.deepEqual(await look(h), expected);
      assert.deepEqual(await status(h), { text: statusText, shown: true, error: false, disabled: false });
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });
}

test('roblox-auth-error shows the failure and keeps the stored account', async () => {
  const h = await openDashboard(browser(), { answers: { auth_get_stored_credentials: creds('PlayerOne', '') } });
  try {
    await inDash(h, (m) => m.frame.showPage('account'));
    await h.settle();
    await h.clearCalls();
    await h.emit('roblox-auth-error', contractEvent('roblox-auth-error'));
    await h.settle();
    assert.deepEqual(await status(h), { text: 'Sign-in failed: access_denied', shown: true, error: true, disabled: false });
    assert.equal((await look(h)).name, 'PlayerOne');
    assert.deepEqual(await h.calls('auth_get_stored_credentials'), []);
    // Markup in the failure text stays text.
    await h.emit('roblox-auth-error', '<b>x</b>');
    await h.settle();
    assert.equal((await status(h)).text, 'Sign-in failed: <b>x</b>');
    assert.equal(await h.eval(() => document.querySelector('#account-sign-in-status b')), null);
  } finally {
    await h.close();
  }
});
