// The account page and the sidebar avatar: signed out, a name only, an id
// whose avatar is missing, a found avatar, and outside texts kept as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from '../support/harness.mjs';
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
}));

for (const [label, c, avatar, expected, lookups] of [
  ['signed out', creds('', ''), { value: { url: AVATAR } }, { name: 'Not signed in', id: '---', box: 'icon', sidebar: 'icon' }, 0],
  ['a name without an id', creds('ab<i>x</i>', ''), { value: { url: AVATAR } },
    { name: 'ab<i>x</i>', id: '---', box: 'text AB', sidebar: 'icon' }, 0],
  ['an id whose avatar is missing', creds('q', '12345'), { value: { url: '' } },
    { name: 'q', id: 'Roblox ID: 12345', box: 'text Q', sidebar: 'icon' }, 2],
  ['an id whose avatar lookup fails', creds('zed', '12345'), { error: 'offline' },
    { name: 'zed', id: 'Roblox ID: 12345', box: 'text ZE', sidebar: 'icon' }, 2],
  ['a found avatar', creds('PlayerOne', '12345'), { value: { url: AVATAR } },
    { name: 'PlayerOne', id: 'Roblox ID: 12345', box: 'img ' + AVATAR + ' Avatar', sidebar: AVATAR }, 2],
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
