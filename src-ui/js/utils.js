// Formatting, variant and verdict helpers of the overlay. Nothing here touches
// the page at import time, so the test runner can import it directly.
import { FROST_TO_RP, RARITY_CLASSES } from './constants.js';

function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function formatFrost(v) {
  const n = num(v);
  if (n >= 1) return n.toFixed(2);
  if (n >= 0.01) return n.toFixed(3);
  return n.toFixed(4);
}

export function formatRp(v) {
  const n = num(v);
  if (n >= 100) return Math.round(n).toLocaleString(undefined, { maximumFractionDigits: 0 });
  if (n >= 1) return n.toFixed(1);
  return n.toFixed(2);
}

// The variant text lower-cased with all white space removed.
function squash(variant) {
  return typeof variant === 'string' ? variant.toLowerCase().replace(/\s+/g, '') : '';
}

export function splitVariant(variant) {
  if (variant == null || variant === '' || variant === 'Regular') return [];
  const v = squash(variant);
  const words = [];
  if (v.includes('mega')) words.push('Mega');
  else if (v.includes('neon')) words.push('Neon');
  if (v.includes('fly')) words.push('Fly');
  if (v.includes('ride')) words.push('Ride');
  if (words.length === 0) words.push(String(variant));
  return words;
}

export function getVariantName(mods) {
  const m = mods || {};
  const tail = m.fly && m.ride ? 'FlyRide' : m.fly ? 'Fly' : m.ride ? 'Ride' : '';
  if (m.mega) return tail ? `Mega${tail}` : 'NpMega';
  if (m.neon) return tail ? `Neon${tail}` : 'NpNeon';
  return tail || 'NpRegular';
}

function variantWords(mods) {
  const m = mods || {};
  const words = [];
  if (m.mega) words.push('Mega');
  else if (m.neon) words.push('Neon');
  if (m.fly) words.push('Fly');
  if (m.ride) words.push('Ride');
  return words;
}

export function getVariantDisplayName(mods) {
  const words = variantWords(mods);
  return words.length ? words.join(' ') : 'No Potion';
}

// The label stored for a chosen variant: the words run together, or "Regular".
export function getVariantLabel(mods) {
  const words = variantWords(mods);
  return words.length ? words.join('') : 'Regular';
}

export function getHistoryVariant(variant) {
  const v = squash(variant);
  if (v.includes('mega')) return 'Mega';
  if (v.includes('neon')) return 'Neon';
  return 'Normal';
}

export function variantToMods(variant) {
  const v = squash(variant);
  const mega = v.includes('mega');
  return { fly: v.includes('fly'), ride: v.includes('ride'), neon: v.includes('neon') && !mega, mega };
}

export function rarityClass(rarity) {
  return Object.prototype.hasOwnProperty.call(RARITY_CLASSES, rarity) ? RARITY_CLASSES[rarity] : null;
}

// The one place image addresses are built: the origin comes from the bridge.
export function imageUrl(path) {
  const origin = (globalThis.overlay && globalThis.overlay.imageOrigin) || '';
  return origin.replace(/\/+$/, '') + path;
}

export function itemImageUrl(name) {
  return imageUrl('/item/' + encodeURIComponent(String(name ?? '')));
}

export function badgeImageUrl(key) {
  return imageUrl('/badge/' + encodeURIComponent(String(key ?? '').toLowerCase()));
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

export function toRp(frost) {
  return num(frost) * FROST_TO_RP;
}

// Fires a promise whose outcome nobody needs, without an unhandled rejection.
export function quiet(p) {
  if (p && typeof p.catch === 'function') p.catch(() => {});
}
