// Trade history page: the stored "trade_completed" payloads as a summary and
// one card per trade, an item filter (right-click menu or search bar with
// variant badges) and "Clear All".
//
// Calls on the game items page: openItemDetail(category, name, variant) after
// showPage('gameitems') has loaded its list.
import {
  $, bridgeMethod, registerPage, logWarn, fmtVal, itemImg, badgeImg, esc, errText, pictureAttrs,
  displayCategory, on, currentPage, showPage, callPage,
} from '../frame.js';
import { num, valueListOf } from '../../shared/values.js';
import { markPlaceholder } from '../../shared/placeholder.js';
import {
  thSplitVariant, thQualityColor, verdictKey, pctText, formatTradeTime, summarize, plural,
  buildVariantString, toggleBadge, filterLabel, RING_CIRCUMFERENCE,
} from './tradehistory-rules.js';

export { thSplitVariant, thQualityColor };

const getSettings = bridgeMethod('getSettings');
const getTradeHistory = bridgeMethod('getTradeHistory');
const clearTradeHistory = bridgeMethod('clearTradeHistory');
const valuesSearch = bridgeMethod('valuesSearch');

const EMPTY_TEXT = 'No trades recorded yet. Complete a trade with the overlay running to see it here.';
const CLEAR_CONFIRM = 'Delete all trades on this computer and in your account backup?';
const MAX_TRADES = 2000;
const SEARCH_DELAY_MS = 150;
const MAX_RESULTS = 10;

// Filter and search state of the page, for its lifetime.
const state = {
  generation: 0,
  isFiltering: false,
  filter: null,            // {name, variant} applied now
  ctxItem: null,           // {name, variant, category} last right-clicked
  selectedItem: null,      // {name, category} picked in the search bar
  selectedBadges: new Set(),
  searchTimer: null,
  searchGeneration: 0,
};

export function thBadgeImg(key) {
  return badgeImg(key);
}

function emptyList(text) {
  const list = $('th-list');
  list.textContent = '';
  const d = document.createElement('div');
  d.className = 'empty-state';
  d.textContent = text;
  list.appendChild(d);
}

function clearSummary() {
  $('th-count').textContent = '';
  $('th-stats').textContent = '';
  const s = $('th-summary');
  s.textContent = '';
  s.classList.remove('visible');
}

function badgesMarkup(variant, cls) {
  return thSplitVariant(variant).map((k) =>
    '<img class="' + cls + '" src="' + esc(thBadgeImg(k)) + '" alt="' + esc(k) + '" data-hide-on-error>').join('');
}

function itemAttrs(it) {
  const name = it.name == null ? '' : String(it.name);
  const variant = typeof it.variant === 'string' && it.variant !== '' ? it.variant : 'Regular';
  const category = typeof it.category === 'string' ? it.category : '';
  const title = name + (variant !== 'Regular' ? ' (' + variant + ')' : '');
  return ' title="' + esc(title) + '" data-item-name="' + esc(name) + '" data-item-variant="' + esc(variant) +
    '" data-item-category="' + esc(category) + '"';
}

function itemMarkup(it, compressed) {
  const v = fmtVal(num(it.value));
  const img = '<img class="th-item-img" src="' + esc(itemImg(it.name)) + '" alt="" loading="lazy"'
    + pictureAttrs({ name: it.name, rarity: it.rarity }) + '>';
  if (compressed) {
    return '<div class="th-item th-tile"' + itemAttrs(it) + '><span class="th-tile-val" style="color:' + esc(v.color) + '">' +
      esc(v.val) + '</span><span class="th-img-wrap">' + img + '<span class="th-badges">' + badgesMarkup(it.variant, 'th-badge') +
      '</span></span></div>';
  }
  const demand = typeof it.demand === 'string' && it.demand !== ''
    ? '<span class="th-demand" data-demand="' + esc(it.demand) + '">' + esc(it.demand) + '</span>' : '';
  return '<div class="th-item"' + itemAttrs(it) + '><span class="th-img-wrap">' + img + '<span class="th-badges">' +
    badgesMarkup(it.variant, 'th-badge') + '</span></span><span class="th-item-info"><span class="th-item-name">' +
    esc(it.name) + '</span><span class="th-item-meta">' + demand + '</span></span><span class="th-item-val" style="color:' +
    esc(v.color) + '">' + esc(v.val) + ' ' + esc(v.label) + '</span></div>';
}

