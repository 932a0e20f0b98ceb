// Overview page: the status hero (status.js draws it), the figures, the
// category tiles, the biggest value changes and the recent errors.
//
// Calls on the game items page: openItemDetail(category, name) once its entry
// load has finished, and showCategory(category) for a tile (the page sets its
// category filter, goes back to the first page of the list and reloads it).
import {
  $, bridgeMethod, registerPage, showPage, callPage, currentPage, on, logWarn, itemImg, categoryLabel,
  safeClassToken, formatTime, timeAgo, hiddenOnErrorImg, openCards, countText, FROST_TO_RP,
} from '../frame.js';
import { refreshStatus } from '../status.js';
import { setTitlebarStatus, valuesFailure } from '../banners.js';

const getErrors = bridgeMethod('getErrors');
const getUpdateInfo = bridgeMethod('getUpdateInfo');
const valuesGetItems = bridgeMethod('valuesGetItems');
const valuesGetChanges = bridgeMethod('valuesGetChanges');

// Whether the category tiles are built (they are built once per set of values).
export const catsState = { loaded: false };

let _statsGeneration = 0;
let _changesGeneration = 0;
let _catsGeneration = 0;

function fullItemList(limit) {
  return valuesGetItems('', '', 'name', 'asc', limit, 0);
}

// The figures and the value movers of one refresh read the same whole item
// list: one request serves both (a long list is not sent and kept twice).
// Each reader handles a failure of its own.
function figuresAndMovers() {
  const items = fullItemList(100000);
  items.catch(() => {});
  return [loadOverviewStats(items), loadOverviewChanges(items)];
}

export async function refreshOverview() {
  refreshStatus();
  try {
    renderErrors(await getErrors());
  } catch (err) {
    logWarn('errors card', err);
  }
  const loads = [loadExploreCats(), ...figuresAndMovers()];
  try {
    const info = await getUpdateInfo();
    setTitlebarStatus(info && info.available === true ? 'Update available: ' + (info.version == null ? '' : info.version) : '');
  } catch (err) {
    logWarn('update info', err);
  }
  await Promise.allSettled(loads);
}

