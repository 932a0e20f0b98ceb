// Start-up of the dashboard frame: the readiness probe, the start-up
// sequence, navigation, the frame's buttons and event callbacks, the window
// buttons, the image fallback and the settings-restore dialog. The page-module
// API is in frame.js.
import {
  $, bridgeMethod, bridgeEvent, logWarn, errText, sleep, num, toDate, setValueMode, callPage, currentPage,
  showPage, setupPages, startupFinished, on, emit,
} from './frame.js';
import { showPlaceholder } from '../shared/placeholder.js';
import { applyStatusEvent, refreshStatus } from './status.js';
import {
  handleValuesStatus, handleAssetProgress, handleTradeSyncProgress, handleUpdaterStatus, handleDownloadProgress,
  showUpdateBanner, setTitlebarStatus, reportUpdateProblem, clearUpdateProblem, wireUpdateBanner, valuesFailure,
} from './banners.js';
import { runStartFlow, wireLaunchDialog } from './startflow.js';

const winMinimize = bridgeMethod('winMinimize');
const winMaximize = bridgeMethod('winMaximize');
const winClose = bridgeMethod('winClose');
const getAppInfo = bridgeMethod('getAppInfo');
const getOverlayStatus = bridgeMethod('getOverlayStatus');
const getSettings = bridgeMethod('getSettings');
const getUpdateInfo = bridgeMethod('getUpdateInfo');
const checkForUpdate = bridgeMethod('checkForUpdate');
const openCapturesFolder = bridgeMethod('openCapturesFolder');
const saveRawCapture = bridgeMethod('saveRawCapture');
const valuesGetStatus = bridgeMethod('valuesGetStatus');
const getAssetStatus = bridgeMethod('getAssetStatus');
const syncBackfillStatus = bridgeMethod('syncBackfillStatus');
const syncApplySettingsRestore = bridgeMethod('syncApplySettingsRestore');
const syncDismissSettingsRestore = bridgeMethod('syncDismissSettingsRestore');
const onSyncRestoreAvailable = bridgeEvent('onSyncRestoreAvailable');
const onTradeSyncProgress = bridgeEvent('onTradeSyncProgress');
const onLogEntry = bridgeEvent('onLogEntry');
const onStatusChanged = bridgeEvent('onStatusChanged');
const onUpdateAvailable = bridgeEvent('onUpdateAvailable');
const onDownloadProgress = bridgeEvent('onDownloadProgress');
const onUpdaterStatus = bridgeEvent('onUpdaterStatus');
const onValuesStatus = bridgeEvent('onValuesStatus');
const onAssetDownloadProgress = bridgeEvent('onAssetDownloadProgress');

const BACKEND_READY_LIMIT_MS = 5000;
const BACKEND_READY_RETRY_MS = 50;
const STATUS_POLL_MS = 2000;

// The theme switch belongs to the settings page; without it the theme stays.
function applyDashboardTheme(theme) {
  return callPage('settings', 'applyDashboardTheme', theme);
}

// ---------------------------------------------------------------------------
// Navigation.
// ---------------------------------------------------------------------------

// The sidebar answers from the first moment: a page chosen before the pages are
// set up is remembered and shown as soon as they are.
let pagesSetUp = false;
let chosenEarly = null;

function setupNavigation() {
  document.querySelectorAll('.nav-item[data-page]').forEach((btn) => {
    btn.addEventListener('click', () => {
      const id = btn.dataset.page;
      if (!pagesSetUp) {
        chosenEarly = id;
        return;
      }
      if (id === currentPage()) return;
      showPage(id);
    });
  });
}

function showChosenEarly() {
  pagesSetUp = true;
  const id = chosenEarly;
  chosenEarly = null;
  if (id && id !== currentPage()) showPage(id);
}

// ---------------------------------------------------------------------------
// Settings-restore dialog.
// ---------------------------------------------------------------------------

