// Game items page: every item of the preferred value source as cards, 50 to
// a page, with search suggestions, a category filter, a sort choice, the value
// unit and "Refresh Values"; a card opens the item's detail (itemdetail.js).
//
// Offered to other pages through callPage('gameitems', ...):
//   openItemDetail(category, name, variant)  category is the value list,
//                                            "pets" or "other" (valueListOf)
//   showCategory(key)                         list filtered to a display category
//   loadGameItemsList()                       reload the grid
import {
  $, bridgeMethod, registerPage, currentPage, on, fmtVal, itemImg, categoryLabel, esc, errText, logWarn, pictureAttrs, openCards,
  getValueMode, setValueMode,
} from '../frame.js';
import {
  openItemDetail, closeItemDetail, detailShown, setupItemDetail, detail,
} from './itemdetail.js';
import { askValuesRefresh, valuesFailure } from '../banners.js';

const valuesGetItems = bridgeMethod('valuesGetItems');
const valuesSearch = bridgeMethod('valuesSearch');
const valuesRefresh = bridgeMethod('valuesRefresh');
const setSetting = bridgeMethod('setSetting');

export const GI_PER_PAGE = 50;
const SUGGEST_DELAY_MS = 200;
const SUGGEST_MAX = 12;

export const gi = {
  page: 0,
  category: '',
  sortBy: 'value',
  searchQuery: '',
  searchTimeout: null,
  listGeneration: 0,
  suggestGeneration: 0,
  optionsGeneration: 0,
  items: [],
};

function keyOf(item) {
  const d = item && item.displayCategory;
  if (typeof d === 'string' && d !== '') return d;
  const c = item && item.category;
  return typeof c === 'string' ? c : '';
}

function valueCatOf(item) {
  const v = item && item.valueCategory;
  if (typeof v === 'string' && v !== '') return v;
  const c = item && item.category;
  return typeof c === 'string' ? c : '';
}

function demandToken(demand) {
  return demand.toLowerCase().replace(/[^a-z0-9_-]+/g, '-');
}

// The markup of one card; every outside text escaped.
export function cardHtml(item, idx) {
  const name = item && item.name != null ? String(item.name) : '';
  const f = fmtVal(item && item.value);
  const demand = item && typeof item.demand === 'string' ? item.demand : '';
  const tag = demand !== ''
    ? '<span class="gi2-demand-tag gi-demand-' + esc(demandToken(demand)) + '">' + esc(demand) + '</span>'
    : '';
  return '<div class="gi2-card" tabindex="0" role="button" aria-label="' + esc(name) + '" data-name="' + esc(name)
    + '" data-value-cat="' + esc(valueCatOf(item)) + '" style="--idx:' + idx + '">'
    + '<div class="gi2-card-media">' + tag
    + '<img src="' + esc(itemImg(name)) + '" alt="' + esc(name) + '" loading="lazy"' + pictureAttrs({ name, rarity: item && item.rarity }) + '></div>'
    + '<div class="gi2-card-body"><div class="gi2-card-name">' + esc(name) + '</div>'
    + '<div class="gi2-card-meta"><span class="gi2-card-cat">' + esc(categoryLabel(keyOf(item))) + '</span>'
    + '<span class="gi2-card-val" style="color:' + f.color + '">' + esc(f.val) + ' <span class="unit">' + f.label + '</span></span>'
    + '</div></div></div>';
}

function emptyState(title, hint) {
  return '<div class="gi2-empty"><div class="gi2-empty-icon"><svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="11" cy="11" r="7"/><line x1="21" y1="21" x2="16.65" y2="16.65"/></svg></div>'
    + '<div class="gi2-empty-title">' + esc(title) + '</div><div class="gi2-empty-hint">' + esc(hint) + '</div></div>';
}

