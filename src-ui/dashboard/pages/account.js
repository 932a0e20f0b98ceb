// Account page: the stored sign-in (name, game account id) with the avatar or
// the initials, the avatar on the sidebar's account button, and the sign-in:
// the button opens the account server's sign-in page in the system browser,
// whose result comes back to the native side, which announces it with
// roblox-auth-success or roblox-auth-error; then the page and the sidebar show
// the new account.
import { $, bridgeMethod, bridgeEvent, registerPage, logWarn, errText, on, emit, toDate } from '../frame.js';
import { initials } from './settings-rules.js';
import { withoutSecrets } from '../../shared/text.js';

const getCredentials = bridgeMethod('authGetStoredCredentials');
const getAvatar = bridgeMethod('authGetRobloxAvatar');
const startLogin = bridgeMethod('authRobloxLogin');
const onAuthSuccess = bridgeEvent('onRobloxAuthSuccess');
const onAuthError = bridgeEvent('onRobloxAuthError');
const onRestoreOffer = bridgeEvent('onSyncRestoreAvailable');

export const SIGN_IN_LABEL = 'Sign in with Roblox';
export const SIGN_IN_AGAIN_LABEL = 'Sign in again';
export const SIGN_IN_OPENING = 'Opening the sign-in page in your browser...';
export const SIGN_IN_WAITING = 'Finish signing in in your browser. This page updates when you are done.';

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

function showSidebarIcon() {
  $('nav-account-avatar').classList.add('hidden');
  const icon = document.querySelector('#nav-account-btn .nav-account-icon');
  if (icon) icon.classList.remove('hidden');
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

function setSignInLabel(signedIn) {
  $('account-sign-in-btn').textContent = signedIn ? SIGN_IN_AGAIN_LABEL : SIGN_IN_LABEL;
}

function showSignInStatus(message, isError) {
  const el = $('account-sign-in-status');
  el.textContent = message;
  el.classList.toggle('error', !!isError);
  el.classList.toggle('hidden', !message);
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
    setSignInLabel(false);
    logWarn('account', err);
    return;
  }
  if (gen !== generation) return;
  const name = text(c && c.username);
  const id = text(c && c.robloxId);
  setSignInLabel(!!(name || id));
  $('account-username').textContent = name || 'Not signed in';
  $('account-roblox-id').textContent = id ? 'Roblox ID: ' + id : '---';
  if (id) loadRobloxAvatar(id, name, gen);
  else if (name) showInitials(name);
}

// The sign-in button: one sign-in page at a time; the outcome arrives later as
// an event, so the button is free again once the browser has the page.
export async function startSignIn() {
  const btn = $('account-sign-in-btn');
  if (btn.disabled) return;
  btn.disabled = true;
  showSignInStatus(SIGN_IN_OPENING, false);
  try {
    await startLogin();
    showSignInStatus(SIGN_IN_WAITING, false);
  } catch (err) {
    showSignInStatus('Could not open the sign-in page: ' + errText(err), true);
  } finally {
    btn.disabled = false;
  }
}

// A sign-in result was stored: the page and the sidebar show the new account
// (the sidebar drops the avatar of an earlier account first).
export function signedIn(payload) {
  const name = payload && typeof payload.username === 'string' ? payload.username : '';
  showSignInStatus(name ? 'Signed in as ' + name : 'Signed in', false);
  showSidebarIcon();
  loadAccount().catch((err) => logWarn('account', err));
  loadSidebarAvatar().catch((err) => logWarn('sidebar avatar', err));
}

export function signInFailed(payload) {
  const reason = withoutSecrets(text(payload));
  showSignInStatus(reason ? 'Sign-in failed: ' + reason : 'Sign-in failed', true);
}

// A settings backup on the account server that was neither restored nor
// declined stays offered here, also after its dialog was put aside.
export function showRestoreOffer(offer) {
  const row = $('account-restore-offer');
  if (!offer || typeof offer !== 'object') {
    row.classList.add('hidden');
    return;
  }
  const d = offer.updatedAt ? toDate(offer.updatedAt) : null;
  $('account-restore-text').textContent = d && !Number.isNaN(d.getTime())
    ? 'A settings backup from ' + d.toLocaleString() + ' is on your account.'
    : 'A settings backup is on your account.';
  row.classList.remove('hidden');
}

function setup() {
  $('account-sign-in-btn').addEventListener('click', () => { startSignIn().catch((err) => logWarn('sign-in', err)); });
  $('account-restore-btn').addEventListener('click', () => emit('restore-offer-review'));
  onAuthSuccess(signedIn);
  onAuthError(signInFailed);
  onRestoreOffer(showRestoreOffer);
  on('restore-offer', showRestoreOffer);
}

// The page's section.
const markup = `
<div class="acc-scroll">
  <div class="acc-hero">
    <div class="acc-hero-glow"></div>
    <div class="acc-hero-content">
      <div class="acc-avatar" id="account-avatar"><svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/></svg></div>
      <div class="acc-hero-info">
        <div class="acc-hero-name" id="account-username">---</div>
        <div class="acc-hero-email" id="account-roblox-id">---</div>
      </div>
      <button class="btn btn-primary btn-sm acc-sign-in-btn" id="account-sign-in-btn" type="button">Sign in with Roblox</button>
    </div>
  </div>
  <div class="acc-sign-in-status hidden" id="account-sign-in-status" role="status"></div>
  <div class="acc-sign-in-status acc-restore-offer hidden" id="account-restore-offer"><span id="account-restore-text">A settings backup is on your account.</span> <button class="btn btn-ghost btn-sm" id="account-restore-btn" type="button">Review backup</button></div>
</div>
`;

registerPage('account', {
  markup,
  setup,
  enter: () => loadAccount(),
  loadAccount,
  loadSidebarAvatar,
});
