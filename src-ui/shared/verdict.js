// Trade sides, totals and the verdict, shared by the overlay and the dashboard
// calculator. DOM-free. Totals are sums in Frost Dragon units.
import { num } from './values.js';

// The percent difference against your side: 100 when your side is empty and
// theirs is not; "FAIR" under 5 %, else "WIN" when theirs is bigger, "LOSS"
// otherwise. percentDiff carries the sign of their total minus yours.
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

// A side's total: an item whose value is not a number counts 0.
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