// The items of the current page after the category filter; clamps gi.page
// to the last non-empty page when the list shrank below it.
export function pageSlice(items, category, page) {
  const filtered = category === '' ? items : items.filter((it) => keyOf(it) === category);
  let p = page;
  if (filtered.length > 0 && p * GI_PER_PAGE >= filtered.length) p = Math.floor((filtered.length - 1) / GI_PER_PAGE);
  const start = p * GI_PER_PAGE;
  return { page: p, start, total: filtered.length, items: filtered.slice(start, start + GI_PER_PAGE) };
}

// Draws the grid of the last loaded list with the current filter and page.
export function renderGrid() {
  const grid = $('gi-grid');
  const pag = $('gi-pagination');
  const slice = pageSlice(gi.items, gi.category, gi.page);
  gi.page = slice.page;
  if (slice.items.length === 0) {
    // No values at all because none could be downloaded yet: say so, not "clear filters".
    const failure = gi.items.length === 0 && gi.searchQuery === '' ? valuesFailure() : null;
    grid.innerHTML = failure && failure.noValues
      ? emptyState('Values could not be downloaded yet', 'VESKO keeps trying and shows them as soon as the value service answers.')
      : emptyState('No items found', 'Try clearing filters or adjusting your search query.');
    pag.replaceChildren();
    return;
  }
  let html = '';
  for (let i = 0; i < slice.items.length; i++) html += cardHtml(slice.items[i], i);
  grid.innerHTML = html;
  pag.innerHTML = '<button class="btn btn-ghost btn-sm" id="gi-prev" type="button"' + (gi.page === 0 ? ' disabled' : '') + '>Prev</button>'
    + '<span class="gi-page-label">Page <span class="gi-page-info">' + (gi.page + 1) + '</span></span>'
    + '<button class="btn btn-ghost btn-sm" id="gi-next" type="button"' + (slice.start + GI_PER_PAGE >= slice.total ? ' disabled' : '') + '>Next</button>';
}

// (Re)loads the grid for the current state; the newest load wins.
export async function loadGameItemsList() {
  gi.listGeneration += 1;
  const gen = gi.listGeneration;
  let items;
  try {
    items = await valuesGetItems('', gi.searchQuery, gi.sortBy, 'desc', 10000, 0);
  } catch (err) {
    if (gen !== gi.listGeneration) return;
    gi.items = [];
    $('gi-grid').innerHTML = emptyState('Could not load items', errText(err));
    $('gi-pagination').replaceChildren();
    return;
  }
  if (gen !== gi.listGeneration) return;
  gi.items = Array.isArray(items) ? items.filter((it) => it && typeof it === 'object') : [];
  renderGrid();
}

async function loadCategoryOptions() {
  gi.optionsGeneration += 1;
  const gen = gi.optionsGeneration;
  let items = [];
  try {
    const a = await valuesGetItems('', '', 'name', 'asc', 10000, 0);
    items = Array.isArray(a) ? a : [];
  } catch (err) {
    logWarn('game items categories', err);
  }
  if (gen !== gi.optionsGeneration) return;
  const keys = Array.from(new Set(items.map(keyOf).filter((k) => k !== ''))).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const select = $('gi-category');
  const options = [new Option('All Categories', '')];
  for (const k of keys) options.push(new Option(categoryLabel(k), k));
  select.replaceChildren(...options);
  if (gi.category === '' || !keys.includes(gi.category)) gi.category = '';
  select.value = gi.category;
}

// Page entry: the category choices, the list view and the grid.
export async function loadGameItems() {
  $('gi-value-mode').value = getValueMode();
  if (detailShown()) closeItemDetail();
  const openAtStart = detail.generation;
  await loadCategoryOptions();
  // An item opened meanwhile keeps its detail view.
  if (openAtStart === detail.generation) {
    $('gi-detail-view').style.display = 'none';
    $('gi-list-view').style.display = '';
    $('gi-page-title').textContent = 'Game Items';
  }
  await loadGameItemsList();
}

export function showCategory(key) {
  const select = $('gi-category');
  const k = typeof key === 'string' ? key : '';
  gi.category = Array.from(select.options).some((o) => o.value === k) ? k : '';
  select.value = gi.category;
  gi.page = 0;
  if (detailShown()) closeItemDetail();
  return loadGameItemsList();
}

