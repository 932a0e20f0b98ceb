// The overlay start flow of the frame: the start button's steps, the bundle
// progress dialog, the game launch dialog and the start error dialog.
import { $, bridgeMethod, bridgeEvent, logWarn, errText, sleep, num } from './frame.js';
import { serviceProblem } from '../shared/text.js';
import {
  ICON_SPIN, isRunning, lastRunning, refreshStatus, renderStartButton, setButtonContent, setStartInProgress,
  startInProgress,
} from './status.js';

const getOverlayStatus = bridgeMethod('getOverlayStatus');
const toggleOverlay = bridgeMethod('toggleOverlay');
const startOverlayCmd = bridgeMethod('startOverlay');
const checkRobloxRunning = bridgeMethod('checkRobloxRunning');
const ensureBundlesCurrent = bridgeMethod('ensureBundlesCurrent');
const launchPettora = bridgeMethod('launchPettora');
const onAssetSyncProgress = bridgeEvent('onAssetSyncProgress');

let updateDialogShown = false;
let updateListenerUnsub = null;
let updateBundleState = { backend: 'waiting', models: 'waiting' };
let launchMode = 'public';

const MODE_DESCRIPTIONS = {
  public: 'Joins any available Pettora server.',
  fresh: 'Finds the least populated server for a quieter experience.',
  private: 'Joins a specific private server using a link code.',
};

function nextPaint() {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (!done) {
        done = true;
        resolve();
      }
    };
    requestAnimationFrame(() => requestAnimationFrame(finish));
    // A hidden window may not paint at all; do not wait for it forever.
    setTimeout(finish, 100);
  });
}

function setBtnStep(text) {
  const btn = $('toggle-overlay-btn');
  if (btn) setButtonContent(btn, ICON_SPIN, text);
  return nextPaint();
}

export function fmtBytes(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v <= 0) return '';
  if (v < 1024) return v + ' B';
  if (v < 1024 * 1024) return (v / 1024).toFixed(1) + ' KB';
  return (v / 1048576).toFixed(1) + ' MB';
}

export function setBundleState(bundle, state) {
  updateBundleState[bundle] = state;
  const el = $('update-state-' + bundle);
  if (!el) return;
  el.textContent = state;
  el.classList.remove('state-updating', 'state-ready', 'state-error');
  if (state === 'downloading' || state === 'extracting') el.classList.add('state-updating');
  else if (state === 'ready' || state === 'up-to-date') el.classList.add('state-ready');
  else if (state === 'error') el.classList.add('state-error');
}

export function showUpdateDialog() {
  if (updateDialogShown) return;
  updateDialogShown = true;
  $('update-dialog-title').textContent = 'Update Required';
  $('update-dialog-desc').textContent = 'A newer version is available. Downloading before start\u2026';
  $('update-dialog-phase').textContent = 'Downloading\u2026';
  $('update-dialog-bytes').textContent = '';
  $('update-dialog-version').textContent = '';
  $('update-dialog-progress-fill').style.width = '0%';
  setBundleState('backend', 'waiting');
  setBundleState('models', 'waiting');
  $('update-dialog-backdrop').classList.add('visible');
}

export function hideUpdateDialog() {
  if (!updateDialogShown) return;
  updateDialogShown = false;
  $('update-dialog-backdrop').classList.remove('visible');
}

function handleBundleProgress(payload) {
  if (!payload || !payload.bundle) return;
  const bundle = payload.bundle;
  if (bundle !== 'backend' && bundle !== 'models') return;
  const phase = typeof payload.phase === 'string' ? payload.phase : '';
  if ((phase === 'downloading' || phase === 'extracting') && !updateDialogShown) showUpdateDialog();
  setBundleState(bundle, phase);
  const bar = $('update-dialog-progress-bar');
  if (phase === 'extracting') {
    $('update-dialog-phase').textContent = 'Extracting ' + bundle + '\u2026';
    bar.classList.add('indeterminate');
    $('update-dialog-bytes').textContent = '';
  } else if (phase === 'downloading') {
    $('update-dialog-phase').textContent = 'Downloading ' + bundle + '\u2026';
    bar.classList.remove('indeterminate');
    const downloaded = num(payload.downloaded);
    const total = num(payload.total);
    const width = total > 0 ? Math.min(100, (downloaded / total) * 100) : 0;
    $('update-dialog-progress-fill').style.width = width.toFixed(1) + '%';
    $('update-dialog-bytes').textContent = total !== 0
      ? fmtBytes(downloaded) + ' / ' + fmtBytes(total)
      : fmtBytes(downloaded);
  }
}