// The offer of this run. The shell hands it over again whenever the page
// listens (also after a reload); a dialog the player put aside (backdrop,
// Escape) stays closed until the next start, kept for the page's session, and
// the offer stays on the account page. An answered offer is not handed over
// again.
let restoreOffer = null;
const RESTORE_SET_ASIDE_KEY = 'vesko.restoreOfferSetAside';
let restoreSetAsideHere = false;

function restoreSetAside() {
  if (restoreSetAsideHere) return true;
  try {
    return globalThis.sessionStorage?.getItem(RESTORE_SET_ASIDE_KEY) === '1';
  } catch (_) {
    return false;
  }
}

function setRestoreAside() {
  restoreSetAsideHere = true;
  try {
    globalThis.sessionStorage?.setItem(RESTORE_SET_ASIDE_KEY, '1');
  } catch (_) {
    // kept in this page only
  }
}

function closeRestoreDialog() {
  $('sync-restore-backdrop').classList.remove('visible');
}

function putRestoreAside() {
  if (!$('sync-restore-backdrop').classList.contains('visible')) return;
  setRestoreAside();
  closeRestoreDialog();
}

function restoreAnswered() {
  restoreOffer = null;
  closeRestoreDialog();
  emit('restore-offer', null);
}

function onRestoreOffer(payload) {
  restoreOffer = payload && typeof payload === 'object' ? payload : {};
  emit('restore-offer', restoreOffer);
  if (!restoreSetAside()) showRestoreDialog(restoreOffer);
}

function showRestoreDialog(payload) {
  const p = payload || {};
  const el = $('sync-restore-updated');
  if (p.updatedAt !== undefined && p.updatedAt !== null && p.updatedAt !== '') {
    const d = toDate(p.updatedAt);
    el.textContent = Number.isNaN(d.getTime()) ? String(p.updatedAt) : d.toLocaleString();
  }
  $('sync-restore-backdrop').classList.add('visible');
}

async function applySettingsToFrame() {
  const settings = (await getSettings()) || {};
  setValueMode(settings.defaultValueMode ? settings.defaultValueMode : 'rp');
  applyDashboardTheme(settings.overlayTheme || 'obsidian');
}

function wireRestoreDialog() {
  const backdrop = $('sync-restore-backdrop');
  const accept = $('sync-restore-accept-btn');
  $('sync-restore-decline-btn').addEventListener('click', async () => {
    try {
      await syncDismissSettingsRestore();
    } catch (_) {
      // ignored: the dialog closes either way
    }
    restoreAnswered();
  });
  accept.addEventListener('click', async () => {
    if (accept.disabled) return;
    const label = accept.textContent;
    accept.disabled = true;
    accept.textContent = 'Restoring...';
    try {
      await syncApplySettingsRestore();
    } catch (err) {
      logWarn('settings restore failed', err);
      accept.textContent = 'Restore failed';
      setTimeout(() => {
        accept.textContent = label;
        accept.disabled = false;
      }, 2500);
      return;
    }
    try {
      await applySettingsToFrame();
    } catch (err) {
      logWarn('reading settings after restore', err);
    }
    accept.textContent = label;
    accept.disabled = false;
    restoreAnswered();
  });
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) putRestoreAside();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') putRestoreAside();
  });
  // The account page's "Review backup" opens the dialog again.
  on('restore-offer-review', () => {
    if (restoreOffer) showRestoreDialog(restoreOffer);
  });
  // Escape leaves the offer as a backdrop click does: nothing restored, nothing declined.
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && backdrop.classList.contains('visible')) closeRestoreDialog();
  });
}

// ---------------------------------------------------------------------------
// Buttons wired at start-up.
// ---------------------------------------------------------------------------