// ---------------------------------------------------------------------------
// Search suggestions.
// ---------------------------------------------------------------------------

function hideSuggestions() {
  gi.suggestGeneration += 1;
  $('gi-search-results').classList.remove('show');
}

function suggestionHtml(item) {
  const name = item && item.name != null ? String(item.name) : '';
  const f = fmtVal(item && item.value);
  return '<div class="gi-search-result" data-name="' + esc(name) + '" data-value-cat="' + esc(valueCatOf(item)) + '">'
    + '<img src="' + esc(itemImg(name)) + '" alt="" loading="lazy"' + pictureAttrs({ name, rarity: item && item.rarity }) + '>'
    + '<span class="gi-sr-name">' + esc(name) + '</span>'
    + '<span class="gi-sr-cat">' + esc(categoryLabel(keyOf(item))) + '</span>'
    + '<span class="gi-sr-val" style="color:' + f.color + '">' + esc(f.val) + ' ' + f.label + '</span></div>';
}

async function suggest(text) {
  gi.suggestGeneration += 1;
  const gen = gi.suggestGeneration;
  let results;
  const box = $('gi-search-results');
  try {
    results = await valuesSearch(text);
  } catch (err) {
    if (gen !== gi.suggestGeneration) return;
    box.innerHTML = '<div class="gi-search-error">Search failed: ' + esc(errText(err)) + '</div>';
    box.classList.add('show');
    return;
  }
  if (gen !== gi.suggestGeneration) return;
  if (!Array.isArray(results) || results.length === 0) {
    box.classList.remove('show');
    box.replaceChildren();
    return;
  }
  box.innerHTML = results.slice(0, SUGGEST_MAX).filter((r) => r && typeof r === 'object').map(suggestionHtml).join('');
  box.classList.add('show');
}

function onSearchInput() {
  clearTimeout(gi.searchTimeout);
  gi.searchTimeout = null;
  const text = $('gi-search').value.trim();
  if (text.length < 2) {
    hideSuggestions();
    gi.searchQuery = '';
    gi.page = 0;
    loadGameItemsList();
    return;
  }
  gi.searchTimeout = setTimeout(() => {
    gi.searchTimeout = null;
    suggest(text);
  }, SUGGEST_DELAY_MS);
}

function onSearchKey(e) {
  if (e.key === 'Escape' && $('gi-search-results').classList.contains('show')) {
    e.stopPropagation();
    hideSuggestions();
    return;
  }
  if (e.key !== 'Enter') return;
  clearTimeout(gi.searchTimeout);
  gi.searchTimeout = null;
  hideSuggestions();
  gi.searchQuery = $('gi-search').value.trim();
  gi.page = 0;
  loadGameItemsList();
}

// ---------------------------------------------------------------------------
// Set-up.
// ---------------------------------------------------------------------------

async function refreshValues() {
  const btn = $('gi-refresh-btn');
  const note = $('gi-refresh-error');
  btn.disabled = true;
  btn.textContent = 'Refreshing...';
  note.classList.add('hidden');
  await askValuesRefresh(() => valuesRefresh(), (sentence) => {
    note.textContent = 'Refresh failed: ' + sentence;
    note.classList.remove('hidden');
  });
  btn.disabled = false;
  btn.textContent = 'Refresh Values';
  await loadGameItemsList();
}

