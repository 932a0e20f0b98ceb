// The detail panel's potion toggles and the variant override.
import { state } from './state.js';
import { dom } from './dom.js';
import { formatFrost, formatRp, getVariantName, getVariantDisplayName, getVariantLabel, variantToMods, badgeImageUrl } from './utils.js';

let updateTrade = () => {};

export function registerTradeUpdater(fn) {
  updateTrade = fn;
}

function setClickThrough(on) {
  const p = window.overlay?.setClickThrough(on);
  if (p && p.catch) p.catch(() => {});
}

function buttons() {
  return dom.detail ? Array.from(dom.detail.querySelectorAll('.var-btn')) : [];
}

function redrawButtons() {
  for (const b of buttons()) b.classList.toggle('active', !!state._variantMods[b.dataset.mod]);
}

// Gives each toggle its badge picture (once, at start-up).
export function initVariantButtonImages() {
  for (const b of buttons()) {
    const img = b.querySelector('img');
    if (img) img.src = badgeImageUrl(b.dataset.mod);
  }
}

export function flipMod(mods, mod) {
  const next = { ...mods };
  if (mod === 'neon' && !next.neon) next.mega = false;
  if (mod === 'mega' && !next.mega) next.neon = false;
  next[mod] = !next[mod];
  return next;
}

export function setupVariantButtons() {
  for (const old of buttons()) {
    old.classList.toggle('active', !!state._variantMods[old.dataset.mod]);
    const b = old.cloneNode(true);
    old.replaceWith(b);
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      state._variantMods = flipMod(state._variantMods, b.dataset.mod);
      redrawButtons();
      updateDetailVariantDisplay();
      updateApplyButtonVisibility();
    });
    b.addEventListener('pointerenter', () => setClickThrough(false));
  }
}

export function updateDetailVariantDisplay() {
  const data = state._detailItemData;
  if (!data || !data.variants) return;
  const key = getVariantName(state._variantMods);
  if (dom.detailVariantName) dom.detailVariantName.textContent = getVariantDisplayName(state._variantMods);
  const v = Object.prototype.hasOwnProperty.call(data.variants, key) ? data.variants[key] : null;
  let text = 'N/A';
  if (v) text = state.valueMode === 'rp' ? `${formatRp(v.ridePotion)} RP` : `${formatFrost(v.frost)} FD`;
  if (dom.detailVariantPrice) dom.detailVariantPrice.textContent = text;
}

function findRecordIndex() {
  return state.variantOverrides.findIndex(
    (r) =>
      r.sideKey === state.activeDetailSideKey &&
      r.name === (state.activeDetailItem && state.activeDetailItem.name) &&
      r.lastIndex === state.activeDetailIndex,
  );
}

export function updateApplyButtonVisibility() {
  const btn = dom.detailApply;
  const differs = getVariantName(state._variantMods) !== getVariantName(variantToMods(state._detectedVariant));
  if (differs) {
    btn?.classList.remove('hidden');
    return;
  }
  btn?.classList.add('hidden');
  if (state.activeDetailRow) {
    const i = findRecordIndex();
    if (i >= 0) {
      state.variantOverrides.splice(i, 1);
      if (state.lastTradeData) updateTrade(state.lastTradeData, false);
    }
  }
}

export function initApplyButton() {
  dom.detailApply?.addEventListener('click', (e) => {
    e.stopPropagation();
    const data = state._detailItemData;
    if (!data || !data.variants || !state.activeDetailItem || !state.activeDetailSideKey || state.activeDetailIndex < 0) return;
    const key = getVariantName(state._variantMods);
    if (!Object.prototype.hasOwnProperty.call(data.variants, key)) return;
    const v = data.variants[key] || {};
    const i = findRecordIndex();
    if (i >= 0) state.variantOverrides.splice(i, 1);
    state.variantOverrides.push({
      sideKey: state.activeDetailSideKey,
      name: state.activeDetailItem.name,
      detectedVariant: state._detectedVariant,
      lastIndex: state.activeDetailIndex,
      variant: getVariantLabel(state._variantMods),
      frost: Number(v.frost) || 0,
      ridePotion: Number(v.ridePotion) || 0,
      originalVariant: state._detectedVariant,
    });
    if (state.lastTradeData) updateTrade(state.lastTradeData, false);
    dom.detailApply.classList.add('hidden');
  });
}