function wireButtons() {
  $('toggle-overlay-btn').addEventListener('click', () => { runStartFlow(); });

  const updBtn = $('titlebar-update-btn');
  updBtn.addEventListener('click', async () => {
    setTitlebarStatus('Checking...');
    let answer;
    try {
      answer = await checkForUpdate();
    } catch (err) {
      logWarn('update check', err);
      setTitlebarStatus('Check failed');
      reportUpdateProblem('Update check failed', errText(err));
      return;
    }
    const a = answer || {};
    if (a.available) {
      setTitlebarStatus('Update available: ' + (a.version == null ? '' : a.version));
      clearUpdateProblem();
      showUpdateBanner(a);
    } else if (a.error) {
      setTitlebarStatus('Check failed');
      reportUpdateProblem('Update check failed', String(a.error));
    } else {
      setTitlebarStatus('Up to date');
      clearUpdateProblem();
    }
  });

  const openCaps = $('open-captures-btn');
  if (openCaps) openCaps.addEventListener('click', () => { openCapturesFolder().catch((err) => logWarn('open captures folder', err)); });

  const saveRaw = $('save-raw-capture-btn');
  if (saveRaw) {
    saveRaw.addEventListener('click', async () => {
      if (saveRaw.disabled) return;
      saveRaw.disabled = true;
      saveRaw.textContent = 'Saving...';
      let text;
      try {
        const a = (await saveRawCapture()) || {};
        text = a.saved ? 'Saved: ' + a.saved : (a.error ? String(a.error) : 'Failed');
      } catch (err) {
        text = errText(err) || 'Failed';
      }
      saveRaw.textContent = text;
      setTimeout(() => {
        saveRaw.textContent = 'Save Raw Capture';
        saveRaw.disabled = false;
      }, 2000);
    });
  }

  document.querySelectorAll('.ov-bento-link[data-page], .ov-action-btn[data-page]').forEach((el) => {
    el.addEventListener('click', () => showPage(el.dataset.page));
  });
}

// ---------------------------------------------------------------------------
// Start-up.
// ---------------------------------------------------------------------------

async function waitForBackendReady() {
  const started = Date.now();
  for (;;) {
    // A query that never answers must not hold start-up past the limit.
    const left = BACKEND_READY_LIMIT_MS - (Date.now() - started);
    let limitTimer = null;
    const outcome = await Promise.race([
      getOverlayStatus().then(() => 'ready', () => 'failed'),
      new Promise((resolve) => { limitTimer = setTimeout(() => resolve('limit'), Math.max(0, left)); }),
    ]);
    clearTimeout(limitTimer);
    if (outcome !== 'failed') return;
    if (Date.now() - started >= BACKEND_READY_LIMIT_MS) return;
    await sleep(BACKEND_READY_RETRY_MS);
    if (Date.now() - started >= BACKEND_READY_LIMIT_MS) return;
  }
}

// One start-up step; a failure falls back to the step's default and is
// reported on the page's console, and start-up goes on.
async function step(what, fn) {
  try {
    await fn();
  } catch (err) {
    logWarn(what + ' failed', err);
  }
}

