// Capture page: the engine's screen reading, for diagnosis. "Live Capture"
// shows, while the setting captureWindow is on, the latest screenshot and the
// item crops of both sides, refreshed every 2 s, with a badge panel per crop;
// "Test Captures" lists saved screenshots and shows the recognition result of
// the one picked. Images are taken only as plain Base64 and set through
// img.src; every name and label goes in as text. The header buttons of the
// live tab are wired by the frame (startup.js).
import { $, bridgeMethod, registerPage, logWarn, errText, toDate } from '../frame.js';
import {
  pngDataUrl, cropLabel, percentText, confidenceClass, frostText, verdictClass, verdictText,
  BADGE_CLASSES, cropFingerprint, folderTitle,
} from './capture-rules.js';

const getSettings = bridgeMethod('getSettings');
const getScreenshot = bridgeMethod('getScreenshot');
const getCaptureFolders = bridgeMethod('getCaptureFolders');
const listTestCaptures = bridgeMethod('listTestCaptures');
const getTestCaptureThumbnail = bridgeMethod('getTestCaptureThumbnail');
const processTestCapture = bridgeMethod('processTestCapture');
const getTestCaptureCrops = bridgeMethod('getTestCaptureCrops');
const openTestCapturesFolder = bridgeMethod('openTestCapturesFolder');

const REFRESH_MS = 2000;
const NO_TEST_CAPTURES = 'No test captures found. Place .png or .jpg files in the test_captures folder.';

export const captureState = {
  currentCapTab: 'live',
  screenshotTimer: null,
  _lastCropFingerprint: '',
  tcSelectedPath: null,
};

// Each start of the live refresh, each test-list load and each test run has a
// generation: answers of an older one are dropped.
let liveGeneration = 0;
let refreshing = false;
let listGeneration = 0;
let runGeneration = 0;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function emptyState(text, className = 'empty-state') {
  return el('div', className, text);
}

// An <img> of a Base64 PNG, or null when the text is not plain Base64.
function pngImg(data, className, alt) {
  const src = pngDataUrl(data);
  if (!src) return null;
  const img = el('img', className);
  img.alt = alt == null ? '' : String(alt);
  img.src = src;
  return img;
}

function showLiveError(text) {
  const box = $('capture-error');
  box.textContent = text || '';
  box.classList.toggle('hidden', !text);
}

// ---------------------------------------------------------------------------
// Live tab.
// ---------------------------------------------------------------------------

export async function startScreenshotPolling() {
  stopScreenshotPolling();
  const gen = liveGeneration;
  let settings;
  try {
    settings = await getSettings();
  } catch (err) {
    if (gen !== liveGeneration) return;
    $('capture-disabled').classList.add('hidden');
    $('capture-content').classList.add('hidden');
    showLiveError('Could not read the settings: ' + errText(err));
    return;
  }
  if (gen !== liveGeneration) return;
  showLiveError('');
  const on = !!settings && settings.captureWindow === true;
  $('capture-disabled').classList.toggle('hidden', on);
  $('capture-content').classList.toggle('hidden', !on);
  if (!on) return;
  captureState.screenshotTimer = setInterval(() => { refreshCapture(gen); }, REFRESH_MS);
  await refreshCapture(gen);
}

export function stopScreenshotPolling() {
  liveGeneration += 1;
  refreshing = false;
  if (captureState.screenshotTimer !== null) clearInterval(captureState.screenshotTimer);
  captureState.screenshotTimer = null;
}

function showScreenshot(shot) {
  const img = $('capture-img');
  const src = shot && typeof shot === 'object' ? pngDataUrl(shot.data) : null;
  if (src) {
    img.src = src;
    img.classList.add('visible');
    $('capture-empty').classList.add('hidden');
    const d = toDate(shot.timestamp);
    const time = Number.isNaN(d.getTime()) ? '?' : d.toLocaleTimeString();
    $('capture-info').textContent = 'Last updated ' + time + '  \u00b7  Auto-refreshing every 2s';
  } else {
    img.classList.remove('visible');
    img.removeAttribute('src');
    $('capture-empty').classList.remove('hidden');
    $('capture-info').textContent = '';
  }
}