function sideMarkup(side, name, compressed) {
  const s = side && typeof side === 'object' ? side : {};
  const items = Array.isArray(s.items) ? s.items.filter((it) => it && typeof it === 'object') : [];
  const total = fmtVal(num(s.totalFrost));
  const body = items.length
    ? (compressed ? '<div class="th-grid">' : '<div class="th-items">') + items.map((it) => itemMarkup(it, compressed)).join('') + '</div>'
    : '<div class="th-no-items">No items</div>';
  return '<div class="th-side"><div class="th-side-head"><span class="th-side-name">' + esc(name) +
    '</span><span class="th-side-total" style="color:' + esc(total.color) + '">' + esc(total.val) + ' ' + esc(total.label) +
    '</span></div>' + body + '</div>';
}

function cardMarkup(t, compressed) {
  const v = verdictKey(t.verdict);
  const verdictText = typeof t.verdict === 'string' && t.verdict !== '' ? t.verdict : 'FAIR';
  const q = t.tradeQuality && typeof t.tradeQuality === 'object' ? t.tradeQuality : null;
  let footer = '';
  if (q && typeof q.quality === 'number' && Number.isFinite(q.quality)) {
    const tag = (label) => (typeof label === 'string' && label !== ''
      ? '<span class="th-qtag ' + esc(label.replace(/[^A-Za-z0-9_-]/g, '')) + '">' + esc(label) + '</span>' : '');
    footer = '<div class="th-footer"><span class="th-q-label">Quality</span><span class="th-q-bar"><span class="th-q-fill" style="width:' +
      Math.max(0, Math.min(100, q.quality)) + '%;background:' + thQualityColor(q.quality) + '"></span></span>' +
      tag(q.giving) + tag(q.receiving) + '</div>';
  }
  return '<div class="th-entry th-' + v + '"><div class="th-entry-head"><span class="th-time">' + esc(formatTradeTime(t.timestamp)) +
    '</span><span class="th-verdict th-verdict-' + v + '">' + esc(verdictText) + '</span><span class="th-pct ' + v + '">' +
    esc(pctText(t.percentDiff)) + '</span></div><div class="th-entry-body">' +
    sideMarkup(t.yourSide, t.myUsername || 'You', compressed) + '<div class="th-divider"></div>' +
    sideMarkup(t.theirSide, t.theirUsername || 'Them', compressed) + '</div>' + footer + '</div>';
}

function summaryMarkup(s) {
  const net = fmtVal(Math.abs(s.net));
  const quality = s.avgQuality === null ? ''
    : '<div class="th-avg-q">Avg Quality: <span style="color:' + thQualityColor(s.avgQuality) + ';font-weight:600">' +
      s.avgQuality + '/100</span></div>';
  return '<div class="th-sum-card"><div class="th-sum-title">Win Rate</div><div class="th-ring-row">' +
    '<svg class="th-ring" viewBox="0 0 38 38"><circle class="th-ring-bg" cx="19" cy="19" r="15"/>' +
    '<circle class="th-ring-fill" cx="19" cy="19" r="15" stroke="' + s.winRateColor + '" stroke-dasharray="' + RING_CIRCUMFERENCE +
    '" stroke-dashoffset="' + s.ringOffset + '" transform="rotate(-90 19 19)"/></svg><div><div class="th-rate" style="color:' +
    s.winRateColor + '">' + s.winRate + '%</div><div class="th-sub">' + s.wins + 'W / ' + s.n + ' total</div></div></div></div>' +
    '<div class="th-sum-card"><div class="th-sum-title">Net Profit</div><div class="th-net ' + s.netClass + '">' + s.netSign +
    esc(net.val) + '</div><div class="th-sub">' + esc(net.label) + '</div></div>' +
    '<div class="th-sum-card th-span2"><div class="th-sum-title">Record</div><div class="th-record-bar">' +
    '<span class="th-seg win" style="width:' + s.widths.win + '%"></span><span class="th-seg fair" style="width:' + s.widths.fair +
    '%"></span><span class="th-seg loss" style="width:' + s.widths.loss + '%"></span></div><div class="th-record-labels">' +
    '<span class="win">' + s.labels.wins + '</span><span class="fair">' + s.labels.fairs + '</span><span class="loss">' +
    s.labels.losses + '</span></div>' + quality + '</div>';
}