export function setupGameItems() {
  setupItemDetail();
  $('gi-category').addEventListener('change', (e) => {
    gi.category = e.target.value;
    gi.page = 0;
    loadGameItemsList();
  });
  $('gi-sort').addEventListener('change', (e) => {
    gi.sortBy = e.target.value === 'name' ? 'name' : 'value';
    gi.page = 0;
    loadGameItemsList();
  });
  $('gi-value-mode').addEventListener('change', (e) => {
    const mode = setValueMode(e.target.value === 'frost' ? 'frost' : 'rp');
    setSetting('defaultValueMode', mode).catch((err) => logWarn('saving the value unit', err));
    loadGameItemsList();
  });
  const input = $('gi-search');
  input.addEventListener('input', onSearchInput);
  input.addEventListener('keydown', onSearchKey);
  $('gi-search-results').addEventListener('click', (e) => {
    const row = e.target.closest('.gi-search-result');
    if (!row) return;
    hideSuggestions();
    openItemDetail(row.dataset.valueCat, row.dataset.name);
  });
  document.addEventListener('click', (e) => {
    const t = e.target;
    if (t instanceof Node && (input.contains(t) || $('gi-search-results').contains(t))) return;
    $('gi-search-results').classList.remove('show');
  });
  const grid = $('gi-grid');
  grid.addEventListener('pointermove', (e) => {
    const card = e.target.closest && e.target.closest('.gi2-card');
    if (!card) return;
    const r = card.getBoundingClientRect();
    card.style.setProperty('--mx', (e.clientX - r.left) + 'px');
    card.style.setProperty('--my', (e.clientY - r.top) + 'px');
  });
  openCards(grid, '.gi2-card', (card) => openItemDetail(card.dataset.valueCat, card.dataset.name));
  $('gi-pagination').addEventListener('click', (e) => {
    const btn = e.target.closest('button');
    if (!btn || btn.disabled) return;
    if (btn.id === 'gi-prev' && gi.page > 0) gi.page -= 1;
    else if (btn.id === 'gi-next') gi.page += 1;
    else return;
    loadGameItemsList();
  });
  $('gi-back-btn').addEventListener('click', closeItemDetail);
  $('gi-refresh-btn').addEventListener('click', () => { refreshValues(); });
}

// New values: the note of a failed refresh goes, and the shown item is opened
// again, else the grid reloads.
on('values-ready', () => {
  $('gi-refresh-error').classList.add('hidden');
  if (currentPage() !== 'gameitems') return;
  if (detailShown() && detail.item) openItemDetail(detail.item.category, detail.item.name);
  else if (!detailShown()) loadGameItemsList();
});

// A values download failed while the list is empty: the empty list says why.
on('values-failed', () => {
  if (currentPage() === 'gameitems' && !detailShown() && gi.items.length === 0) renderGrid();
});

// Pictures arrived: cards drawn without them are drawn again.
on('images-ready', () => {
  if (currentPage() === 'gameitems' && !detailShown() && gi.items.length > 0) renderGrid();
});

