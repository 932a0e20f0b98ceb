// Dashboard page script: the frame (start-up, navigation, status, banners,
// dialogs), the overlay start flow, and the overview and console pages.
// Plain script: its functions and state share the page's global scope with
// the other dashboard scripts.
'use strict';

// ---------------------------------------------------------------------------
// Bridge methods, taken once when the script loads.
// ---------------------------------------------------------------------------

const _bridge = window.dashboard || {};

function _bridgeMethod(name) {
  const fn = _bridge[name];
  if (typeof fn === 'function') return fn;
  return () => Promise.reject(new Error('bridge method missing: ' + name));
}

function _bridgeEvent(name) {
  const fn = _bridge[name];
  if (typeof fn === 'function') return fn;
  return () => Promise.resolve(() => {});
}

const winMinimize = _bridgeMethod('winMinimize');
const winMaximize = _bridgeMethod('winMaximize');
const winClose = _bridgeMethod('winClose');
const getAppInfo = _bridgeMethod('getAppInfo');
const getOverlayStatus = _bridgeMethod('getOverlayStatus');
const getLogs = _bridgeMethod('getLogs');
const getSettings = _bridgeMethod('getSettings');
const getUpdateInfo = _bridgeMethod('getUpdateInfo');
const getErrors = _bridgeMethod('getErrors');
const toggleOverlay = _bridgeMethod('toggleOverlay');
const checkRobloxRunning = _bridgeMethod('checkRobloxRunning');
const ensureBundlesCurrent = _bridgeMethod('ensureBundlesCurrent');
const launchPettora = _bridgeMethod('launchPettora');
const checkForUpdate = _bridgeMethod('checkForUpdate');
const installUpdate = _bridgeMethod('installUpdate');
const clearLogs = _bridgeMethod('clearLogs');
const copyLogs = _bridgeMethod('copyLogs');
const openCapturesFolder = _bridgeMethod('openCapturesFolder');
const saveRawCapture = _bridgeMethod('saveRawCapture');
const valuesGetStatus = _bridgeMethod('valuesGetStatus');
const valuesGetItems = _bridgeMethod('valuesGetItems');
const valuesGetChanges = _bridgeMethod('valuesGetChanges');
const getAssetStatus = _bridgeMethod('getAssetStatus');
const syncBackfillStatus = _bridgeMethod('syncBackfillStatus');
const syncApplySettingsRestore = _bridgeMethod('syncApplySettingsRestore');
const syncDismissSettingsRestore = _bridgeMethod('syncDismissSettingsRestore');
const onAssetSyncProgress = _bridgeEvent('onAssetSyncProgress');
const onSyncRestoreAvailable = _bridgeEvent('onSyncRestoreAvailable');
const onTradeSyncProgress = _bridgeEvent('onTradeSyncProgress');
const onLogEntry = _bridgeEvent('onLogEntry');
const onStatusChanged = _bridgeEvent('onStatusChanged');
const onUpdateAvailable = _bridgeEvent('onUpdateAvailable');
const onDownloadProgress = _bridgeEvent('onDownloadProgress');
const onUpdaterStatus = _bridgeEvent('onUpdaterStatus');
const onValuesStatus = _bridgeEvent('onValuesStatus');
const onAssetDownloadProgress = _bridgeEvent('onAssetDownloadProgress');
const IMAGE_ORIGIN = String(_bridge.imageOrigin || '').replace(/\/+$/, '');

// ---------------------------------------------------------------------------
// Frame state.
// ---------------------------------------------------------------------------

let currentPage = 'overview';
let valueMode = 'rp';
let statusTimer = null;
let autoScroll = true;
let screenshotTimer = null;
let giPage = 0;
const GI_PER_PAGE = 50;
let giCategory = '';
let giSortBy = 'value';
let giSearchQuery = '';
let giSearchTimeout = null;

// State owned by other pages that the frame reads.
let currentCapTab = 'live';
let _detailItem = null;
let _exploreCatsLoaded = false;

const FROST_TO_RP = 143;
const BACKEND_READY_LIMIT_MS = 5000;
const BACKEND_READY_RETRY_MS = 50;
const STATUS_POLL_MS = 2000;
const CONSOLE_MAX_LINES = 2000;
const CONSOLE_BOTTOM_SLACK_PX = 40;

const CATEGORY_LABELS = {
  pets: 'Pets',
  other: 'Other',
  pet_accessories: 'Pet Accessories',
  transport: 'Transport',
  strollers: 'Strollers',
  roleplay: 'Roleplay',
  gifts: 'Gifts',
  food: 'Food',
  toys: 'Toys',
  stickers: 'Stickers',
  eggs: 'Eggs',
  houses: 'Houses',
};

const $ = (id) => document.getElementById(id);