function statsMarkup(s) {
  const chip = (cls, text) => '<span class="th-chip"><span class="th-dot ' + cls + '"></span>' + text + '</span>';
  return chip('win', s.wins + 'W') + chip('loss', s.losses + 'L') + chip('fair', s.fairs + 'F');
}

// Rebuilds the page from the stored history. A newer load wins; an active
// filter is applied again to the new cards.
export async function loadTradeHistory() {
  const gen = ++state.generation;
  emptyList('Loading...');
  let layout = 'vertical';
  try {
    const settings = await getSettings();
    if (settings && settings.overlayLayout === 'compressed') layout = 'compressed';
  } catch (err) {
    logWarn('trade history settings', err);
  }
  if (gen !== state.generation) return;
  let trades;
  try {
    trades = await getTradeHistory();
  } catch (err) {
    if (gen !== state.generation) return;
    clearSummary();
    emptyList('Could not load the trade history: ' + errText(err));
    return;
  }
  if (gen !== state.generation) return;
  const list = (Array.isArray(trades) ? trades : []).filter((t) => t && typeof t === 'object').slice(0, MAX_TRADES);
  if (!list.length) {
    clearSummary();
    emptyList(EMPTY_TEXT);
    if (state.isFiltering) setBannerCount(0);
    return;
  }
  const s = summarize(list);
  $('th-count').textContent = plural(s.n, 'trade', 'trades');
  $('th-stats').innerHTML = statsMarkup(s);
  const summary = $('th-summary');
  summary.innerHTML = summaryMarkup(s);
  summary.classList.add('visible');
  const compressed = layout === 'compressed';
  $('th-list').innerHTML = list.map((t) => cardMarkup(t, compressed)).join('');
  if (state.isFiltering && state.filter) applyItemFilter(state.filter.name, state.filter.variant);
}

// ---------------------------------------------------------------------------
// Filter.
// ---------------------------------------------------------------------------

let banner = null;

function makeBanner() {
  banner = document.createElement('div');
  banner.className = 'th-filter-banner';
  banner.innerHTML = '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2"><circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/></svg>' +
    '<span class="th-filter-text">Showing trades with <b id="th-filter-name"></b></span>' +
    '<span class="th-filter-count" id="th-filter-count"></span>' +
    '<button class="btn btn-ghost btn-sm" id="th-filter-clear" type="button">Clear filter</button>';
  banner.querySelector('#th-filter-clear').addEventListener('click', () => clearItemFilter());
}

function setBannerCount(count) {
  const chip = banner && banner.querySelector('#th-filter-count');
  if (chip) chip.textContent = plural(count, 'trade', 'trades');
}