async function ensureBundlesBeforeStart() {
  let callFailed = false;
  try {
    try {
      updateListenerUnsub = await onAssetSyncProgress(handleBundleProgress);
    } catch (err) {
      updateListenerUnsub = null;
      logWarn('bundle progress subscription failed', err);
    }
    let answer;
    try {
      answer = await ensureBundlesCurrent();
    } catch (err) {
      callFailed = true;
      throw err;
    }
    const a = answer && typeof answer === 'object' ? answer : {};
    if (updateDialogShown) {
      $('update-dialog-phase').textContent = 'Up to date';
      $('update-dialog-progress-bar').classList.remove('indeterminate');
      $('update-dialog-progress-fill').style.width = '100%';
      const parts = [];
      for (const b of ['backend', 'models']) {
        const v = a[b] && a[b].version;
        if (v !== undefined && v !== null && v !== '') parts.push(b + ' ' + String(v).slice(0, 12));
      }
      $('update-dialog-version').textContent = parts.join(' \u00b7 ');
      await sleep(700);
      hideUpdateDialog();
    }
    if (a.backend && a.backend.error) {
      // The player reads what it means; the technical text goes to the console.
      console.warn('[dashboard] backend sync failed:', errText(a.backend.error));
      throw new Error('Backend update failed: ' + serviceProblem(a.backend.error, 'update service'));
    }
    if (a.models && a.models.error) {
      console.warn('[dashboard] models sync issue:', a.models.error);
    }
    return a;
  } finally {
    const unsub = updateListenerUnsub;
    updateListenerUnsub = null;
    if (typeof unsub === 'function') {
      try {
        const r = unsub();
        if (r && typeof r.catch === 'function') r.catch(() => {});
      } catch (_) {
        // ignored
      }
    }
    if (callFailed && updateDialogShown) hideUpdateDialog();
  }
}

// Asks for the overlay to be on: an overlay that runs already stays on (a toggle here
// could stop what another path started a moment ago).
async function startOverlay() {
  try {
    await startOverlayCmd();
  } finally {
    refreshStatus();
  }
  return true;
}

function showStartErrorDialog(text) {
  $('start-error-desc').textContent = text;
  $('start-error-backdrop').classList.add('visible');
}

function hideStartErrorDialog() {
  $('start-error-backdrop').classList.remove('visible');
}

// "A start is under way" has one owner at a time: the click being handled (its
// status query, its stop, its bundle check) or, once the game launch dialog took
// over, that dialog until it closes. A click while anyone owns it is ignored, so
// a start never runs twice and never stops what the other one started.
let startOwner = null;

export function startOwnerName() {
  return startOwner;
}

export async function runStartFlow() {
  if (startInProgress() || startOwner !== null) return;
  startOwner = 'click';
  try {
    await runStartFlowOnce();
  } finally {
    if (startOwner === 'click') startOwner = null;
  }
}

async function runStartFlowOnce() {
  const btn = $('toggle-overlay-btn');
  let status = null;
  try {
    status = await getOverlayStatus();
  } catch (err) {
    logWarn('overlay status before start', err);
  }
  if (status && isRunning(status)) {
    try {
      await toggleOverlay();
    } catch (err) {
      logWarn('stopping the overlay', err);
    }
    refreshStatus();
    return;
  }

  setStartInProgress(true);
  btn.disabled = true;
  btn.className = 'ov-launch-btn starting';
  try {
    await setBtnStep('Checking for updates...');
    try {
      await ensureBundlesBeforeStart();
    } catch (err) {
      showStartErrorDialog(errText(err));
      return;
    }
    await setBtnStep('Checking Roblox...');
    let gameRunning = false;
    try {
      gameRunning = (await checkRobloxRunning()) === true;
    } catch (err) {
      logWarn('game client check', err);
    }
    if (gameRunning) {
      await setBtnStep('Starting overlay...');
      try {
        await startOverlay();
      } catch (err) {
        showStartErrorDialog(errText(err));
      }
    } else {
      showLaunchDialog();
      startOwner = 'launch';
    }
  } finally {
    setStartInProgress(false);
    renderStartButton(lastRunning());
    refreshStatus();
  }
}

// Game launch dialog.

let _launchWait = null;

function setLaunchMode(mode) {
  launchMode = mode;
  document.querySelectorAll('#launch-dialog .launch-mode-tab').forEach((tab) => {
    tab.classList.toggle('active', tab.dataset.mode === mode);
  });
  $('launch-mode-desc').textContent = MODE_DESCRIPTIONS[mode] || '';
  const block = $('launch-private-input');
  if (mode === 'private') {
    block.classList.add('visible');
    $('launch-private-code').focus();
  } else {
    block.classList.remove('visible');
  }
}

function launchContent() {
  return document.querySelector('#launch-dialog .launch-dialog-content');
}

