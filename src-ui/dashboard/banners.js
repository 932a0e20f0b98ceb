// The frame's banners: item values, item images, trade history download and
// the update offer with its installation, and the title bar's update status.
import { $, bridgeMethod, num, setBar, errText, emit, logWarn, countText } from './frame.js';
import { valuesProblem } from '../shared/text.js';

const installUpdate = bridgeMethod('installUpdate');

const hideTimers = {};

function bannerShow(id, isError) {
  const el = $(id);
  if (!el) return;
  el.classList.add('visible');
  el.classList.toggle('error', !!isError);
}

function bannerCancelHide(id) {
  if (hideTimers[id]) {
    clearTimeout(hideTimers[id]);
    delete hideTimers[id];
  }
}

function bannerHideLater(id, ms) {
  bannerCancelHide(id);
  hideTimers[id] = setTimeout(() => {
    delete hideTimers[id];
    const el = $(id);
    if (el) el.classList.remove('visible');
  }, ms);
}

// A banner's failure state: red, a full bar and the text, hidden again after 8 s
// (or kept, when `keep`: there is nothing else to show until it is put right).
function bannerFail(id, bar, text, message, keep = false) {
  bannerCancelHide(id);
  bannerShow(id, true);
  setBar(bar, 100);
  text.textContent = message;
  if (!keep) bannerHideLater(id, 8000);
}

function pct(part, total) {
  const t = Number(total) || 0;
  if (t === 0) return 0;
  return Math.round(((Number(part) || 0) / t) * 100);
}

// What the values download is known to be doing: failing (with the one
// sentence a player reads, the technical text and whether any values are kept)
// or not. A failure is told once: in the banner when nobody asked, where the
// refresh was asked for when somebody did; a repeat of the same failure (the
// native side keeps trying) is not told again. The next success clears it.
const valuesHealth = {
  failing: false,
  sentence: '',
  detail: '',
  valuesFrom: undefined,
  told: '',       // the sentence already shown for this failure
  asked: 0,       // refreshes asked for and not yet answered
};

// The current failure of the values download, or null.
export function valuesFailure() {
  if (!valuesHealth.failing) return null;
  return { sentence: valuesHealth.sentence, noValues: valuesHealth.valuesFrom === null };
}

function noteValuesFailure(detail, valuesFrom) {
  if (valuesFrom !== undefined) valuesHealth.valuesFrom = valuesFrom;
  const sentence = valuesProblem(detail, valuesHealth.valuesFrom);
  // The technical text goes to the developer console once per new failure.
  if (!valuesHealth.failing || valuesHealth.detail !== detail) logWarn('values download failed', detail);
  valuesHealth.failing = true;
  valuesHealth.detail = detail;
  valuesHealth.sentence = sentence;
  emit('values-failed', valuesFailure());
  return sentence;
}

// A values refresh somebody asked for (`run` answers the command's promise):
// its failure goes to `show` (once, with the sentence), not to the banner.
// True when it succeeded.
export async function askValuesRefresh(run, show) {
  valuesHealth.asked += 1;
  try {
    await run();
    return true;
  } catch (err) {
    const sentence = noteValuesFailure(errText(err), undefined);
    valuesHealth.told = sentence;
    const banner = $('values-banner');
    if (banner && banner.classList.contains('error')) {
      bannerCancelHide('values-banner');
      banner.classList.remove('visible');
    }
    show(sentence);
    return false;
  } finally {
    valuesHealth.asked -= 1;
  }
}

// Values banner. The native refresh reports only {ready: true, ...}; a
// payload that carries a status is read by it. New values are announced to
// the pages as the frame event "values-ready".
export function handleValuesStatus(payload) {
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
    valuesHealth.failing = false;
    valuesHealth.told = '';
    $('values-banner').classList.remove('error');
    setBar(bar, 100);
    let msg = typeof p.totalItems === 'number' ? 'Values updated \u2014 ' + countText(p.totalItems, 'item') : 'Values updated';
    if (num(p.changes) > 0) msg += ', ' + num(p.changes) + ' changed';
    text.textContent = msg;
    bannerHideLater('values-banner', 3000);
    emit('values-ready', p);
  } else if (status === 'error') {
    const sentence = noteValuesFailure(errText(p.message == null ? 'unknown error' : p.message),
                                       p.valuesFrom === undefined ? undefined : (p.valuesFrom || null));
    if (valuesHealth.asked > 0 || valuesHealth.told === sentence) return;
    valuesHealth.told = sentence;
    // Without any values kept the failure is all there is to see: it stays until values come.
    bannerFail('values-banner', bar, text, 'Values download failed: ' + sentence, valuesHealth.valuesFrom === null);
  }
}