// `list` is the whole item list's pending answer when the caller has asked it.
export async function loadOverviewStats(list) {
  const gen = ++_statsGeneration;
  try {
    const items = await (list || fullItemList(100000));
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
export function computeMovers(changes, items) {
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

// `list` as for loadOverviewStats.
export async function loadOverviewChanges(list) {
  const gen = ++_changesGeneration;
  try {
    const changes = await valuesGetChanges(2000, 168);
    if (gen !== _changesGeneration) return;
    if (!Array.isArray(changes) || changes.length === 0) {
      changesListMessage('No value changes detected yet');
      return;
    }
    const items = await (list || fullItemList(100000));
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
      row.tabIndex = 0;
      row.setAttribute('role', 'button');
      row.dataset.name = m.name == null ? '' : String(m.name);
      row.dataset.cat = m.category == null ? '' : String(m.category);
      row.appendChild(hiddenOnErrorImg(itemImg(m.name), 'ov-change-img', { name: m.name, rarity: m.rarity }));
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

export async function loadExploreCats() {
  if (catsState.loaded) return;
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
    const failure = valuesFailure();
    exploreCatsMessage(failure && failure.noValues ? 'Values could not be downloaded yet' : 'No item categories available yet');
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
    btn.title = label + ' \u00b7 ' + countText(count, 'item');
    btn.appendChild(hiddenOnErrorImg(itemImg(sample && sample.name), 'explore-cat-img', { category: group.key }));
    const text = document.createElement('span');
    text.className = 'explore-cat-text';
    const lab = document.createElement('span');
    lab.className = 'explore-cat-label';
    lab.textContent = label;
    const cnt = document.createElement('span');
    cnt.className = 'explore-cat-count';
    cnt.textContent = countText(count, 'item', 'items', count.toLocaleString());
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
  catsState.loaded = true;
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
  openCards($('ov-changes-list'), '.ov-change-row', (row) => {
    const { name, cat } = row.dataset;
    showPage('gameitems').then(() => callPage('gameitems', 'openItemDetail', cat, name));
  });
  $('explore-cats').addEventListener('click', async (e) => {
    const tile = e.target.closest('.explore-cat-btn');
    if (!tile) return;
    const cat = tile.dataset.cat;
    await showPage('gameitems');
    callPage('gameitems', 'showCategory', cat);
  });
}

// New values: the tiles are built again on the next entry, and at once when
// the overview is shown.
// A values download failed before any values came: the empty tiles say why.
on('values-failed', () => {
  if (currentPage() === 'overview' && !catsState.loaded) loadExploreCats();
});

// Pictures arrived: the tiles drawn without them are drawn again.
on('images-ready', () => {
  if (!catsState.loaded) return;
  catsState.loaded = false;
  if (currentPage() === 'overview') loadExploreCats();
});

on('values-ready', () => {
  catsState.loaded = false;
  if (currentPage() === 'overview') {
    loadExploreCats();
    figuresAndMovers();
  }
});

// The page's section.
const markup = `
<div class="ov-scroll" id="ov-scroll">
  <div class="ov-hero" id="ov-hero">
    <div class="ov-hero-glow"></div>
    <div class="ov-hero-left">
      <img class="ov-hero-logo" src="../assets/branding.png" srcset="../assets/branding_128.png 1x" alt="VESKO">
      <h1 class="ov-hero-title">VESKO</h1>
    </div>
    <div class="ov-hero-right">
      <div class="ov-hero-status">
        <span class="ov-status-dot stopped" id="overview-dot"></span>
        <span class="ov-status-label" id="overview-status-label">Stopped</span>
      </div>
      <button class="ov-launch-btn" id="toggle-overlay-btn" type="button"><svg class="ov-launch-icon" viewBox="0 0 24 24" fill="currentColor"><polygon points="6 4 20 12 6 20 6 4"/></svg><span>Start Overlay</span></button>
      <div class="ov-hero-meta" id="overview-meta"></div>
    </div>
  </div>

  <div class="ov-stats" id="ov-stats">
    <div class="ov-stat" id="ov-stat-items"><div class="ov-stat-value" id="ov-stat-items-val">--</div><div class="ov-stat-label">Total Items</div></div>
    <div class="ov-stat" id="ov-stat-changes"><div class="ov-stat-value" id="ov-stat-changes-val">--</div><div class="ov-stat-label">Value Changes (24h)</div></div>
    <div class="ov-stat" id="ov-stat-cats"><div class="ov-stat-value" id="ov-stat-cats-val">--</div><div class="ov-stat-label">Categories</div></div>
  </div>

  <div class="ov-bento" id="ov-bento">
    <div class="ov-bento-card" id="ov-bento-cats">
      <div class="ov-bento-header">
        <span class="ov-bento-title">Game Items</span>
        <button class="ov-bento-link" type="button" data-page="gameitems">View all</button>
      </div>
      <div class="explore-cats" id="explore-cats"></div>
    </div>
    <div class="ov-bento-card" id="ov-bento-changes">
      <div class="ov-bento-header">
        <span class="ov-bento-title">Value Changes</span>
        <button class="ov-bento-link" type="button" data-page="valueupdates">View all</button>
      </div>
      <div class="ov-changes-list" id="ov-changes-list"><div class="ov-changes-empty">No changes detected yet</div></div>
    </div>
    <div class="ov-bento-card ov-bento-errors hidden" id="error-card">
      <div class="ov-bento-header">
        <span class="ov-bento-title ov-title-error">Recent Errors</span>
      </div>
      <div class="error-list" id="error-list"></div>
    </div>
  </div>
</div>
`;

registerPage('overview', {
  markup,
  setup: wireOverview,
  enter: refreshOverview,
});