// The page's section.
const markup = `
<div class="page-header">
  <h1 id="gi-page-title">Game Items</h1>
  <div class="page-actions">
    <select class="select gi-select" id="gi-value-mode" aria-label="Value unit">
      <option value="rp">Ride Potion</option>
      <option value="frost">Frost Dragon</option>
    </select>
    <button class="btn btn-ghost btn-sm" id="gi-refresh-btn" type="button">Refresh Values</button>
  </div>
</div>
<div class="page-body">
  <div class="gi-refresh-error hidden" id="gi-refresh-error" role="alert"></div>
  <div class="gi2-frame" id="gi-list-view">
    <div class="gi2-controls">
      <div class="gi2-search">
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="11" cy="11" r="7"/><line x1="21" y1="21" x2="16.65" y2="16.65"/></svg>
        <input class="gi-search" id="gi-search" type="text" placeholder="Search items..." autocomplete="off" spellcheck="false">
        <div class="gi-search-results" id="gi-search-results"></div>
      </div>
      <select class="gi2-sort" id="gi-category" aria-label="Category">
        <option value="">All categories</option>
        <option value="pets">Pets</option>
        <option value="other">Other</option>
      </select>
      <select class="gi2-sort" id="gi-sort" aria-label="Sort">
        <option value="value" selected>Sort: Value</option>
        <option value="name">Sort: Name</option>
      </select>
    </div>
    <div class="gi2-grid" id="gi-grid"></div>
    <div class="gi-pagination" id="gi-pagination"></div>
  </div>
  <div class="gi-detail-view" id="gi-detail-view" style="display: none">
    <button class="btn btn-ghost btn-sm gi-back-btn" id="gi-back-btn" type="button"><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polyline points="15 18 9 12 15 6"/></svg><span>Back to list</span></button>
    <div class="empty-state gi-detail-missing hidden" id="gi-detail-missing"></div>
    <div class="gi-detail-body" id="gi-detail-body">
      <div class="gi-detail-header" id="gi-detail-header">
        <div class="gi-detail-img-wrap" id="gi-detail-img-wrap"><img class="gi-detail-img" id="gi-detail-img" alt="" data-hide-on-error></div>
        <div class="gi-detail-info" id="gi-detail-info">
          <h2 class="gi-detail-name" id="gi-detail-name"></h2>
          <div class="gi-detail-meta" id="gi-detail-meta"></div>
          <div class="gi-detail-value" id="gi-detail-value" data-label="Current Value"></div>
        </div>
        <div class="gi-weekly-change hidden" id="gi-weekly-change"></div>
      </div>
      <div class="gi-variants-section" id="gi-variants-section" hidden>
        <div class="gi-variant-picker" id="gi-variant-picker">
          <div class="gi-var-group" data-group="potion">
            <span class="gi-var-caption">Potion</span>
            <button class="gi-vbtn" type="button" data-mod="mega" title="Mega"><img alt="" data-hide-on-error data-badge="mega"><span class="gi-vbtn-label">Mega</span></button>
            <button class="gi-vbtn" type="button" data-mod="neon" title="Neon"><img alt="" data-hide-on-error data-badge="neon"><span class="gi-vbtn-label">Neon</span></button>
          </div>
          <div class="gi-var-group" data-group="traits">
            <span class="gi-var-caption">Traits</span>
            <button class="gi-vbtn" type="button" data-mod="fly" title="Fly"><img alt="" data-hide-on-error data-badge="fly"><span class="gi-vbtn-label">Fly</span></button>
            <button class="gi-vbtn" type="button" data-mod="ride" title="Ride"><img alt="" data-hide-on-error data-badge="ride"><span class="gi-vbtn-label">Ride</span></button>
          </div>
        </div>
      </div>
      <div class="gi-history-section" id="gi-history-section">
        <div class="gi-history-head">
          <span class="gi-history-title">Value History</span>
          <div class="gi-chart-type-toggle" id="gi-chart-type-toggle">
            <button class="gi-type-btn active" type="button" data-chart-type="area" title="Area chart"><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><polyline points="3 17 9 11 13 15 21 7"/></svg></button>
            <button class="gi-type-btn" type="button" data-chart-type="candlestick" title="Candlestick chart"><svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><line x1="7" y1="3" x2="7" y2="21"/><rect x="5" y="7" width="4" height="8"/><line x1="17" y1="3" x2="17" y2="21"/><rect x="15" y="10" width="4" height="6"/></svg></button>
          </div>
          <div class="gi-history-range" id="gi-history-range">
            <button class="gi-range-btn" type="button" data-range="24">24h</button>
            <button class="gi-range-btn" type="button" data-range="168">Week</button>
            <button class="gi-range-btn" type="button" data-range="720">Month</button>
            <button class="gi-range-btn" type="button" data-range="ytd">YTD</button>
            <button class="gi-range-btn active" type="button" data-range="all">All</button>
          </div>
        </div>
        <div class="gi-chart" id="gi-history-chart"></div>
        <div class="gi-history-empty" id="gi-history-empty">History builds up with hourly updates</div>
      </div>
      <div class="gi-changes-section" id="gi-changes-section" hidden><span>Recent Changes</span></div>
    </div>
  </div>
</div>
`;

registerPage('gameitems', {
  markup,
  setup: setupGameItems,
  enter: loadGameItems,
  openItemDetail,
  showCategory,
  loadGameItemsList,
});