function errText(err) {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function logWarn(what, err) {
  console.warn('[dashboard] ' + what + ':', err === undefined ? '' : errText(err));
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---------------------------------------------------------------------------
// Shared functions.
// ---------------------------------------------------------------------------

function fmtVal(frostValue) {
  if (valueMode === 'rp') {
    const n = Number(frostValue);
    return { val: ((Number.isFinite(n) ? n : 0) * FROST_TO_RP).toFixed(2), label: 'RP', color: 'var(--ride-potion)' };
  }
  return { val: frostValue, label: 'Frost', color: 'var(--frost)' };
}

function itemImg(name) {
  return IMAGE_ORIGIN + '/item/' + encodeURIComponent(name == null ? '' : String(name));
}

function categoryLabel(key) {
  return Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, key) ? CATEGORY_LABELS[key] : key;
}

function categoryKey(item) {
  const it = item || {};
  for (const k of ['displayCategory', 'assetCategory', 'category']) {
    if (typeof it[k] === 'string' && it[k] !== '') return it[k];
  }
  return 'other';
}

function displayCategory(item) {
  return categoryLabel(categoryKey(item));
}

function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function toDate(ts) {
  if (typeof ts === 'string' && /^\s*-?\d+\s*$/.test(ts)) return new Date(Number(ts));
  return new Date(ts);
}

function formatTime(ts) {
  const d = toDate(ts);
  if (ts === null || ts === undefined || Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

function formatUptime(ms) {
  const s = Math.floor((Number(ms) || 0) / 1000);
  if (s < 60) return s + 's';
  const m = Math.floor(s / 60);
  if (m < 60) return m + 'm';
  return Math.floor(m / 60) + 'h ' + (m % 60) + 'm';
}

function timeAgo(time) {
  const t = toDate(time).getTime();
  if (Number.isNaN(t)) return '';
  const minutes = Math.floor((Date.now() - t) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return minutes + 'm ago';
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours + 'h ago';
  return Math.floor(hours / 24) + 'd ago';
}

// A class name built from outside text is only used when it is one token.
function safeClassToken(s) {
  return typeof s === 'string' && /^[A-Za-z0-9_-]+$/.test(s) ? s : '';
}

function setBar(el, percent) {
  if (el) el.style.width = percent + '%';
}

// ---------------------------------------------------------------------------
// Hooks of the pages that other parts of the dashboard fill in. Until then
// they do nothing.
// ---------------------------------------------------------------------------

function setupSettings() {}
function applyDashboardTheme(theme) { void theme; }
function loadSidebarAvatar() {}
function loadAccount() {}
function loadSettings() {}
function setupGameItems() {}
function loadGameItems() {}
function loadGameItemsList() {}
function openItemDetail(category, name, initialVariant) { void category; void name; void initialVariant; }
function setupValueChanges() {}
function loadValueChanges() {}
function loadTradeHistory() {}
function loadVersionHistory() {}
function setupTestCaptures() {}
function startScreenshotPolling() {}
function stopScreenshotPolling() {}
function loadTestCaptures() {}

// ---------------------------------------------------------------------------
// Navigation.
// ---------------------------------------------------------------------------

const PAGES = {
  overview: { enter: () => refreshOverview() },
  console: { enter: () => loadLogs() },
  capture: {
    enter: () => (currentCapTab === 'test' ? loadTestCaptures() : startScreenshotPolling()),
    leave: () => stopScreenshotPolling(),
  },
  gameitems: { enter: () => loadGameItems() },
  valueupdates: { enter: () => loadValueChanges() },
  tradehistory: { enter: () => loadTradeHistory() },
  calculator: {
    enter: () => {
      window.__veskoValueMode = valueMode;
      const calc = window.veskoCalc;
      if (calc && typeof calc.setMode === 'function') return calc.setMode(valueMode);
      if (calc && typeof calc.refresh === 'function') return calc.refresh();
      return undefined;
    },
  },
  account: { enter: () => loadAccount() },
  settings: { enter: () => loadSettings() },
  versions: { enter: () => loadVersionHistory() },
};

// Runs the leave work of the shown page and the enter work of the new one;
// answers a promise that settles when the entered page has loaded.
function showPage(pageId) {
  const prev = PAGES[currentPage];
  if (prev && prev.leave) {
    try {
      prev.leave();
    } catch (err) {
      logWarn('leaving ' + currentPage, err);
    }
  }
  document.querySelectorAll('.page').forEach((el) => el.classList.remove('active'));
  document.querySelectorAll('.nav-item').forEach((el) => el.classList.remove('active'));
  const section = $('page-' + pageId);
  if (section) section.classList.add('active');
  const navEl = Array.from(document.querySelectorAll('[data-page]')).find((el) => el.dataset.page === pageId);
  if (navEl) navEl.classList.add('active');
  currentPage = pageId;

  const page = PAGES[pageId];
  let loaded;
  try {
    loaded = Promise.resolve(page && page.enter ? page.enter() : undefined);
  } catch (err) {
    loaded = Promise.reject(err);
  }
  return loaded.then(() => undefined, (err) => logWarn('loading ' + pageId, err));
}

function setupNavigation() {
  document.querySelectorAll('.nav-item[data-page]').forEach((btn) => {
    btn.addEventListener('click', () => {
      const id = btn.dataset.page;
      if (id === currentPage) return;
      showPage(id);
    });
  });
}

// ---------------------------------------------------------------------------
// Overlay status display.
// ---------------------------------------------------------------------------

const ICON_PLAY = '<svg class="ov-launch-icon" viewBox="0 0 24 24" fill="currentColor"><polygon points="6 4 20 12 6 20 6 4"/></svg>';
const ICON_PAUSE = '<svg class="ov-launch-icon" viewBox="0 0 24 24" fill="currentColor"><rect x="6" y="4" width="4" height="16" rx="1"/><rect x="14" y="4" width="4" height="16" rx="1"/></svg>';
const ICON_SPIN = '<svg class="ov-launch-icon spin" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round"><path d="M12 3a9 9 0 0 1 9 9"/></svg>';

let startInProgress = false;
let lastRunning = false;

function isRunning(status) {
  const s = status || {};
  if (s.overlayRunning !== undefined && s.overlayRunning !== null) return s.overlayRunning === true;
  return s.running === true;
}

function setButtonContent(btn, iconMarkup, text) {
  btn.innerHTML = iconMarkup;
  const label = document.createElement('span');
  label.textContent = text;
  btn.appendChild(label);
}

function renderStartButton(running) {
  const btn = $('toggle-overlay-btn');
  if (!btn) return;
  btn.disabled = false;
  if (running) {
    btn.className = 'ov-launch-btn running';
    setButtonContent(btn, ICON_PAUSE, 'Stop Overlay');
  } else {
    btn.className = 'ov-launch-btn';
    setButtonContent(btn, ICON_PLAY, 'Start Overlay');
  }
}

function applyStatus(status) {
  const s = status || {};
  const running = isRunning(s);
  lastRunning = running;
  const dot = $('overview-dot');
  if (dot) dot.className = 'ov-status-dot ' + (running ? 'running' : 'stopped');
  const label = $('overview-status-label');
  if (label) label.textContent = running ? 'Running' : 'Stopped';
  if (!startInProgress) renderStartButton(running);
  const meta = $('overview-meta');
  if (meta) {
    const uptime = Number(s.uptime) || 0;
    if (running && uptime > 0) {
      const count = Number(s.tradeCount) || 0;
      meta.textContent = formatUptime(uptime) + '  \u00b7  ' + count + (count === 1 ? ' trade' : ' trades');
    } else {
      meta.textContent = '';
    }
  }
}

function refreshStatus() {
  return getOverlayStatus().then(applyStatus, () => {});
}

// ---------------------------------------------------------------------------
// Banners.
// ---------------------------------------------------------------------------

const _bannerHideTimers = {};

function bannerShow(id, isError) {
  const el = $(id);
  if (!el) return;
  el.classList.add('visible');
  el.classList.toggle('error', !!isError);
}

function bannerCancelHide(id) {
  if (_bannerHideTimers[id]) {
    clearTimeout(_bannerHideTimers[id]);
    delete _bannerHideTimers[id];
  }
}

function bannerHideLater(id, ms) {
  bannerCancelHide(id);
  _bannerHideTimers[id] = setTimeout(() => {
    delete _bannerHideTimers[id];
    const el = $(id);
    if (el) el.classList.remove('visible');
  }, ms);
}

function pct(part, total) {
  const t = Number(total) || 0;
  if (t === 0) return 0;
  return Math.round(((Number(part) || 0) / t) * 100);
}

function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// Values banner. The native refresh reports only {ready: true, ...}; a
// payload that carries a status is read by it.
function handleValuesStatus(payload) {
  const p = payload || {};
  const status = typeof p.status === 'string' ? p.status : (p.ready === true ? 'ready' : '');
  const text = $('values-banner-text');
  const bar = $('values-banner-bar');
  if (status === 'downloading') {
    bannerCancelHide('values-banner');
    bannerShow('values-banner', false);
    setBar(bar, pct(p.current, p.total));
    const hasCat = p.category !== undefined && p.category !== null && p.category !== '' && p.category !== 'done';
    if (p.isInitial) {
      text.textContent = hasCat
        ? 'Downloading game values... ' + p.category + ' (' + num(p.current) + '/' + num(p.total) + ')'
        : 'Downloading game item values...';
    } else {
      text.textContent = hasCat
        ? 'Refreshing values... ' + p.category + ' (' + num(p.current) + '/' + num(p.total) + ')'
        : 'Refreshing game item values...';
    }
  } else if (status === 'ready') {
    $('values-banner').classList.remove('error');
    setBar(bar, 100);
    let msg = typeof p.totalItems === 'number' ? 'Values updated \u2014 ' + p.totalItems + ' items' : 'Values updated';
    if (num(p.changes) > 0) msg += ', ' + num(p.changes) + ' changed';
    text.textContent = msg;
    bannerHideLater('values-banner', 3000);
    _exploreCatsLoaded = false;
    if (currentPage === 'overview') {
      loadExploreCats();
      loadOverviewStats();
      loadOverviewChanges();
    } else if (currentPage === 'gameitems') {
      const detailView = $('gi-detail-view');
      const detailShown = detailView && !detailView.classList.contains('hidden');
      if (_detailItem && detailShown) openItemDetail(_detailItem.category, _detailItem.name);
      else loadGameItems();
    } else if (currentPage === 'valueupdates') {
      loadValueChanges();
    }
  } else if (status === 'error') {
    bannerFail('values-banner', bar, text, 'Values download failed: ' + (p.message == null ? 'unknown error' : p.message));
  }
}

// A banner's failure state: red, a full bar and the text, hidden again after 8 s.
function bannerFail(id, bar, text, message) {
  bannerCancelHide(id);
  bannerShow(id, true);
  setBar(bar, 100);
  text.textContent = message;
  bannerHideLater(id, 8000);
}

// Item-image banner. The native extraction reports {done, failed, total}:
// "downloading" while done < total, "ready" once done reaches total.
function handleAssetProgress(payload) {
  const p = payload || {};
  let status = typeof p.status === 'string' ? p.status : '';
  if (!status && typeof p.done === 'number' && typeof p.total === 'number') {
    status = p.done >= p.total ? 'ready' : 'downloading';
  }
  const text = $('asset-banner-text');
  const bar = $('asset-banner-bar');
  if (status === 'downloading') {
    bannerCancelHide('asset-banner');
    bannerShow('asset-banner', false);
    const p100 = pct(p.done, p.total);
    setBar(bar, p100);
    text.textContent = 'Downloading item images... ' + num(p.done) + '/' + num(p.total) + ' (' + p100 + '%)';
  } else if (status === 'ready') {
    $('asset-banner').classList.remove('error');
    setBar(bar, 100);
    const downloaded = p.downloaded !== undefined ? num(p.downloaded) : num(p.done);
    const failed = num(p.failed);
    text.textContent = failed > 0
      ? 'Images ready \u2014 ' + downloaded + ' downloaded, ' + failed + ' failed'
      : 'Images ready \u2014 ' + downloaded + ' downloaded';
    bannerHideLater('asset-banner', 4000);
  } else if (status === 'error') {
    bannerFail('asset-banner', bar, text, 'Image download failed: ' + (p.message == null ? 'unknown error' : p.message));
  }
}

// Trade-history banner.
function handleTradeSyncProgress(payload) {
  const p = payload || {};
  const text = $('trade-sync-banner-text');
  const bar = $('trade-sync-banner-bar');
  bannerCancelHide('trade-sync-banner');
  const downloaded = num(p.downloaded);
  const total = num(p.total);
  if (p.status === 'starting') {
    bannerShow('trade-sync-banner', false);
    text.textContent = 'Preparing to download your trade history...';
    setBar(bar, 2);
  } else if (p.status === 'downloading') {
    bannerShow('trade-sync-banner', false);
    const p100 = pct(downloaded, total);
    setBar(bar, Math.max(p100, 2));
    text.textContent = total > 0
      ? 'Downloading your trade history... ' + downloaded + '/' + total + ' (' + p100 + '%)'
      : 'Downloading your trade history... ' + downloaded;
  } else if (p.status === 'done') {
    $('trade-sync-banner').classList.remove('error');
    setBar(bar, 100);
    text.textContent = downloaded > 0
      ? 'Trade history restored \u2014 ' + downloaded + (downloaded === 1 ? ' trade synced' : ' trades synced')
      : 'Trade history up to date';
    bannerHideLater('trade-sync-banner', 4000);
    if (currentPage === 'tradehistory') loadTradeHistory();
  } else if (p.status === 'error') {
    bannerFail('trade-sync-banner', bar, text,
               'Trade sync failed: ' + (p.message == null || p.message === '' ? 'unknown error' : p.message));
  }
}

// ---------------------------------------------------------------------------
// Update banner.
// ---------------------------------------------------------------------------

let updateInstallRunning = false;

function setTitlebarStatus(text) {
  const el = $('titlebar-update-status');
  if (el) el.textContent = text;
}

function setUpdateBannerMessage(text, version) {
  const msg = $('update-banner-text-content');
  if (!msg) return;
  msg.textContent = text;
  if (version !== undefined) {
    const strong = document.createElement('strong');
    strong.id = 'update-banner-version';
    strong.textContent = version == null ? '' : String(version);
    msg.appendChild(strong);
  }
}

function setUpdateProgress(percent, text) {
  const bar = $('update-progress-bar');
  if (bar) bar.style.setProperty('--progress', percent + '%');
  const t = $('update-progress-text');
  if (t) t.textContent = text;
}

function showUpdateBanner(info) {
  if (!info || info.available !== true) return;
  const banner = $('update-banner');
  if (!updateInstallRunning) setUpdateBannerMessage('A new version is available: ', info.version);
  banner.classList.add('visible');
  setTitlebarStatus('Update available: ' + (info.version == null ? '' : info.version));
}

function resetUpdateBanner() {
  updateInstallRunning = false;
  const banner = $('update-banner');
  banner.classList.remove('downloading', 'installing');
  $('update-progress-bar').classList.remove('indeterminate');
  $('update-install-btn').textContent = 'Install Update';
  const version = ($('update-banner-version') || {}).textContent;
  setUpdateBannerMessage('A new version is available: ', version || _lastOfferedVersion || '');
  setUpdateProgress(0, '0%');
}

let _lastOfferedVersion = '';

async function installFromBanner() {
  if (updateInstallRunning) return;
  const banner = $('update-banner');
  const versionEl = $('update-banner-version');
  _lastOfferedVersion = versionEl ? versionEl.textContent : '';
  updateInstallRunning = true;
  banner.classList.add('downloading');
  $('update-install-btn').textContent = 'Downloading...';
  setUpdateBannerMessage('Downloading update...');
  let answer;
  try {
    answer = await installUpdate();
  } catch (err) {
    resetUpdateBanner();
    setTitlebarStatus('Install failed: ' + errText(err));
    return;
  }
  if (answer === true || (answer && answer.success === true)) {
    // The application restarts; nothing more to show.
    return;
  }
  resetUpdateBanner();
  if (answer === false) {
    // No newer release after all: nothing left to install.
    banner.classList.remove('visible');
    setTitlebarStatus('Up to date');
    return;
  }
  const error = answer && answer.error != null ? answer.error : 'unknown error';
  setTitlebarStatus('Install failed: ' + error);
}

// Progress of an installation started from the banner, as the native
// update flow reports it.
function handleUpdaterStatus(payload) {
  if (!updateInstallRunning) return;
  const p = payload || {};
  const banner = $('update-banner');
  if (p.phase === 'downloading') {
    banner.classList.add('downloading');
    banner.classList.remove('installing');
    $('update-progress-bar').classList.add('indeterminate');
    setUpdateProgress(0, '');
    setUpdateBannerMessage('Downloading update...');
  } else if (p.phase === 'installing') {
    banner.classList.remove('downloading');
    banner.classList.add('installing');
    $('update-progress-bar').classList.remove('indeterminate');
    setUpdateProgress(100, '100%');
    setUpdateBannerMessage('Installing update... The app will restart.');
  }
}

function handleDownloadProgress(payload) {
  const p = payload || {};
  const percent = num(p.percent);
  const mb = (b) => (num(b) / 1024 / 1024).toFixed(1);
  setUpdateProgress(percent, percent + '% (' + mb(p.receivedBytes) + '/' + mb(p.totalBytes) + ' MB)');
  if (percent >= 100) {
    const banner = $('update-banner');
    banner.classList.remove('downloading');
    banner.classList.add('installing');
    setUpdateBannerMessage('Installing update... The app will restart.');
  }
}

function wireUpdateBanner() {
  $('update-dismiss-btn').addEventListener('click', () => $('update-banner').classList.remove('visible'));
  $('update-install-btn').addEventListener('click', () => { installFromBanner(); });
}

// ---------------------------------------------------------------------------
// Settings-restore dialog.
// ---------------------------------------------------------------------------

function closeRestoreDialog() {
  $('sync-restore-backdrop').classList.remove('visible');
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
  valueMode = settings.defaultValueMode ? settings.defaultValueMode : 'rp';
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
    closeRestoreDialog();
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
    closeRestoreDialog();
  });
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) closeRestoreDialog();
  });
}

