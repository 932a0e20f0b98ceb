// The item detail panel: opening, placing and closing.
import { state } from './state.js';
import { dom } from './dom.js';
import { FROST_TO_RP } from './constants.js';
import {
  formatFrost,
  formatRp,
  splitVariant,
  createVariantBadgeImg,
  rarityClass,
  itemImageUrl,
  getHistoryVariant,
  variantToMods,
} from './utils.js';
import { setupVariantButtons, updateDetailVariantDisplay, updateApplyButtonVisibility } from './variant-picker.js';
import { renderMiniChart, destroyChart } from './chart.js';
import { markPlaceholder, showPlaceholder } from '../shared/placeholder.js';

export const PANEL_WIDTH = 270;
export const PANEL_GAP = 8;

// Bumped by every opening and closing; an answer for an older one is dropped.
let generation = 0;

function setClickThrough(on) {
  const p = window.overlay?.setClickThrough(on);
  if (p && p.catch) p.catch(() => {});
}

function cardOf(row) {
  return (row && row.closest && row.closest('.card')) || document.querySelector('.card');
}

// Top and arrow height of the panel beside a row (pure: numbers in, numbers out).
export function placeVertically(rowTop, rowHeight, panelH, windowH) {
  const rowCenterY = rowTop + rowHeight / 2;
  let top = rowCenterY - Math.min(panelH * 0.3, 40);
  top = Math.min(top, windowH - panelH - 10);
  top = Math.max(top, 10);
  const arrowY = Math.max(12, Math.min(rowCenterY - top, panelH - 12));
  return { top, arrowY };
}

export function panelLeft(cardLeft) {
  return Math.max(4, cardLeft - PANEL_WIDTH - PANEL_GAP);
}

function place(row, rowRect, cardRect) {
  const panel = dom.detail;
  const { top, arrowY } = placeVertically(rowRect.top, rowRect.height, panel.offsetHeight, window.innerHeight);
  panel.style.left = `${panelLeft(cardRect.left)}px`;
  panel.style.top = `${top}px`;
  panel.style.setProperty('--arrow-y', `${arrowY}px`);
}

export function positionDetailPanel(row) {
  const panel = dom.detail;
  if (!panel || !row) return;
  const rowRect = row.getBoundingClientRect();
  const card = cardOf(row);
  const cardRect = card ? card.getBoundingClientRect() : { left: window.innerWidth };
  panel.classList.add('side-left');
  panel.classList.remove('side-right');
  panel.style.left = `${panelLeft(cardRect.left)}px`;
  panel.style.top = '-9999px';
  panel.style.opacity = '0';
  panel.classList.remove('hidden');
  const gen = generation;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (gen !== generation) return;
      place(row, rowRect, cardRect);
      panel.classList.add('hidden');
      panel.style.opacity = '';
      void panel.offsetHeight; // start the entrance from the hidden state
      panel.classList.remove('hidden');
    }),
  );
}

export function repositionDetailPanel(row) {
  const panel = dom.detail;
  if (!panel || !row || !row.isConnected) return;
  const card = cardOf(row);
  place(row, row.getBoundingClientRect(), card ? card.getBoundingClientRect() : { left: window.innerWidth });
}

export function hideDetail() {
  generation++;
  dom.detail?.classList.add('hidden');
  state.activeDetailRow?.classList.remove('detail-active');
  state.activeDetailRow = null;
  state.activeDetailItem = null;
  state.activeDetailSideKey = null;
  state.activeDetailIndex = -1;
  state._detailItemData = null;
  setClickThrough(true);
}