// One refresh: the screenshot, then the crop folders (redrawn only when their
// file names changed, so an open badge panel survives).
export async function refreshCapture(gen = liveGeneration) {
  if (refreshing) return;  // the previous refresh is still waiting for its answers
  refreshing = true;
  const problems = [];
  try {
    try {
      const shot = await getScreenshot();
      if (gen !== liveGeneration) return;
      showScreenshot(shot);
    } catch (err) {
      if (gen !== liveGeneration) return;
      showScreenshot(null);
      problems.push('Could not load the screenshot: ' + errText(err));
    }
    try {
      const folders = await getCaptureFolders();
      if (gen !== liveGeneration) return;
      const list = Array.isArray(folders) ? folders : [];
      const fingerprint = cropFingerprint(list);
      if (fingerprint !== captureState._lastCropFingerprint) {
        captureState._lastCropFingerprint = fingerprint;
        renderCropFolders(list);
      }
    } catch (err) {
      if (gen !== liveGeneration) return;
      captureState._lastCropFingerprint = null;  // the next answer redraws
      $('crop-folders').replaceChildren(emptyState('Could not load the item crops: ' + errText(err), 'empty-state capture-load-error'));
    }
    showLiveError(problems.join(' '));
  } finally {
    if (gen === liveGeneration) refreshing = false;
  }
}

export function renderCropFolders(folders) {
  const box = $('crop-folders');
  const list = Array.isArray(folders) ? folders : [];
  if (list.length === 0) {
    box.replaceChildren(emptyState('No item crops yet'));
    return;
  }
  const out = [];
  for (const f of list) {
    const folder = f || {};
    const section = el('div', 'crop-folder');
    section.appendChild(el('div', 'crop-folder-header', folderTitle(folder.name)));
    const grid = el('div', 'crop-grid');
    for (const i of (Array.isArray(folder.images) ? folder.images : [])) {
      const image = i || {};
      const card = el('div', 'crop-card');
      const img = pngImg(image.data, 'crop-img', image.filename);
      if (img) card.appendChild(img);
      card.appendChild(el('div', 'crop-label', cropLabel(image.filename)));
      if (image.meta && typeof image.meta === 'object') {
        card.classList.add('has-meta');
        card.addEventListener('click', () => toggleBadgePanel(card, image.meta));
      }
      grid.appendChild(card);
    }
    section.appendChild(grid);
    out.push(section);
  }
  box.replaceChildren(...out);
}

function toggleBadgePanel(card, meta) {
  const open = card.querySelector('.crop-badge-detail');
  if (open) {
    open.remove();
    return;
  }
  $('crop-folders').querySelectorAll('.crop-badge-detail').forEach((p) => p.remove());
  card.appendChild(badgePanel(meta));
}

function badgePanel(meta) {
  const panel = el('div', 'crop-badge-detail');
  panel.addEventListener('click', (e) => e.stopPropagation());
  panel.appendChild(el('div', 'cbd-header', 'Badge Classification'));
  if (meta.badge_name != null && meta.badge_name !== '') {
    const line = el('div', 'cbd-badge-line');
    line.appendChild(el('span', 'cbd-badge', String(meta.badge_name)));
    line.appendChild(el('span', 'cbd-conf', percentText(meta.badge_confidence)));
    panel.appendChild(line);
  }
  if (meta.badge_probs && typeof meta.badge_probs === 'object') {
    const probs = el('div', 'cbd-probs');
    for (const cls of BADGE_CLASSES) {
      const p = meta.badge_probs[cls];
      const share = typeof p === 'number' && Number.isFinite(p) ? p : 0;
      const row = el('div', 'cbd-prob-row');
      row.appendChild(el('span', 'cbd-prob-label', cls));
      const bar = el('div', 'cbd-prob-bar');
      const fill = el('div', 'cbd-prob-fill cbd-fill-' + cls.toLowerCase());
      fill.style.width = Math.max(0, Math.min(100, share * 100)).toFixed(1) + '%';
      bar.appendChild(fill);
      row.appendChild(bar);
      row.appendChild(el('span', 'cbd-prob-val', percentText(share)));
      probs.appendChild(row);
    }
    panel.appendChild(probs);
  }
  const base = meta.class_name == null || meta.class_name === '' ? 'Unknown' : String(meta.class_name);
  panel.appendChild(el('div', 'cbd-class', 'Base: ' + base + ' (' + percentText(meta.confidence) + ')'));
  return panel;
}