export function showLaunchDialog() {
  launchMode = 'public';
  launchContent().classList.remove('loading');
  $('launch-loading').classList.remove('visible');
  $('launch-private-input').classList.remove('visible');
  $('launch-error').classList.remove('visible');
  $('launch-error').textContent = '';
  document.querySelectorAll('#launch-dialog .launch-mode-tab').forEach((tab) => {
    tab.classList.toggle('active', tab.dataset.mode === 'public');
  });
  $('launch-mode-desc').textContent = MODE_DESCRIPTIONS.public;
  $('launch-dialog-backdrop').classList.add('visible');
}

function launchDialogOpen() {
  return $('launch-dialog-backdrop').classList.contains('visible');
}

// Closing the dialog (its button, a backdrop click, Escape, or the end of a
// start) ends the wait for the game and gives up the start.
function hideLaunchDialog() {
  $('launch-dialog-backdrop').classList.remove('visible');
  stopLaunchWait();
  if (startOwner === 'launch') startOwner = null;
}

function stopLaunchWait() {
  if (_launchWait) {
    _launchWait.cancelled = true;
    clearInterval(_launchWait.timer);
    _launchWait = null;
  }
}

// Starts the overlay once per launch; an overlay that runs already (started
// elsewhere meanwhile) is left running.
async function startFromLaunch() {
  let status = null;
  try {
    status = await getOverlayStatus();
  } catch (err) {
    logWarn('overlay status before start', err);
  }
  if (status && isRunning(status)) {
    refreshStatus();
  } else {
    try {
      await startOverlay();
    } catch (err) {
      hideLaunchDialog();
      showStartErrorDialog(errText(err));
      return;
    }
  }
  setTimeout(() => { if (launchDialogOpen()) hideLaunchDialog(); }, 500);
}

function waitForGameThenStart() {
  stopLaunchWait();
  const wait = { attempts: 0, pending: false, started: false, cancelled: false, timer: null };
  const finish = () => {
    if (wait.started || wait.cancelled) return;
    wait.started = true;
    clearInterval(wait.timer);
    if (_launchWait === wait) _launchWait = null;
    startFromLaunch();
  };
  wait.timer = setInterval(() => {
    if (wait.pending || wait.started) return;
    wait.attempts += 1;
    wait.pending = true;
    Promise.resolve()
      .then(() => checkRobloxRunning())
      .then((running) => running === true, () => false)
      .then((running) => {
        wait.pending = false;
        if (wait.started || wait.cancelled) return;
        if (running) {
          $('launch-loading-text').textContent = 'Starting overlay...';
          finish();
        } else if (wait.attempts >= 30) {
          finish();
        }
      });
  }, 1000);
  _launchWait = wait;
}

async function launchFromDialog() {
  const content = launchContent();
  // A launch under way: the buttons ignore the pointer, and a key press on
  // the focused button is ignored the same way.
  if (content.classList.contains('loading')) return;
  const codeField = $('launch-private-code');
  const code = codeField.value.trim();
  if (launchMode === 'private' && code === '') {
    codeField.focus();
    return;
  }
  content.classList.add('loading');
  $('launch-error').classList.remove('visible');
  $('launch-loading').classList.add('visible');
  $('launch-loading-text').textContent = 'Launching Roblox...';
  try {
    await launchPettora(launchMode, launchMode === 'private' ? code : null);
  } catch (err) {
    logWarn('game launch failed', err);
    content.classList.remove('loading');
    $('launch-loading').classList.remove('visible');
    $('launch-error').textContent = 'Could not launch Roblox: ' + errText(err);
    $('launch-error').classList.add('visible');
    return;
  }
  // Closed while the launch was on its way: nothing waits for the game.
  if (!launchDialogOpen()) {
    content.classList.remove('loading');
    $('launch-loading').classList.remove('visible');
    return;
  }
  $('launch-loading-text').textContent = 'Waiting for Roblox to start...';
  waitForGameThenStart();
}

export function wireLaunchDialog() {
  document.querySelectorAll('#launch-dialog .launch-mode-tab').forEach((tab) => {
    tab.addEventListener('click', () => setLaunchMode(tab.dataset.mode));
  });
  $('launch-cancel-btn').addEventListener('click', hideLaunchDialog);
  $('launch-go-btn').addEventListener('click', () => { launchFromDialog(); });
  const backdrop = $('launch-dialog-backdrop');
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) hideLaunchDialog();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && backdrop.classList.contains('visible')) hideLaunchDialog();
  });
  const errBackdrop = $('start-error-backdrop');
  $('start-error-close-btn').addEventListener('click', hideStartErrorDialog);
  errBackdrop.addEventListener('click', (e) => {
    if (e.target === errBackdrop) hideStartErrorDialog();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && errBackdrop.classList.contains('visible')) hideStartErrorDialog();
  });
}
