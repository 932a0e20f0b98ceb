// Rules of the trade history page that need no DOM: badges of a variant text,
// colours, the percent text, the card time and the summary figures.
import { num } from '../../shared/values.js';
import { variantBadgeKeys } from '../../shared/variants.js';

// Badge keys of a variant text: "mega" or "neon" first, then "fly", "ride".
// Absent, "Regular" or an unrecognised text gives none.
export const thSplitVariant = variantBadgeKeys;

// The variant text a trade message writes for a set of badge keys.
export function buildVariantString(badges) {
  const has = (k) => badges && (badges.has ? badges.has(k) : badges.includes(k));
  const words = [];
  if (has('mega')) words.push('Mega');
  else if (has('neon')) words.push('Neon');
  if (has('fly')) words.push('Fly');
  if (has('ride')) words.push('Ride');
  return words.length ? words.join(' ') : 'Regular';
}

// Badge toggle: neon and mega exclude each other. Answers the new set.
export function toggleBadge(badges, key) {
  const next = new Set(badges);
  if (key === 'neon') next.delete('mega');
  if (key === 'mega') next.delete('neon');
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

// "Neon Fly Frost Dragon": badge words, then the name.
export function filterLabel(name, variant) {
  const words = thSplitVariant(variant).map((k) => k.charAt(0).toUpperCase() + k.slice(1));
  return words.length ? words.join(' ') + ' ' + name : String(name);
}

export function thQualityColor(q) {
  if (q >= 70) return '#22c55e';
  if (q >= 40) return 'var(--accent)';
  if (q >= 20) return '#f0b429';
  return '#ef4444';
}

export function winRateColor(rate) {
  if (rate >= 60) return '#22c55e';
  if (rate >= 40) return 'var(--accent)';
  return '#ef4444';
}

// "win", "loss" or "fair" of a trade's verdict, in any case.
export function verdictKey(verdict) {
  const v = typeof verdict === 'string' ? verdict.toUpperCase() : '';
  if (v === 'WIN') return 'win';
  if (v === 'LOSS') return 'loss';
  return 'fair';
}

// "+12.3%" / "-12.3%" when the imbalance is over 0.5 %, else "".
export function pctText(percentDiff) {
  const d = num(percentDiff);
  const p = Math.abs(d);
  if (!(p > 0.5)) return '';
  return (d > 0 ? '+' : '-') + p.toFixed(1) + '%';
}

// "Mar 5 09:41 PM" in US English; "" without a usable timestamp.
export function formatTradeTime(ts, locale, timeZone) {
  if (typeof ts !== 'number' || !Number.isFinite(ts)) return '';
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '';
  const tz = timeZone ? { timeZone } : {};
  return d.toLocaleDateString(locale, { month: 'short', day: 'numeric', ...tz }) + ' ' +
    d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', ...tz });
}

export function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

export const RING_CIRCUMFERENCE = 2 * Math.PI * 15;

// The summary figures over the loaded trades.
export function summarize(trades) {
  const list = Array.isArray(trades) ? trades : [];
  const n = list.length;
  let wins = 0, losses = 0, net = 0, qSum = 0, qCount = 0;
  for (const t of list) {
    const k = verdictKey(t && t.verdict);
    if (k === 'win') wins++;
    else if (k === 'loss') losses++;
    net += num(t && t.theirSide && t.theirSide.totalFrost) - num(t && t.yourSide && t.yourSide.totalFrost);
    const q = t && t.tradeQuality && t.tradeQuality.quality;
    if (typeof q === 'number' && Number.isFinite(q)) { qSum += q; qCount++; }
  }
  const fairs = n - wins - losses;
  const winRate = n ? Math.round(wins / n * 100) : 0;
  const width = (c) => (n ? c / n * 100 : 0).toFixed(1);
  return {
    n, wins, losses, fairs, winRate,
    winRateColor: winRateColor(winRate),
    ringOffset: RING_CIRCUMFERENCE - (winRate / 100) * RING_CIRCUMFERENCE,
    net,
    netSign: net >= 0 ? '+' : '-',
    netClass: net > 0.5 ? 'positive' : net < -0.5 ? 'negative' : 'neutral',
    widths: { win: width(wins), fair: width(fairs), loss: width(losses) },
    labels: {
      wins: plural(wins, 'Win', 'Wins'),
      fairs: fairs + ' Fair',
      losses: plural(losses, 'Loss', 'Losses'),
    },
    avgQuality: qCount ? Math.round(qSum / qCount) : null,
  };
}