// ---------------------------------------------------------------------------
// Overlay start flow.
// ---------------------------------------------------------------------------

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

function fmtBytes(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v <= 0) return '';
  if (v < 1024) return v + ' B';
  if (v < 1024 * 1024) return (v / 1024).toFixed(1) + ' KB';
  return (v / 1048576).toFixed(1) + ' MB';
}

function setBundleState(bundle, state) {
  updateBundleState[bundle] = state;
  const el = $('update-state-' + bundle);
  if (!el) return;
  el.textContent = state;
  el.classList.remove('state-updating', 'state-ready', 'state-error');
  if (state === 'downloading' || state === 'extracting') el.classList.add('state-updating');
  else if (state === 'ready' || state === 'up-to-date') el.classList.add('state-ready');
  else if (state === 'error') el.classList.add('state-error');
}

function showUpdateDialog() {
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

function hideUpdateDialog() {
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
      throw new Error('Backend update failed: ' + a.backend.error);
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

async function startOverlay() {
  try {
    await toggleOverlay();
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

// A click that comes while an earlier click is still being handled (its
// status query or its stop still unanswered, or a start under way) is ignored,
// so that a double click never runs two flows or toggles the overlay twice.
let startClickBusy = false;

async function runStartFlow() {
  if (startInProgress || startClickBusy) return;
  startClickBusy = true;
  try {
    await runStartFlowOnce();
  } finally {
    startClickBusy = false;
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

  startInProgress = true;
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
    }
  } finally {
    startInProgress = false;
    renderStartButton(lastRunning);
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

function showLaunchDialog() {
  launchMode = 'public';
  launchContent().classList.remove('loading');
  $('launch-loading').classList.remove('visible');
  $('launch-private-input').classList.remove('visible');
  document.querySelectorAll('#launch-dialog .launch-mode-tab').forEach((tab) => {
    tab.classList.toggle('active', tab.dataset.mode === 'public');
  });
  $('launch-mode-desc').textContent = MODE_DESCRIPTIONS.public;
  $('launch-dialog-backdrop').classList.add('visible');
}

function hideLaunchDialog() {
  $('launch-dialog-backdrop').classList.remove('visible');
}

function stopLaunchWait() {
  if (_launchWait) {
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
  setTimeout(hideLaunchDialog, 500);
}

function waitForGameThenStart() {
  stopLaunchWait();
  const wait = { attempts: 0, pending: false, started: false, timer: null };
  const finish = () => {
    if (wait.started) return;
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
        if (wait.started) return;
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
  $('launch-loading').classList.add('visible');
  $('launch-loading-text').textContent = 'Launching Roblox...';
  try {
    await launchPettora(launchMode, launchMode === 'private' ? code : null);
  } catch (err) {
    logWarn('game launch failed', err);
    content.classList.remove('loading');
    $('launch-loading').classList.remove('visible');
    return;
  }
  $('launch-loading-text').textContent = 'Waiting for Roblox to start...';
  waitForGameThenStart();
}

function wireLaunchDialog() {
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
}

// ---------------------------------------------------------------------------
// Overview page.
// ---------------------------------------------------------------------------

let _statsGeneration = 0;
let _changesGeneration = 0;
let _catsGeneration = 0;

function fullItemList(limit) {
  return valuesGetItems('', '', 'name', 'asc', limit, 0);
}

async function refreshOverview() {
  refreshStatus();
  try {
    renderErrors(await getErrors());
  } catch (err) {
    logWarn('errors card', err);
  }
  const loads = [loadExploreCats(), loadOverviewStats(), loadOverviewChanges()];
  try {
    const info = await getUpdateInfo();
    setTitlebarStatus(info && info.available === true ? 'Update available: ' + (info.version == null ? '' : info.version) : '');
  } catch (err) {
    logWarn('update info', err);
  }
  await Promise.allSettled(loads);
}

async function loadOverviewStats() {
  const gen = ++_statsGeneration;
  try {
    const items = await fullItemList(100000);
    if (gen !== _statsGeneration || !Array.isArray(items)) return;
    $('ov-stat-items-val').textContent = items.length.toLocaleString();
    const cats = new Set(items.map((it) => {
      const x = it || {};
      return x.displayCategory || x.category || 'other';
    }));
    $('ov-stat-cats-val').textContent = String(cats.size);
    const changes = await valuesGetChanges(1000, 24);
    if (gen !== _statsGeneration || !Array.isArray(changes)) return;
    $('ov-stat-changes-val').textContent = String(changes.length);
  } catch (_) {
    // the pills not yet written keep what they showed
  }
}

function baseValueOf(item) {
  const it = item || {};
  if (it.values && typeof it.values.Normal === 'number') return it.values.Normal;
  if (typeof it.baseValue === 'number') return it.baseValue;
  if (typeof it.value === 'number') return it.value;
  return 0;
}

// The biggest moves of the change list (newest first), judged on the
// regular value, against the item list's base values.
function computeMovers(changes, items) {
  const base = new Map();
  for (const it of items || []) {
    if (it && typeof it === 'object') base.set(it.name + '|' + it.category, baseValueOf(it));
  }
  const records = new Map();
  for (const c of changes || []) {
    if (!c || typeof c !== 'object') continue;
    if (c.tier !== undefined && c.tier !== null && c.tier !== '' && c.tier !== 'Regular') continue;
    const key = c.name + '|' + c.category;
    const rec = records.get(key);
    if (!rec) {
      records.set(key, {
        key, name: c.name, category: c.category, newValue: c.newValue, oldValue: c.oldValue, detectedAt: c.detectedAt,
      });
    } else {
      rec.oldValue = c.oldValue;
    }
  }
  const out = [];
  for (const rec of records.values()) {
    const oldV = Number(rec.oldValue);
    const newV = Number(rec.newValue);
    let percent = 0;
    if (Number.isFinite(oldV) && oldV !== 0 && Number.isFinite(newV)) percent = ((newV - oldV) / Math.abs(oldV)) * 100;
    const baseValue = base.has(rec.key) ? Number(base.get(rec.key)) || 0 : 0;
    if (percent === 0 || !(baseValue > 1 / FROST_TO_RP)) continue;
    out.push({ ...rec, percent, baseValue });
  }
  out.sort((a, b) => Math.abs(b.percent) - Math.abs(a.percent));
  return out.slice(0, 8);
}

function changesListMessage(text) {
  const list = $('ov-changes-list');
  const el = document.createElement('div');
  el.className = 'ov-changes-empty';
  el.textContent = text;
  list.replaceChildren(el);
}

function hiddenOnErrorImg(src, className) {
  const img = document.createElement('img');
  img.className = className;
  img.loading = 'lazy';
  img.alt = '';
  img.setAttribute('data-hide-on-error', '');
  img.src = src;
  return img;
}

async function loadOverviewChanges() {
  const gen = ++_changesGeneration;
  try {
    const changes = await valuesGetChanges(2000, 168);
    if (gen !== _changesGeneration) return;
    if (!Array.isArray(changes) || changes.length === 0) {
      changesListMessage('No value changes detected yet');
      return;
    }
    const items = await fullItemList(100000);
    if (gen !== _changesGeneration) return;
    const movers = computeMovers(changes, Array.isArray(items) ? items : []);
    if (movers.length === 0) {
      changesListMessage('No value changes detected yet');
      return;
    }
    const frag = document.createDocumentFragment();
    for (const m of movers) {
      const row = document.createElement('div');
      row.className = 'ov-change-row';
      row.dataset.name = m.name == null ? '' : String(m.name);
      row.dataset.cat = m.category == null ? '' : String(m.category);
      row.appendChild(hiddenOnErrorImg(itemImg(m.name), 'ov-change-img'));
      const info = document.createElement('div');
      info.className = 'ov-change-info';
      const name = document.createElement('span');
      name.className = 'ov-change-name';
      name.textContent = m.name == null ? '' : String(m.name);
      const time = document.createElement('span');
      time.className = 'ov-change-time';
      time.textContent = timeAgo(m.detectedAt);
      info.append(name, time);
      const delta = document.createElement('span');
      delta.className = 'ov-change-delta ' + (m.percent > 0 ? 'up' : 'down');
      delta.textContent = (m.percent > 0 ? '+' : '') + m.percent.toFixed(1) + '%';
      row.append(info, delta);
      frag.appendChild(row);
    }
    $('ov-changes-list').replaceChildren(frag);
  } catch (err) {
    if (gen !== _changesGeneration) return;
    logWarn('value changes card', err);
    changesListMessage('Could not load changes');
  }
}

function exploreCatsMessage(text) {
  const el = document.createElement('div');
  el.className = 'empty-state';
  el.textContent = text;
  $('explore-cats').replaceChildren(el);
}

// Groups of the item list by display category, "pets" first, then by the
// locale's order of the key.
function groupByCategory(items) {
  const groups = new Map();
  for (const it of items) {
    const x = it || {};
    const key = x.displayCategory || x.category || 'other';
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(x);
  }
  const keys = Array.from(groups.keys()).sort((a, b) => {
    if (a === 'pets') return b === 'pets' ? 0 : -1;
    if (b === 'pets') return 1;
    return String(a).localeCompare(String(b));
  });
  return keys.map((key) => ({ key, items: groups.get(key) }));
}

async function loadExploreCats() {
  if (_exploreCatsLoaded) return;
  const gen = ++_catsGeneration;
  let items;
  try {
    items = await fullItemList(10000);
  } catch (err) {
    logWarn('category tiles', err);
    items = null;
  }
  if (gen !== _catsGeneration) return;
  if (!Array.isArray(items) || items.length === 0) {
    exploreCatsMessage('No item categories available yet');
    return;
  }
  const frag = document.createDocumentFragment();
  for (const group of groupByCategory(items)) {
    const count = group.items.length;
    const sample = group.items[Math.floor(Math.random() * count)];
    const label = categoryLabel(group.key);
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'explore-cat-btn';
    const token = safeClassToken(group.key);
    if (token) btn.classList.add('cat-' + token);
    btn.dataset.cat = group.key;
    btn.title = label + ' \u00b7 ' + count + ' items';
    btn.appendChild(hiddenOnErrorImg(itemImg(sample && sample.name), 'explore-cat-img'));
    const text = document.createElement('span');
    text.className = 'explore-cat-text';
    const lab = document.createElement('span');
    lab.className = 'explore-cat-label';
    lab.textContent = label;
    const cnt = document.createElement('span');
    cnt.className = 'explore-cat-count';
    cnt.textContent = count.toLocaleString() + ' items';
    const sub = document.createElement('span');
    sub.className = 'explore-cat-sub';
    sub.textContent = sample && sample.name ? String(sample.name) : 'Mystery Pick';
    text.append(lab, cnt, sub);
    btn.appendChild(text);
    const arrow = document.createElement('span');
    arrow.className = 'explore-cat-arrow';
    arrow.innerHTML = '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polyline points="9 18 15 12 9 6"/></svg>';
    btn.appendChild(arrow);
    frag.appendChild(btn);
  }
  $('explore-cats').replaceChildren(frag);
  _exploreCatsLoaded = true;
}

function renderErrors(errors) {
  const card = $('error-card');
  const list = $('error-list');
  if (!Array.isArray(errors) || errors.length === 0) {
    card.classList.add('hidden');
    return;
  }
  card.classList.remove('hidden');
  const frag = document.createDocumentFragment();
  for (const e of errors.slice(-10).reverse()) {
    const rec = e || {};
    const row = document.createElement('div');
    row.className = 'error-entry';
    const t = document.createElement('span');
    t.className = 'error-time';
    t.textContent = formatTime(rec.timestamp);
    const m = document.createElement('span');
    m.className = 'error-msg';
    m.textContent = rec.message == null ? '' : String(rec.message);
    row.append(t, m);
    frag.appendChild(row);
  }
  list.replaceChildren(frag);
}

function wireOverview() {
  $('ov-changes-list').addEventListener('click', (e) => {
    const row = e.target.closest('.ov-change-row');
    if (!row) return;
    const { name, cat } = row.dataset;
    showPage('gameitems').then(() => openItemDetail(cat, name));
  });
  $('explore-cats').addEventListener('click', async (e) => {
    const tile = e.target.closest('.explore-cat-btn');
    if (!tile) return;
    const cat = tile.dataset.cat;
    await showPage('gameitems');
    giCategory = cat;
    const select = $('gi-category');
    if (select) select.value = cat;
    giPage = 0;
    loadGameItemsList();
  });
}

// ---------------------------------------------------------------------------
// Console page.
// ---------------------------------------------------------------------------

let _logsGeneration = 0;

function variantColorClass(variant) {
  const v = String(variant == null ? '' : variant).toLowerCase().replace(/\s+/g, '');
  if (v.includes('mega')) return 'var-mega';
  if (v.includes('neon')) return 'var-neon';
  if (v === 'flyride') return 'var-flyride';
  if (v === 'fly') return 'var-fly';
  if (v === 'ride') return 'var-ride';
  return 'var-default';
}

function renderTradeItem(text) {
  const frag = document.createDocumentFragment();
  const m = /^(>\s*)(.+?)(?:\s*\[([^\]]*)\])?$/s.exec(text);
  const span = (cls, t) => {
    const s = document.createElement('span');
    if (cls) s.className = cls;
    s.textContent = t;
    return s;
  };
  if (!m) {
    frag.appendChild(span('', text));
    return frag;
  }
  frag.appendChild(span('trade-arrow', m[1]));
  frag.appendChild(span('trade-name', m[2]));
  if (m[3] !== undefined) {
    const tag = span('trade-variant', m[3]);
    tag.classList.add(variantColorClass(m[3]));
    frag.appendChild(tag);
  }
  return frag;
}

function createLogElement(entry) {
  const e = entry || {};
  const message = e.message == null ? '' : String(e.message);
  const trimmed = message.trim();
  const line = document.createElement('div');
  line.className = 'log-line';
  if (e.level === 'error') line.classList.add('error');
  if (/^(you|them):$/i.test(trimmed)) line.classList.add('trade-header');
  const isItem = /^\s*>\s/.test(message);
  if (isItem) line.classList.add('trade-item');

  const time = document.createElement('span');
  time.className = 'log-time';
  time.textContent = formatTime(e.timestamp);
  const source = document.createElement('span');
  source.className = 'log-source';
  const token = safeClassToken(e.source);
  if (token) source.classList.add(token);
  source.textContent = '[' + (e.source == null ? '' : String(e.source)) + ']';
  const msg = document.createElement('span');
  msg.className = 'log-msg';
  if (isItem) msg.appendChild(renderTradeItem(trimmed));
  else msg.textContent = message;
  line.append(time, source, msg);
  return line;
}

function consoleEmptyLine() {
  const el = document.createElement('div');
  el.className = 'console-empty';
  el.textContent = 'No log entries yet';
  return el;
}

async function loadLogs() {
  const gen = ++_logsGeneration;
  const entries = await getLogs();
  if (gen !== _logsGeneration) return;
  const box = $('console-output');
  const list = Array.isArray(entries) ? entries : [];
  if (list.length === 0) {
    box.replaceChildren(consoleEmptyLine());
    return;
  }
  const frag = document.createDocumentFragment();
  for (const entry of list.slice(-CONSOLE_MAX_LINES)) frag.appendChild(createLogElement(entry));
  box.replaceChildren(frag);
  box.scrollTop = box.scrollHeight;
  autoScroll = true;
}

function appendLogEntry(entry) {
  const box = $('console-output');
  if (!box) return;
  const empty = box.querySelector('.console-empty');
  if (empty) empty.remove();
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < CONSOLE_BOTTOM_SLACK_PX;
  autoScroll = atBottom;
  box.appendChild(createLogElement(entry));
  while (box.childElementCount > CONSOLE_MAX_LINES) box.firstElementChild.remove();
  if (atBottom) box.scrollTop = box.scrollHeight;
}

function wireConsole() {
  $('copy-logs-btn').addEventListener('click', () => {
    copyLogs().catch((err) => logWarn('copy logs', err));
  });
  $('clear-logs-btn').addEventListener('click', async () => {
    try {
      await clearLogs();
    } catch (err) {
      logWarn('clear logs', err);
      return;
    }
    _logsGeneration++;
    $('console-output').replaceChildren();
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
      return;
    }
    const a = answer || {};
    if (a.available) {
      setTitlebarStatus('Update available: ' + (a.version == null ? '' : a.version));
      showUpdateBanner(a);
    } else if (a.error) {
      setTitlebarStatus('Check failed');
    } else {
      setTitlebarStatus('Up to date');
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

  wireConsole();
  wireOverview();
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

  await step('navigation', () => setupNavigation());
  await step('buttons', () => wireButtons());
  await step('settings page set-up', () => setupSettings());
  await step('game items set-up', () => setupGameItems());
  await step('value changes set-up', () => setupValueChanges());

  valueMode = 'rp';
  try {
    await applySettingsToFrame();
  } catch (err) {
    logWarn('settings failed', err);
    valueMode = 'rp';
    await step('default theme', () => applyDashboardTheme('obsidian'));
  }

  onLogEntry(appendLogEntry);
  onStatusChanged(applyStatus);
  onUpdateAvailable(showUpdateBanner);
  onDownloadProgress(handleDownloadProgress);
  onUpdaterStatus(handleUpdaterStatus);
  onValuesStatus(handleValuesStatus);
  onAssetDownloadProgress(handleAssetProgress);
  await step('update banner', () => wireUpdateBanner());
  await step('restore dialog', () => wireRestoreDialog());
  await step('restore offer subscription', () => onSyncRestoreAvailable(showRestoreDialog));
  await step('trade sync subscription', () => onTradeSyncProgress(handleTradeSyncProgress));

  await step('backfill status', async () => {
    const a = await syncBackfillStatus();
    if (a && a.inProgress) handleTradeSyncProgress({ status: 'downloading', downloaded: 0, total: 0 });
  });
  await step('update info', async () => {
    const a = await getUpdateInfo();
    if (a && a.available === true) showUpdateBanner(a);
  });
  await step('values status', async () => {
    const a = await valuesGetStatus();
    if (a && a.hasData === false) handleValuesStatus({ status: 'downloading', current: 0, total: 10, isInitial: true });
  });
  await step('asset status', async () => {
    const a = await getAssetStatus();
    if (a && num(a.cached) < num(a.totalItems)) {
      handleAssetProgress({ status: 'downloading', done: 0, total: num(a.totalItems) - num(a.cached), totalItems: a.totalItems });
    }
  });

  refreshStatus();
  statusTimer = setInterval(refreshStatus, STATUS_POLL_MS);

  await step('sidebar avatar', () => loadSidebarAvatar());
  await step('overview', () => refreshOverview());
}

// Wired when the script loads, before start-up.
document.addEventListener('error', (e) => {
  const t = e.target;
  if (t && t.tagName === 'IMG' && t.hasAttribute('data-hide-on-error')) t.style.visibility = 'hidden';
}, true);

$('btn-minimize').addEventListener('click', () => { winMinimize().catch(() => {}); });
$('btn-maximize').addEventListener('click', () => { winMaximize().catch(() => {}); });
$('btn-close').addEventListener('click', () => { winClose().catch(() => {}); });

try {
  setupTestCaptures();
} catch (err) {
  logWarn('capture set-up', err);
}
wireLaunchDialog();

const dashboardReady = startDashboard();