// ---------------------------------------------------------------------------
// Test tab.
// ---------------------------------------------------------------------------

export async function loadTestCaptures() {
  const gen = ++listGeneration;
  const list = $('tc-image-list');
  let captures;
  try {
    captures = await listTestCaptures();
  } catch (err) {
    if (gen !== listGeneration) return;
    list.replaceChildren(emptyState('Could not list the test captures: ' + errText(err), 'empty-state tc-error'));
    return;
  }
  if (gen !== listGeneration) return;
  const items = Array.isArray(captures) ? captures.filter((c) => c && typeof c === 'object') : [];
  if (items.length === 0) {
    list.replaceChildren(emptyState(NO_TEST_CAPTURES));
    return;
  }
  list.replaceChildren();
  for (const c of items) {
    let thumb = null;
    try {
      thumb = await getTestCaptureThumbnail(c.path);
    } catch (err) {
      logWarn('test capture thumbnail', err);
    }
    if (gen !== listGeneration) return;
    const item = el('div', 'tc-thumb');
    item.dataset.path = String(c.path);
    if (c.path === captureState.tcSelectedPath) item.classList.add('active');
    const img = pngImg(thumb, 'tc-thumb-img', c.filename);
    if (img) item.appendChild(img);
    item.appendChild(el('div', 'tc-thumb-label', c.filename == null ? '' : String(c.filename)));
    item.addEventListener('click', () => { selectTestCapture(c.path, c.filename); });
    list.appendChild(item);
  }
}

export async function selectTestCapture(path, filename) {
  const gen = ++runGeneration;
  captureState.tcSelectedPath = path;
  $('tc-image-list').querySelectorAll('.tc-thumb').forEach((t) => {
    t.classList.toggle('active', t.dataset.path === String(path));
  });
  const name = filename == null ? '' : String(filename);
  const box = $('tc-results');
  box.replaceChildren(el('div', 'tc-loading', 'Processing ' + name + '...'));
  let result;
  try {
    result = await processTestCapture(path);
  } catch (err) {
    if (gen !== runGeneration) return;
    box.replaceChildren(el('div', 'tc-error', 'Error: ' + errText(err)));
    return;
  }
  if (gen !== runGeneration) return;
  const r = result && typeof result === 'object' ? result : {};
  if (r.error) {
    box.replaceChildren(el('div', 'tc-error', 'Error: ' + String(r.error)));
    return;
  }
  let crops = {};
  let cropsProblem = null;
  try {
    const c = await getTestCaptureCrops();
    if (c && typeof c === 'object' && !Array.isArray(c)) crops = c;
  } catch (err) {
    cropsProblem = 'The crops could not be loaded: ' + errText(err);
  }
  if (gen !== runGeneration) return;
  renderTestResults(name, r, crops, cropsProblem);
}

