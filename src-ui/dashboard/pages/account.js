// Account page: the stored sign-in (name, game account id) with the avatar or
// the initials, and the avatar on the sidebar's account button.
import { $, bridgeMethod, registerPage, logWarn } from '../frame.js';
import { initials } from './settings-rules.js';

const getCredentials = bridgeMethod('authGetStoredCredentials');
const getAvatar = bridgeMethod('authGetRobloxAvatar');

let generation = 0;

function text(v) {
  return typeof v === 'string' ? v : v == null ? '' : String(v);
}

function showSidebarAvatar(url) {
  const img = $('nav-account-avatar');
  img.src = url;
  img.classList.remove('hidden');
  const icon = document.querySelector('#nav-account-btn .nav-account-icon');
  if (icon) icon.classList.add('hidden');
}

async function avatarUrl(robloxId) {
  const a = await getAvatar(robloxId);
  return a && typeof a.url === 'string' ? a.url : '';
}

export async function loadSidebarAvatar() {
  const c = await getCredentials();
  const id = text(c && c.robloxId);
  if (!id) return;
  try {
    const url = await avatarUrl(id);
    if (url) showSidebarAvatar(url);
  } catch (err) {
    logWarn('sidebar avatar', err);
  }
}

function showInitials(name) {
  const box = $('account-avatar');
  const span = document.createElement('span');
  span.className = 'acc-initials';
  span.textContent = initials(name);
  box.replaceChildren(span);
}

export async function loadRobloxAvatar(robloxId, username, gen) {
  let url = '';
  try {
    url = await avatarUrl(robloxId);
  } catch (err) {
    logWarn('avatar', err);
  }
  if (gen !== generation) return;
  if (url) {
    const img = document.createElement('img');
    img.alt = 'Avatar';
    img.src = url;
    $('account-avatar').replaceChildren(img);
    showSidebarAvatar(url);
  } else if (username) {
    showInitials(username);
  }
}

export async function loadAccount() {
  const gen = ++generation;
  let c;
  try {
    c = await getCredentials();
  } catch (err) {
    if (gen !== generation) return;
    $('account-username').textContent = 'Not signed in';
    $('account-roblox-id').textContent = '---';
    logWarn('account', err);
    return;
  }
  if (gen !== generation) return;
  const name = text(c && c.username);
  const id = text(c && c.robloxId);
  $('account-username').textContent = name || 'Not signed in';
  $('account-roblox-id').textContent = id ? 'Roblox ID: ' + id : '---';
  if (id) loadRobloxAvatar(id, name, gen);
  else if (name) showInitials(name);
}

registerPage('account', {
  enter: () => loadAccount(),
  loadAccount,
  loadSidebarAvatar,
});