function fillHeader(item) {
  const rc = rarityClass(item.rarity);
  if (dom.detailImg) {
    dom.detailImg.className = rc ? `detail-img ${rc}` : 'detail-img';
    dom.detailImg.alt = '';
    markPlaceholder(dom.detailImg, { name: item.name, rarity: item.rarity });
    dom.detailImg.src = itemImageUrl(item.name);
  }
  if (dom.detailName) dom.detailName.textContent = String(item.name ?? '');
  if (dom.detailBadges) {
    dom.detailBadges.replaceChildren();
    if (item.variant && item.variant !== 'Regular') {
      for (const w of splitVariant(item.variant)) dom.detailBadges.appendChild(createVariantBadgeImg(w, 16, 'detail-variant-img'));
    }
  }
  const value = Number(item.value);
  if (dom.detailValue) {
    if (value > 0) {
      const rp = formatRp(value * FROST_TO_RP);
      const fd = formatFrost(value);
      dom.detailValue.textContent =
        state.valueMode === 'rp' ? `${rp} RP  \u00B7  ${fd} FD` : `${fd} FD  \u00B7  ${rp} RP`;
    } else {
      dom.detailValue.textContent = 'No value data';
    }
  }
  const change = Number(item.changePct);
  if (dom.detailChange) {
    if (Number.isFinite(change) && change !== 0 && Math.abs(change) >= 0.5) {
      dom.detailChange.textContent = `${change > 0 ? '+' : ''}${change.toFixed(1)}% 7d`;
      dom.detailChange.className = `detail-change ${change > 0 ? 'up' : 'down'}`;
    } else {
      dom.detailChange.textContent = '';
      dom.detailChange.className = 'detail-change hidden';
    }
  }
  if (dom.detailDemand) dom.detailDemand.textContent = item.demand ? `Demand: ${item.demand}` : '';
  if (dom.detailRarity) {
    dom.detailRarity.textContent = item.rarity ? String(item.rarity) : '';
    dom.detailRarity.className = rc ? `detail-rarity ${rc}` : 'detail-rarity';
  }
}

export async function showItemDetail(item, row, sideKey, index) {
  if (sideKey === state.activeDetailSideKey && index === state.activeDetailIndex) {
    hideDetail();
    return;
  }
  const gen = ++generation;
  state.activeDetailRow?.classList.remove('detail-active');
  state.activeDetailRow = row;
  state.activeDetailItem = item;
  state.activeDetailSideKey = sideKey;
  state.activeDetailIndex = index;
  row.classList.add('detail-active');

  fillHeader(item);
  positionDetailPanel(row);

  const cat = item.category || 'pets';
  state._detailItemData = null;
  dom.detailVariantSection?.classList.add('hidden');
  destroyChart();
  dom.detailChart?.replaceChildren();
  dom.detailNoData?.classList.add('hidden');
  const api = window.overlay;

  if (cat === 'pets') {
    try {
      const answer = await api.getItem(cat, item.name);
      if (gen !== generation) return;
      if (answer && answer.variants && typeof answer.variants === 'object') {
        state._detailItemData = answer;
        state._detectedVariant = item._overridden ? item._originalVariant || 'Regular' : item.variant || 'Regular';
        state._variantMods = variantToMods(item.variant || 'Regular');
        if (dom.detailDetectedLabel) dom.detailDetectedLabel.textContent = `Detected: ${state._detectedVariant}`;
        setupVariantButtons();
        updateDetailVariantDisplay();
        updateApplyButtonVisibility();
        dom.detailVariantSection?.classList.remove('hidden');
        requestAnimationFrame(() => {
          if (gen === generation && state.activeDetailRow) repositionDetailPanel(state.activeDetailRow);
        });
      }
    } catch {
      if (gen !== generation) return;
    }
  }

  let points = null;
  try {
    points = await api.getItemHistory(item.name, cat, getHistoryVariant(item.variant));
  } catch {
    points = null;
  }
  if (gen !== generation) return;
  if (Array.isArray(points) && points.length >= 2) {
    if (!(await renderMiniChart(dom.detailChart, points)) && gen === generation) dom.detailNoData?.classList.remove('hidden');
  } else {
    dom.detailNoData?.classList.remove('hidden');
  }
  requestAnimationFrame(() => {
    if (gen === generation && state.activeDetailRow) repositionDetailPanel(state.activeDetailRow);
  });
}

export function initDetailPanelEvents() {
  dom.detailImg?.addEventListener('error', () => showPlaceholder(dom.detailImg));
  document.addEventListener('click', (e) => {
    if (!dom.detail || dom.detail.classList.contains('hidden')) return;
    const t = e.target;
    if (t instanceof Element && (dom.detail.contains(t) || t.closest('.item-row'))) return;
    hideDetail();
  });
  dom.detail?.addEventListener('pointerenter', () => setClickThrough(false));
  dom.detail?.addEventListener('pointerleave', () => setClickThrough(true));
}
