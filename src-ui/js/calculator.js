// The overlay calculator: two hand-filled sides priced like a live trade.
import {
  state,
  panelTransition,
  setPanelClass,
  clearRootVerdict,
  showPillIfEnabled,
  cancelPanelTransition,
  cancelPendingExpand,
  SLIDE_IN_MS,
  SLIDE_OUT_MS,
} from './state.js';
import { dom } from './dom.js';
import { FROST_TO_RP } from './constants.js';
import {
  formatFrost,
  formatRp,
  getVariantName,
  getVariantDisplayName,
  getVariantLabel,
  computeVerdict,
  sumValues,
  itemImageUrl,
  badgeImageUrl,
} from './utils.js';
import { hideDetail } from './detail-panel.js';
import { flipMod } from './variant-picker.js';
import { markPlaceholder, showPlaceholder } from '../shared/placeholder.js';

export const SEARCH_DELAY_MS = 180;
export const MAX_RESULTS = 40;
const SVG_NS = 'http://www.w3.org/2000/svg';

export const calc = { active: false, yours: [], theirs: [] };

// What the trade view asks of the calculator on every render (main.js hands it
// to trade.js): whether the calculator owns the panel, and the add slots it
// puts back after the view has redrawn the sides.
export const calcView = Object.freeze({
  active: () => calc.active,
  decorate: () => appendAddSlots(),
});

let updateTrade = () => {};
export function registerCalcUpdater(fn) {
  updateTrade = fn;
}

// Picker state.
let pickerSide = 'yours';
let searchTimer = null;
let chosen = null; // {item, name, category, rarity}
let mods = { mega: false, neon: false, fly: false, ride: false };
// Generations: a search answer for an older query, or a pick answer after the
// picker closed or changed side, is dropped.
let searchGen = 0;
let pickGen = 0;

function setClickThrough(on) {
  const p = window.overlay?.setClickThrough(on);
  if (p && p.catch) p.catch(() => {});
}

function sideOf(items) {
  const copies = items.map((e) => ({ ...e }));
  const totalFrost = sumValues(copies);
  return { items: copies, totalFrost, totalRidePotion: totalFrost * FROST_TO_RP };
}

export function buildTradeData(yours = calc.yours, theirs = calc.theirs) {
  const yourSide = sideOf(yours);
  const theirSide = sideOf(theirs);
  const { verdict, percentDiff } = computeVerdict(yourSide.totalFrost, theirSide.totalFrost);
  return {
    type: 'trade',
    _calc: true,
    yourSide,
    theirSide,
    verdict,
    percentDiff,
    myUsername: 'Your Offer',
    theirUsername: 'Their Offer',
  };
}

// The value of a search result: value, else baseValue, else 0 (0 counts as missing).
export function resultValue(item) {
  const v = Number(item && item.value);
  if (Number.isFinite(v) && v !== 0) return v;
  const b = Number(item && item.baseValue);
  if (Number.isFinite(b) && b !== 0) return b;
  return 0;
}

export function refresh() {
  if (!calc.active) return;
  const msg = buildTradeData();
  state.lastTradeData = msg;
  updateTrade(msg, false);
  appendAddSlots();
}

export function shouldSuppressLiveTrade() {
  return calc.active;
}

function svg(paths, size, stroke) {
  const s = document.createElementNS(SVG_NS, 'svg');
  s.setAttribute('viewBox', '0 0 24 24');
  s.setAttribute('width', String(size));
  s.setAttribute('height', String(size));
  s.setAttribute('fill', 'none');
  s.setAttribute('stroke', 'currentColor');
  s.setAttribute('stroke-width', String(stroke));
  s.setAttribute('stroke-linecap', 'round');
  for (const d of paths) {
    const p = document.createElementNS(SVG_NS, 'path');
    p.setAttribute('d', d);
    s.appendChild(p);
  }
  return s;
}

function decorateSide(list, sideKey) {
  if (!list) return;
  list.querySelector(':scope > .item-empty')?.remove();
  list.querySelectorAll(':scope > .item-row').forEach((row, i) => {
    if (row.classList.contains('calc-item')) return;
    row.classList.add('calc-item');
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'calc-item-remove';
    btn.title = 'Remove';
    btn.appendChild(svg(['M6 6l12 12', 'M18 6L6 18'], 10, 2));
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      removeEntry(sideKey, i);
    });
    row.appendChild(btn);
  });
  let add = list.querySelector(':scope > .calc-add-btn');
  if (!add) {
    add = document.createElement('button');
    add.type = 'button';
    add.className = 'calc-add-btn';
    add.appendChild(svg(['M12 5v14', 'M5 12h14'], 11, 2.2));
    const label = document.createElement('span');
    label.textContent = 'Add Item';
    add.appendChild(label);
    add.addEventListener('click', (e) => {
      e.stopPropagation();
      openPicker(sideKey);
    });
  }
  list.appendChild(add);
}

export function appendAddSlots() {
  decorateSide(dom.yourItems, 'yours');
  decorateSide(dom.theirItems, 'theirs');
}