export function applyItemFilter(name, variant) {
  let count = 0;
  for (const card of document.querySelectorAll('#th-list .th-entry')) {
    let hit = false;
    for (const item of card.querySelectorAll('.th-item')) {
      const match = item.getAttribute('data-item-name') === name &&
        (item.getAttribute('data-item-variant') || 'Regular') === variant;
      item.classList.toggle('th-item-highlight', match);
      if (match) hit = true;
    }
    card.classList.toggle('th-entry-hidden', !hit);
    card.classList.toggle('th-entry-match', hit);
    if (hit) count++;
  }
  if (!banner.isConnected) $('th-list').before(banner);
  banner.querySelector('#th-filter-name').textContent = filterLabel(name, variant);
  setBannerCount(count);
  banner.classList.add('visible');
  state.isFiltering = true;
  state.filter = { name, variant };
}

function resetSearchBar() {
  $('th-search-input').value = '';
  state.selectedItem = null;
  state.selectedBadges = new Set();
  updateBadgeStates();
  $('th-search-badges').classList.add('hidden');
  $('th-search-go').disabled = true;
  hideDropdown();
}

export function clearItemFilter() {
  for (const card of document.querySelectorAll('#th-list .th-entry')) card.classList.remove('th-entry-hidden', 'th-entry-match');
  for (const item of document.querySelectorAll('#th-list .th-item-highlight')) item.classList.remove('th-item-highlight');
  if (banner) banner.classList.remove('visible');
  state.isFiltering = false;
  state.filter = null;
  resetSearchBar();
}

// ---------------------------------------------------------------------------
// Search bar.
// ---------------------------------------------------------------------------

function hideDropdown() {
  $('th-search-dropdown').classList.remove('visible');
}

export function updateBadgeStates() {
  for (const b of document.querySelectorAll('#th-search-badges .th-sbadge')) {
    b.classList.toggle('active', state.selectedBadges.has(b.dataset.badge));
  }
}

export function syncSearchToItem(name, variant, category) {
  const cat = category || 'other';
  state.selectedItem = { name, category: cat };
  $('th-search-input').value = name;
  $('th-search-go').disabled = false;
  if (cat === 'pets') {
    state.selectedBadges = new Set(thSplitVariant(variant));
    $('th-search-badges').classList.remove('hidden');
  } else {
    state.selectedBadges = new Set();
    $('th-search-badges').classList.add('hidden');
  }
  updateBadgeStates();
  hideDropdown();
}

export function executeSearch() {
  const sel = state.selectedItem;
  if (!sel) return;
  applyItemFilter(sel.name, sel.category === 'pets' ? buildVariantString(state.selectedBadges) : 'Regular');
}

function pickResult(name, category) {
  state.selectedItem = { name, category };
  $('th-search-input').value = name;
  hideDropdown();
  $('th-search-go').disabled = false;
  state.selectedBadges = new Set();
  updateBadgeStates();
  $('th-search-badges').classList.toggle('hidden', category !== 'pets');
  applyItemFilter(name, buildVariantString(state.selectedBadges));
}

function showResults(results) {
  const dd = $('th-search-dropdown');
  dd.textContent = '';
  const rows = Array.isArray(results) ? results.filter((r) => r && typeof r === 'object' && r.name != null).slice(0, MAX_RESULTS) : [];
  if (!rows.length) { hideDropdown(); return; }
  for (const r of rows) {
    const row = document.createElement('div');
    row.className = 'th-search-row';
    const cat = r.valueCategory || r.category || 'other';
    row.dataset.name = String(r.name);
    row.dataset.category = String(cat);
    const img = document.createElement('img');
    img.className = 'th-search-img';
    img.alt = '';
    img.setAttribute('data-hide-on-error', '');
    markPlaceholder(img, { name: r.name, rarity: r.rarity });
    img.src = itemImg(r.name);
    const nm = document.createElement('span');
    nm.className = 'th-search-name';
    nm.textContent = String(r.name);
    const c = document.createElement('span');
    c.className = 'th-search-cat';
    c.textContent = r.category === 'pets' ? 'Pet' : displayCategory(r);
    const v = fmtVal(num(r.value));
    const val = document.createElement('span');
    val.className = 'th-search-val';
    val.style.color = v.color;
    val.textContent = v.val + ' ' + v.label;
    row.append(img, nm, c, val);
    row.addEventListener('click', () => pickResult(row.dataset.name, row.dataset.category));
    dd.appendChild(row);
  }
  dd.classList.add('visible');
}