export function renderTestResults(filename, result, crops, cropsProblem = null) {
  const r = result || {};
  const c = crops || {};
  const content = el('div', 'tc-result-content');
  const header = el('div', 'tc-result-header');
  header.appendChild(el('span', 'tc-filename', filename));
  if (r.verdict != null && r.verdict !== '') {
    header.appendChild(el('span', 'tc-verdict ' + verdictClass(r.verdict), verdictText(r.verdict, r.percentDiff)));
  }
  if (r.confirmationOpen === true) header.appendChild(el('span', 'tc-badge tc-confirm-badge', 'Confirmation'));
  if (typeof r.processingMs === 'number' && Number.isFinite(r.processingMs)) {
    header.appendChild(el('span', 'tc-processing', r.processingMs + 'ms'));
  }
  content.appendChild(header);
  if (cropsProblem) content.appendChild(el('div', 'tc-error', cropsProblem));
  const annotated = pngImg(c.annotated, 'tc-annotated', 'Annotated');
  if (annotated) content.appendChild(annotated);
  const grid = el('div', 'tc-items-grid');
  grid.appendChild(renderTestItemColumn('Your Items', r.yourSide, c.test_my_items));
  grid.appendChild(renderTestItemColumn('Their Items', r.theirSide, c.test_their_items));
  content.appendChild(grid);
  $('tc-results').replaceChildren(content);
}

function renderTestItemColumn(title, side, crops) {
  const s = side && typeof side === 'object' ? side : {};
  const items = Array.isArray(s.items) ? s.items : [];
  const cropList = Array.isArray(crops) ? crops : [];
  const col = el('div', 'tc-item-col');
  const header = el('div', 'tc-col-header', title + ' (' + items.length + ') ');
  header.appendChild(el('span', 'tc-col-total', frostText(s.totalFrost) + ' Frost'));
  col.appendChild(header);
  if (items.length === 0) {
    col.appendChild(el('div', 'tc-no-items', 'No items detected'));
    return col;
  }
  items.forEach((raw, i) => {
    const item = raw && typeof raw === 'object' ? raw : {};
    const name = item.name == null || item.name === '' ? 'Unknown' : String(item.name);
    const row = el('div', 'tc-item-row');
    const crop = cropList[i];
    const img = crop ? pngImg(crop.data, 'tc-crop-img', name) : null;
    if (img) row.appendChild(img);
    const info = el('div', 'tc-item-info');
    const nameLine = el('div', 'tc-item-name', name);
    if (item.variant != null && item.variant !== '' && String(item.variant).toLowerCase() !== 'normal') {
      nameLine.appendChild(el('span', 'tc-variant', String(item.variant)));
    }
    info.appendChild(nameLine);
    const meta = el('div', 'tc-item-meta');
    meta.appendChild(el('span', 'tc-conf ' + confidenceClass(item.confidence), percentText(item.confidence)));
    meta.appendChild(el('span', 'tc-val', frostText(item.value) + ' Frost'));
    if (item.demand != null && item.demand !== '') meta.appendChild(el('span', 'tc-demand', String(item.demand)));
    info.appendChild(meta);
    row.appendChild(info);
    col.appendChild(row);
  });
  return col;
}

// ---------------------------------------------------------------------------
// Tabs and page entry.
// ---------------------------------------------------------------------------

// Shows the tab and starts its work; answers once the work has loaded.
function switchTab(tab) {
  if (tab === captureState.currentCapTab) return Promise.resolve();
  captureState.currentCapTab = tab;
  document.querySelectorAll('[data-cap-tab-btn]').forEach((b) => b.classList.toggle('active', b.dataset.capTabBtn === tab));
  $('cap-tab-live').classList.toggle('active', tab === 'live');
  $('cap-tab-test').classList.toggle('active', tab === 'test');
  document.querySelectorAll('#page-capture [data-cap-tab]').forEach((b) => b.classList.toggle('hidden', b.dataset.capTab !== tab));
  if (tab === 'live') return startScreenshotPolling().catch((err) => logWarn('capture', err));
  stopScreenshotPolling();
  return loadTestCaptures().catch((err) => logWarn('test captures', err));
}