function addEntry(sideKey, entry) {
  (sideKey === 'theirs' ? calc.theirs : calc.yours).push(entry);
  refresh();
}

function removeEntry(sideKey, index) {
  const list = sideKey === 'theirs' ? calc.theirs : calc.yours;
  if (index >= 0 && index < list.length) list.splice(index, 1);
  hideDetail();
  refresh();
}

export function enterCalcMode() {
  if (calc.active) return;
  calc.active = true;
  cancelPendingExpand();
  calc.yours = [];
  calc.theirs = [];
  state.variantOverrides = [];
  state.lastTradeFingerprint = '';
  state.lastYourNames = [];
  hideDetail();
  document.body.classList.add('calc-mode');
  if (dom.headerPill) dom.headerPill.style.display = 'none';
  const msg = buildTradeData();
  state.lastTradeData = msg;
  if (state.currentState === 'trade') {
    updateTrade(msg, false);
    appendAddSlots();
    return;
  }
  state.currentState = 'expanding';
  updateTrade(msg, false);
  appendAddSlots();
  setPanelClass('trade-panel expanding');
  panelTransition('slideIn', SLIDE_IN_MS, () => {
    setPanelClass('trade-panel visible');
    state.currentState = 'trade';
    if (calc.active) {
      const m = buildTradeData();
      state.lastTradeData = m;
      updateTrade(m, true);
      appendAddSlots();
    }
  });
}

export function exitCalcMode() {
  if (!calc.active) return;
  calc.active = false;
  calc.yours = [];
  calc.theirs = [];
  document.body.classList.remove('calc-mode');
  closePicker();
  hideDetail();
  state.variantOverrides = [];
  state.lastTradeFingerprint = '';
  state.lastYourNames = [];
  clearRootVerdict();
  if (state.currentState === 'trade' || state.currentState === 'expanding') {
    state.currentState = 'collapsing';
    setPanelClass('trade-panel collapsing');
    panelTransition('slideOut', SLIDE_OUT_MS, () => {
      setPanelClass('trade-panel collapsed');
      state.currentState = 'idle';
      showPillIfEnabled();
    });
  } else {
    cancelPanelTransition();
    setPanelClass('trade-panel collapsed');
    state.currentState = 'idle';
    showPillIfEnabled();
  }
  state.lastTradeData = null;
}

export function toggleCalcMode() {
  if (calc.active) exitCalcMode();
  else enterCalcMode();
}

function showMessage(text) {
  const el = dom.calcPickerResults;
  if (!el) return;
  el.replaceChildren();
  const m = document.createElement('div');
  m.className = 'calc-picker-msg';
  m.textContent = text;
  el.appendChild(m);
}

function hideVariantPanel() {
  dom.calcVariantPanel?.classList.add('hidden');
  chosen = null;
}

export function openPicker(sideKey) {
  pickerSide = sideKey === 'theirs' ? 'theirs' : 'yours';
  pickGen++;
  searchGen++;
  clearTimeout(searchTimer);
  searchTimer = null;
  if (dom.calcPickerSide) dom.calcPickerSide.textContent = pickerSide === 'theirs' ? 'Their Offer' : 'Your Offer';
  dom.calcPicker?.classList.remove('hidden');
  hideVariantPanel();
  if (dom.calcPickerInput) dom.calcPickerInput.value = '';
  showMessage('Type to search for items\u2026');
  setTimeout(() => dom.calcPickerInput?.focus(), 30);
  setClickThrough(false);
}

export function closePicker() {
  dom.calcPicker?.classList.add('hidden');
  hideVariantPanel();
  clearTimeout(searchTimer);
  searchTimer = null;
  pickGen++;
  searchGen++;
}

function resultRow(item) {
  const row = document.createElement('div');
  row.className = 'calc-result';
  const img = document.createElement('img');
  img.className = 'calc-result-thumb';
  img.alt = '';
  img.draggable = false;
  markPlaceholder(img, { name: item.name, rarity: item.rarity });
  img.addEventListener('error', () => {
    if (!showPlaceholder(img)) img.style.visibility = 'hidden';
  });
  img.src = itemImageUrl(item.name);
  const name = document.createElement('span');
  name.className = 'calc-result-name';
  name.textContent = String(item.name ?? '');
  const cat = document.createElement('span');
  cat.className = 'calc-result-cat';
  cat.textContent = item.category === 'pets' ? 'PET' : 'ITEM';
  const val = document.createElement('span');
  val.className = 'calc-result-val';
  const v = resultValue(item);
  val.textContent = state.valueMode === 'rp' ? `${formatRp(v * FROST_TO_RP)} RP` : `${formatFrost(v)} FD`;
  row.append(img, name, cat, val);
  row.addEventListener('click', (e) => {
    e.stopPropagation();
    onPickResult(item);
  });
  return row;
}