// Item-image banner. The native extraction reports {done, failed, total}:
// "downloading" while done < total, "ready" once done reaches total.
export function handleAssetProgress(payload) {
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
    // The native end counts every item as done and names the pictures still missing
    // as failed: those were not downloaded.
    const failed = num(p.failed);
    const downloaded = p.downloaded !== undefined ? num(p.downloaded) : Math.max(0, num(p.done) - failed);
    text.textContent = failed > 0
      ? 'Images ready \u2014 ' + downloaded + ' downloaded, ' + failed + ' failed'
      : 'Images ready \u2014 ' + downloaded + ' downloaded';
    bannerHideLater('asset-banner', 4000);
    // Pictures that were missing when a page drew them may be there now.
    emit('images-ready', p);
  } else if (status === 'error') {
    bannerFail('asset-banner', bar, text, 'Image download failed: ' + (p.message == null ? 'unknown error' : p.message));
  }
}

// Trade-history banner; a finished download is announced to the pages as the
// frame event "trades-synced".
export function handleTradeSyncProgress(payload) {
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
    emit('trades-synced', p);
  } else if (p.status === 'error') {
    bannerFail('trade-sync-banner', bar, text,
               'Trade sync failed: ' + (p.message == null || p.message === '' ? 'unknown error' : p.message));
  }
}

// ---------------------------------------------------------------------------
// Update banner.
// ---------------------------------------------------------------------------

let updateInstallRunning = false;
let lastOfferedVersion = '';

export function setTitlebarStatus(text) {
  const el = $('titlebar-update-status');
  if (el) el.textContent = text;
}

// The last failed update check or install, until a check succeeds. The title
// bar's status text shows only while the pointer is over its info area, so a
// failure also stays in the bar where it is seen without hovering, and the
// versions page repeats it. Announced to pages as the frame event
// "update-problem" (the text, or "" once cleared).
let updateProblemText = '';

export function updateProblem() {
  return updateProblemText;
}

export function reportUpdateProblem(text, detail) {
  updateProblemText = text == null ? '' : String(text);
  const el = $('titlebar-update-alert');
  if (el) {
    el.textContent = updateProblemText;
    el.title = detail == null || detail === '' ? updateProblemText : String(detail);
    el.hidden = updateProblemText === '';
  }
  emit('update-problem', updateProblemText);
}

export function clearUpdateProblem() {
  if (updateProblemText !== '') reportUpdateProblem('');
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

export function showUpdateBanner(info) {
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
  setUpdateBannerMessage('A new version is available: ', version || lastOfferedVersion || '');
  setUpdateProgress(0, '0%');
}

async function installFromBanner() {
  if (updateInstallRunning) return;
  const banner = $('update-banner');
  const versionEl = $('update-banner-version');
  lastOfferedVersion = versionEl ? versionEl.textContent : '';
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
    reportUpdateProblem('Update install failed: ' + errText(err));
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
    clearUpdateProblem();
    return;
  }
  const error = answer && answer.error != null ? answer.error : 'unknown error';
  setTitlebarStatus('Install failed: ' + error);
  reportUpdateProblem('Update install failed: ' + error);
}

// Progress of an installation started from the banner, as the native
// update flow reports it.
export function handleUpdaterStatus(payload) {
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

export function handleDownloadProgress(payload) {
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

export function wireUpdateBanner() {
  $('update-dismiss-btn').addEventListener('click', () => $('update-banner').classList.remove('visible'));
  $('update-install-btn').addEventListener('click', () => { installFromBanner(); });
}