async function startDashboard() {
  await waitForBackendReady();

  await step('app info', async () => {
    const info = (await getAppInfo()) || {};
    $('titlebar-version').textContent = 'v' + (info.version == null ? '' : info.version);
  });

  await step('buttons', () => wireButtons());
  await setupPages();

  setValueMode('rp');
  try {
    await applySettingsToFrame();
  } catch (err) {
    logWarn('settings failed', err);
    setValueMode('rp');
    await step('default theme', () => applyDashboardTheme('obsidian'));
  }
  showChosenEarly();

  onLogEntry((entry) => callPage('console', 'appendLogEntry', entry));
  onStatusChanged(applyStatusEvent);
  onUpdateAvailable(showUpdateBanner);
  onDownloadProgress(handleDownloadProgress);
  onUpdaterStatus(handleUpdaterStatus);
  onValuesStatus(handleValuesStatus);
  onAssetDownloadProgress(handleAssetProgress);
  await step('update banner', () => wireUpdateBanner());
  await step('restore dialog', () => wireRestoreDialog());
  await step('restore offer subscription', () => onSyncRestoreAvailable(onRestoreOffer));
  await step('trade sync subscription', () => onTradeSyncProgress(handleTradeSyncProgress));

  await step('backfill status', async () => {
    const a = await syncBackfillStatus();
    if (a && a.inProgress) handleTradeSyncProgress({ status: 'downloading', downloaded: 0, total: 0 });
  });
  await step('update info', async () => {
    const a = await getUpdateInfo();
    if (a && a.available === true) showUpdateBanner(a);
    // The last periodic check failed: said once here, as a failed check from the title bar is.
    else if (a && a.error) reportUpdateProblem('Update check failed', String(a.error));
  });
  await step('values status', async () => {
    const a = await valuesGetStatus();
    // A download that already failed is not under way: its failure stays shown.
    if (a && a.hasData === false && !valuesFailure()) {
      handleValuesStatus({ status: 'downloading', current: 0, total: 10, isInitial: true });
    }
  });
  await step('asset status', async () => {
    const a = await getAssetStatus();
    // A run that has ended sends no more progress: its missing pictures are no download.
    if (a && a.syncing !== false && num(a.cached) < num(a.totalItems)) {
      handleAssetProgress({ status: 'downloading', done: 0, total: num(a.totalItems) - num(a.cached), totalItems: a.totalItems });
    }
  });

  refreshStatus();
  setInterval(refreshStatus, STATUS_POLL_MS);

  await step('sidebar avatar', () => callPage('account', 'loadSidebarAvatar'));
  await step('overview', () => callPage('overview', 'enter'));
}

// The faces of the pages' one typeface family, loaded before the pages show:
// a face that arrives later would change line heights under a list already
// scrolled to its end.
const STYLE_WAIT_LIMIT_MS = 3000;
const FONT_FACES = ['400 13px Geist', '500 13px Geist', '600 13px Geist', '700 13px Geist',
  '400 12px "Geist Mono"', '500 12px "Geist Mono"'];

function loadFonts() {
  if (!document.fonts || typeof document.fonts.load !== 'function') return Promise.resolve();
  return Promise.all(FONT_FACES.map((f) => document.fonts.load(f).catch((err) => logWarn('font ' + f, err))));
}

// Wires what works before start-up (image fallback, window buttons, launch
// dialog) and runs the start-up sequence; `ready` of frame.js settles after it
// and after `sheets` (the pages' style sheets; the sections stay unseen until
// they and the fonts have loaded, so that no page shows unstyled).
export function start(sheets = Promise.resolve()) {
  document.body.classList.add('pages-loading');
  // A sheet or face that neither loads nor fails holds the pages back for a
  // bounded time only.
  let limitTimer = null;
  const limit = new Promise((resolve) => {
    limitTimer = setTimeout(() => {
      logWarn('page sheets and fonts still loading after ' + STYLE_WAIT_LIMIT_MS + ' ms');
      resolve();
    }, STYLE_WAIT_LIMIT_MS);
  });
  const loaded = Promise.all([sheets, loadFonts()]).finally(() => clearTimeout(limitTimer));
  const styled = Promise.race([loaded, limit]).then(
    () => document.body.classList.remove('pages-loading'),
    (err) => {
      logWarn('page sheets', err);
      document.body.classList.remove('pages-loading');
    });

  document.addEventListener('error', (e) => {
    const t = e.target;
    if (!t || t.tagName !== 'IMG' || !t.hasAttribute('data-hide-on-error')) return;
    // A picture that is asked again (data-retry) has its own fallback.
    if (t.hasAttribute('data-retry')) return;
    if (!showPlaceholder(t)) t.style.visibility = 'hidden';
  }, true);

  $('btn-minimize').addEventListener('click', () => { winMinimize().catch(() => {}); });
  $('btn-maximize').addEventListener('click', () => { winMaximize().catch(() => {}); });
  $('btn-close').addEventListener('click', () => { winClose().catch(() => {}); });

  wireLaunchDialog();
  setupNavigation();

  const started = startDashboard().catch((err) => logWarn('start-up failed', err));
  return Promise.all([started, styled]).then(startupFinished);
}