async function runSearch(query) {
  const gen = ++searchGen;
  if (!query) {
    showMessage('Type to search for items\u2026');
    return;
  }
  let answer;
  try {
    answer = await window.overlay.valuesSearch(query);
  } catch {
    if (gen === searchGen) showMessage('Search failed');
    return;
  }
  if (gen !== searchGen) return;
  const items = Array.isArray(answer) ? answer.filter((i) => i && typeof i === 'object') : [];
  if (items.length === 0) {
    showMessage('No matches');
    return;
  }
  dom.calcPickerResults.replaceChildren(...items.slice(0, MAX_RESULTS).map(resultRow));
}

function scheduleSearch() {
  clearTimeout(searchTimer);
  const text = (dom.calcPickerInput?.value || '').trim();
  searchTimer = setTimeout(() => {
    searchTimer = null;
    runSearch(text);
  }, SEARCH_DELAY_MS);
}

async function onPickResult(item) {
  const c = item.category || 'other';
  const side = pickerSide;
  const gen = ++pickGen;
  if (c === 'pets') {
    let answer = null;
    try {
      answer = await window.overlay.getItem(c, item.name);
    } catch {
      answer = null;
    }
    // The picker closed, re-opened or another result was picked meanwhile.
    if (gen !== pickGen || side !== pickerSide) return;
    if (answer && answer.variants && typeof answer.variants === 'object') {
      chosen = { item: answer, name: item.name, category: c, rarity: item.rarity || '' };
      mods = { mega: false, neon: false, fly: false, ride: false };
      showVariantPanel();
      return;
    }
  }
  addEntry(side, { name: item.name, category: c, value: resultValue(item), variant: 'Regular', rarity: item.rarity || '' });
  closePicker();
}

function drawMods() {
  dom.calcVariantPanel?.querySelectorAll('.calc-var-btn').forEach((b) => b.classList.toggle('active', !!mods[b.dataset.mod]));
}

export function variantPriceText(variants, m, mode) {
  const key = getVariantName(m);
  const v = variants && Object.prototype.hasOwnProperty.call(variants, key) ? variants[key] : null;
  if (!v) return 'N/A';
  const name = getVariantDisplayName(m);
  return mode === 'rp' ? `${formatRp(v.ridePotion)} RP  \u00B7  ${name}` : `${formatFrost(v.frost)} FD  \u00B7  ${name}`;
}

function drawPrice() {
  if (dom.calcVariantPrice && chosen) dom.calcVariantPrice.textContent = variantPriceText(chosen.item.variants, mods, state.valueMode);
}

function showVariantPanel() {
  if (!chosen) return;
  if (dom.calcVariantImg) {
    dom.calcVariantImg.alt = '';
    dom.calcVariantImg.src = itemImageUrl(chosen.name);
  }
  if (dom.calcVariantName) dom.calcVariantName.textContent = String(chosen.name ?? '');
  drawMods();
  drawPrice();
  dom.calcVariantPanel?.classList.remove('hidden');
}

function addChosenVariant() {
  if (!chosen) return;
  const key = getVariantName(mods);
  const variants = chosen.item.variants;
  if (!Object.prototype.hasOwnProperty.call(variants, key) || !variants[key]) return;
  const frost = Number(variants[key].frost);
  addEntry(pickerSide, {
    name: chosen.name,
    category: chosen.category,
    value: Number.isFinite(frost) ? frost : 0,
    variant: getVariantLabel(mods),
    rarity: chosen.rarity || '',
  });
  closePicker();
}

export function initCalculator() {
  dom.calcFab?.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleCalcMode();
  });
  dom.calcFab?.addEventListener('pointerenter', () => setClickThrough(false));
  dom.calcExit?.addEventListener('click', (e) => {
    e.stopPropagation();
    exitCalcMode();
  });
  dom.calcPickerClose?.addEventListener('click', (e) => {
    e.stopPropagation();
    closePicker();
  });
  dom.calcPicker?.addEventListener('pointerenter', () => setClickThrough(false));
  dom.calcPickerInput?.addEventListener('input', scheduleSearch);
  dom.calcPickerInput?.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closePicker();
  });
  dom.calcVariantBack?.addEventListener('click', (e) => {
    e.stopPropagation();
    hideVariantPanel();
  });
  dom.calcVariantPanel?.querySelectorAll('.calc-var-btn img').forEach((img) => {
    img.src = badgeImageUrl(img.closest('.calc-var-btn').dataset.mod);
  });
  dom.calcVariantPanel?.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('.calc-var-btn') : null;
    if (!b || !chosen) return;
    mods = flipMod(mods, b.dataset.mod);
    drawMods();
    drawPrice();
  });
  dom.calcVariantAdd?.addEventListener('click', (e) => {
    e.stopPropagation();
    addChosenVariant();
  });
  document.addEventListener('click', (e) => {
    if (!dom.calcPicker || dom.calcPicker.classList.contains('hidden')) return;
    const t = e.target;
    if (t instanceof Element && (dom.calcPicker.contains(t) || t.closest('#calc-fab') || t.closest('.calc-add-btn'))) return;
    closePicker();
  });
}
