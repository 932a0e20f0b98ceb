// Formatting, variant and verdict helpers of the overlay. Nothing here touches
// the page at import time, so the test runner can import it directly. Value
// formats, variant rules and image addresses live once in ../shared/.
import { RARITY_CLASSES } from './constants.js';
import { num, formatFrost, formatRp, toRp } from '../shared/values.js';
import {
  splitVariant, getVariantName, getVariantDisplayName, getVariantLabel, getHistoryVariant, variantToMods,
} from '../shared/variants.js';
import { imageAddress, itemImageAddress, badgeImageAddress } from '../shared/images.js';
import { computeVerdict, sumValues, barShares } from '../shared/verdict.js';

export {
  formatFrost, formatRp, toRp, splitVariant, getVariantName, getVariantDisplayName, getVariantLabel,
  getHistoryVariant, variantToMods, computeVerdict, sumValues, barShares,
};

export function rarityClass(rarity) {
  return Object.prototype.hasOwnProperty.call(RARITY_CLASSES, rarity) ? RARITY_CLASSES[rarity] : null;
}

// Image addresses on the origin the bridge reports.
function bridgeImageOrigin() {
  return (globalThis.overlay && globalThis.overlay.imageOrigin) || '';
}

export function imageUrl(path) {
  return imageAddress(bridgeImageOrigin(), path);
}

export function itemImageUrl(name) {
  return itemImageAddress(bridgeImageOrigin(), name);
}

export function badgeImageUrl(key) {
  return badgeImageAddress(bridgeImageOrigin(), key);
}

export function createVariantBadgeImg(label, size = 14, className = '') {
  const img = document.createElement('img');
  img.className = className || 'item-variant-img';
  img.src = badgeImageUrl(label);
  img.alt = String(label);
  img.title = String(label);
  img.width = size;
  img.height = size;
  img.draggable = false;
  img.loading = 'lazy';
  return img;
}

// The percentage shown beside the verdict ("" at or below 0.5 %).
export function verdictDiffText(verdict, percentDiff) {
  const pct = Math.abs(num(percentDiff));
  if (!(pct > 0.5)) return '';
  const v = String(verdict ?? '').toLowerCase();
  const lead = v === 'win' ? '+' : v === 'loss' ? '-' : '~';
  return `${lead}${pct.toFixed(1)}%`;
}

// A class token for a verdict text (never throws on odd engine text).
export function verdictToken(verdict) {
  const t = String(verdict ?? '').toLowerCase().replace(/\s+/g, '-');
  return t || 'fair';
}

// Value-change wash of a row: null, or {cls, intensity} (intensity two decimals).
export function changeWash(changePct) {
  const c = Number(changePct);
  if (!Number.isFinite(c) || c === 0 || Math.abs(c) < 0.5) return null;
  return { cls: c > 0 ? 'change-up' : 'change-down', intensity: Math.min(Math.abs(c) / 30, 1).toFixed(2) };
}

// Fires a promise whose outcome nobody needs, without an unhandled rejection.
export function quiet(p) {
  if (p && typeof p.catch === 'function') p.catch(() => {});
}