function onSearchInput() {
  const q = $('th-search-input').value.trim();
  if (q === '' && state.isFiltering) { clearItemFilter(); return; }
  state.selectedItem = null;
  state.selectedBadges = new Set();
  updateBadgeStates();
  $('th-search-badges').classList.add('hidden');
  $('th-search-go').disabled = true;
  clearTimeout(state.searchTimer);
  state.searchTimer = null;
  const gen = ++state.searchGeneration;
  if (q.length < 2) { hideDropdown(); return; }
  state.searchTimer = setTimeout(() => {
    state.searchTimer = null;
    valuesSearch(q).then((res) => {
      if (gen === state.searchGeneration) showResults(res);
    }, (err) => {
      if (gen === state.searchGeneration) hideDropdown();
      logWarn('item search', err);
    });
  }, SEARCH_DELAY_MS);
}

// ---------------------------------------------------------------------------
// Context menu.
// ---------------------------------------------------------------------------

let menu = null;

function hideMenu() {
  if (menu) menu.classList.remove('visible');
}

function makeMenu() {
  menu = document.createElement('div');
  menu.className = 'th-ctx-menu';
  menu.innerHTML =
    '<div class="th-ctx-item" id="th-ctx-find"><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2"><circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/></svg><span>Find in other trades</span></div>' +
    '<div class="th-ctx-item" id="th-ctx-history"><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2"><path d="M3 12h4l3-8 4 16 3-8h4"/></svg><span>Show value history</span></div>' +
    '<div class="th-ctx-item hidden" id="th-ctx-stop"><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2"><path d="M6 6l12 12M18 6L6 18"/></svg><span>Stop filtering</span></div>';
  document.body.appendChild(menu);
  menu.querySelector('#th-ctx-find').addEventListener('click', () => {
    hideMenu();
    const it = state.ctxItem;
    if (!it) return;
    syncSearchToItem(it.name, it.variant, it.category);
    applyItemFilter(it.name, it.variant);
  });
  menu.querySelector('#th-ctx-history').addEventListener('click', () => {
    hideMenu();
    const it = state.ctxItem;
    if (!it) return;
    // The value lists are "pets" and "other"; a trade item may carry a display category.
    showPage('gameitems').then(() => callPage('gameitems', 'openItemDetail', valueListOf(it.category), it.name, it.variant));
  });
  menu.querySelector('#th-ctx-stop').addEventListener('click', () => {
    hideMenu();
    clearItemFilter();
  });
}

function onContextMenu(e) {
  const t = e.target instanceof Element ? e.target : null;
  const item = t && t.closest('.th-item[data-item-name]');
  if (!item || !item.closest('#page-tradehistory')) return;
  e.preventDefault();
  // Made on first use: until then no hidden menu sits in the page.
  if (!menu) makeMenu();
  state.ctxItem = {
    name: item.getAttribute('data-item-name'),
    variant: item.getAttribute('data-item-variant') || 'Regular',
    category: item.getAttribute('data-item-category') || 'other',
  };
  menu.querySelector('#th-ctx-stop').classList.toggle('hidden', !state.isFiltering);
  menu.style.left = e.clientX + 'px';
  menu.style.top = e.clientY + 'px';
  menu.classList.add('visible');
  requestAnimationFrame(() => {
    const r = menu.getBoundingClientRect();
    if (r.right > window.innerWidth) menu.style.left = (window.innerWidth - r.width - 8) + 'px';
    if (r.bottom > window.innerHeight) menu.style.top = (window.innerHeight - r.height - 8) + 'px';
  });
}