// Page entry: the tab that was current (or the one asked for, {tab: "live" | "test"}).
function enterCapture(params) {
  const asked = params && (params.tab === 'live' || params.tab === 'test') ? params.tab : null;
  if (asked && asked !== captureState.currentCapTab) return switchTab(asked);
  return captureState.currentCapTab === 'live' ? startScreenshotPolling() : loadTestCaptures();
}

export function setupTestCaptures() {
  document.querySelectorAll('[data-cap-tab-btn]').forEach((b) => {
    b.addEventListener('click', () => { switchTab(b.dataset.capTabBtn); });
  });
  $('tc-open-folder-btn').addEventListener('click', () => {
    openTestCapturesFolder().catch((err) => logWarn('open test captures folder', err));
  });
  $('tc-refresh-btn').addEventListener('click', () => { loadTestCaptures().catch((err) => logWarn('test captures', err)); });
}

// The page's section.
const markup = `
<div class="page-header">
  <h1>Capture</h1>
  <div class="page-actions">
    <button class="btn btn-ghost btn-sm" id="save-raw-capture-btn" type="button" data-cap-tab="live">Save Raw Capture</button>
    <button class="btn btn-ghost btn-sm" id="open-captures-btn" type="button" data-cap-tab="live">Open Folder</button>
    <button class="btn btn-ghost btn-sm hidden" id="tc-open-folder-btn" type="button" data-cap-tab="test">Open Folder</button>
    <button class="btn btn-ghost btn-sm hidden" id="tc-refresh-btn" type="button" data-cap-tab="test">Refresh</button>
  </div>
</div>
<div class="page-body capture-body">
  <div class="cap-tabs" id="cap-tabs">
    <button class="cap-tab active" type="button" data-cap-tab-btn="live">Live Capture</button>
    <button class="cap-tab" type="button" data-cap-tab-btn="test">Test Captures</button>
  </div>
  <div class="cap-tab-content active" id="cap-tab-live">
    <div class="capture-error hidden" id="capture-error" role="alert"></div>
    <div class="capture-disabled-overlay hidden" id="capture-disabled">
      <svg class="capture-disabled-icon" viewBox="0 0 24 24" width="40" height="40" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M14.5 4h-5L7 7H4a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V9a2 2 0 0 0-2-2h-3z"/><circle cx="12" cy="13" r="3.5"/><line x1="2" y1="2" x2="22" y2="22"/></svg>
      <div class="capture-disabled-title">Capture Disabled</div>
      <div class="capture-disabled-text">Enable <strong>Capture Window</strong> in Settings to view debug screenshots and item crops.</div>
      <div class="capture-disabled-warning">Warning: Enabling this will significantly increase CPU usage.</div>
    </div>
    <div class="capture-content hidden" id="capture-content">
      <div class="capture-section">
        <div class="capture-section-title">Screenshot</div>
        <div class="capture-frame" id="capture-frame">
          <div class="empty-state" id="capture-empty">No capture available</div>
          <img class="capture-img" id="capture-img" alt="Screenshot">
        </div>
        <div class="capture-info" id="capture-info"></div>
      </div>
      <div class="capture-section">
        <div class="capture-section-title">Detected Items</div>
        <div class="crop-folders" id="crop-folders"><div class="empty-state">No item crops yet</div></div>
      </div>
    </div>
  </div>
  <div class="cap-tab-content" id="cap-tab-test">
    <div class="tc-layout">
      <div class="tc-sidebar" id="tc-sidebar">
        <div class="tc-image-list" id="tc-image-list"><div class="empty-state">No test captures found. Place .png or .jpg files in the test_captures folder.</div></div>
      </div>
      <div class="tc-results" id="tc-results"><div class="tc-empty-state">Select an image to analyze</div></div>
    </div>
  </div>
</div>
`;

registerPage('capture', {
  markup,
  setup: setupTestCaptures,
  enter: enterCapture,
  leave: stopScreenshotPolling,
  startScreenshotPolling,
  stopScreenshotPolling,
  loadTestCaptures,
  selectTestCapture,
});
