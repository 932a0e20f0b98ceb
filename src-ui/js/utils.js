// Formatting, variant and verdict helpers of the overlay. Nothing here touches
// the page at import time, so the test runner can import it directly. Value
// formats, variant rules and image addresses live once in ../shared/.
import { RARITY_CLASSES } from './constants.js';
import { num, formatFrost, formatRp, toRp } from '../shared/values.js';
import {
  splitVariant, getVariantName, getVariantDisplayName, getVariantLabel, getHistoryVariant, variantToMods,
} from '../shared/variants.js';
import { imageAddress, itemImageAddress, badgeImageAddress } from '../shared/images.js';

export {
  formatFrost, formatRp, toRp, splitVariant, getVariantName, getVariantDisplayName, getVariantLabel,
  getHistoryVariant, variantToMods,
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

// Verdict of two side totals (FD): "FAIR" under 5 %, else by the sign.
export function computeVerdict(yourTotal, theirTotal) {
  const y = num(yourTotal);
  const t = num(theirTotal);
  const diff = t - y;
  let pct;
  if (y > 0) pct = (Math.abs(diff) / y) * 100;
  else if (t > 0) pct = 100;
  else pct = 0;
  const verdict = pct < 5 ? 'FAIR' : diff > 0 ? 'WIN' : 'LOSS';
  return { verdict, percentDiff: diff > 0 ? pct : -pct };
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

export function sumValues(items) {
  let s = 0;
  for (const it of items || []) s += num(it && it.value);
  return s;
}

// Flex factors of the comparison bar, written with four decimals.
export function barShares(yourTotal, theirTotal) {
  const y = num(yourTotal);
  const t = num(theirTotal);
  const total = y + t;
  const ys = total === 0 ? 0.5 : y / total;
  const ts = total === 0 ? 0.5 : t / total;
  return { yours: Math.max(ys, 0.03).toFixed(4), theirs: Math.max(ts, 0.03).toFixed(4) };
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