async function onClearAll() {
  if (!window.confirm(CLEAR_CONFIRM)) return;
  const btn = $('th-clear-btn');
  btn.disabled = true;
  try {
    await clearTradeHistory();
  } catch (err) {
    logWarn('clearing the trade history', err);
    $('th-count').textContent = 'Could not clear: ' + errText(err);
    btn.disabled = false;
    return;
  }
  btn.disabled = false;
  await loadTradeHistory();
}

function setup() {
  makeBanner();
  for (const b of document.querySelectorAll('#th-search-badges .th-sbadge')) {
    const img = b.querySelector('img');
    if (img) img.src = thBadgeImg(b.dataset.badge);
    b.addEventListener('click', () => {
      state.selectedBadges = toggleBadge(state.selectedBadges, b.dataset.badge);
      updateBadgeStates();
      if (state.selectedItem) applyItemFilter(state.selectedItem.name, buildVariantString(state.selectedBadges));
    });
  }
  const input = $('th-search-input');
  input.addEventListener('input', onSearchInput);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && state.selectedItem) {
      e.preventDefault();
      executeSearch();
    }
  });
  $('th-search-go').addEventListener('click', () => executeSearch());
  $('th-clear-btn').addEventListener('click', () => { onClearAll().catch((err) => logWarn('Clear All', err)); });
  document.addEventListener('contextmenu', onContextMenu);
  document.addEventListener('click', (e) => {
    hideMenu();
    const wrap = $('th-search-wrap');
    if (wrap && !(e.target instanceof Node && wrap.contains(e.target))) hideDropdown();
  });
  document.addEventListener('scroll', hideMenu, true);
  // Escape closes what is open first: the menu, then the suggestions; with
  // neither open it ends an item filter.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || currentPage() !== 'tradehistory') return;
    if (menu && menu.classList.contains('visible')) hideMenu();
    else if ($('th-search-dropdown').classList.contains('visible')) hideDropdown();
    else if (state.isFiltering) clearItemFilter();
  });
  on('trades-synced', () => {
    if (currentPage() === 'tradehistory') return loadTradeHistory();
    return undefined;
  });
}

export const tradeHistoryState = state;

// The page's section.
const markup = `
<div class="page-header">
  <h1>Trade History</h1>
  <div class="page-actions">
    <div class="th-stats" id="th-stats"></div>
    <span class="th-count" id="th-count"></span>
    <button class="btn btn-ghost btn-sm" id="th-clear-btn" type="button">Clear All</button>
  </div>
</div>
<div class="page-body">
  <div class="th-summary" id="th-summary"></div>
  <div class="th-search-wrap" id="th-search-wrap">
    <div class="th-search-bar">
      <svg class="th-search-icon" viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2"><circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/></svg>
      <input id="th-search-input" type="text" placeholder="Search for an item in your trades..." autocomplete="off" spellcheck="false">
      <div class="th-search-badges hidden" id="th-search-badges">
        <button class="th-sbadge" type="button" data-badge="mega" title="Mega"><img alt="mega" data-hide-on-error></button>
        <button class="th-sbadge" type="button" data-badge="neon" title="Neon"><img alt="neon" data-hide-on-error></button>
        <button class="th-sbadge" type="button" data-badge="fly" title="Fly"><img alt="fly" data-hide-on-error></button>
        <button class="th-sbadge" type="button" data-badge="ride" title="Ride"><img alt="ride" data-hide-on-error></button>
      </div>
      <button class="th-search-go" id="th-search-go" type="button" title="Search" disabled><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2.5"><path d="M5 12h14M13 6l6 6-6 6"/></svg></button>
    </div>
    <div class="th-search-dropdown" id="th-search-dropdown"></div>
  </div>
  <div class="th-list" id="th-list"><div class="empty-state">No trades recorded yet. Complete a trade with the overlay running to see it here.</div></div>
</div>
`;

registerPage('tradehistory', {
  markup,
  setup,
  enter: () => loadTradeHistory(),
  leave: hideMenu,
  loadTradeHistory,
  thSplitVariant,
});
