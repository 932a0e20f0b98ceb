// Value-history helpers of the dashboard's charts: time parsing, range
// filters, buckets, the shared timeline of a pet's three series, candles, the
// 7-day delta and the chart's number texts. DOM-free.
//
// A history point is {timestamp, value}: the timestamp a number of Unix
// milliseconds or a date text (a text without a zone is UTC); the value in
// Frost Dragon units. Times are compared as numbers, never as texts.
import { num, formatFrost, formatRp } from './values.js';

export const HOUR = 3600000;
export const DAY = 24 * HOUR;
export const WEEK = 7 * DAY;
// Unix time 0 was a Thursday: weekly buckets shifted by four days start on Mondays.
const WEEK_OFFSET = 4 * DAY;

export const COLOR_UP = '#22c55e';
export const COLOR_DOWN = '#ef4444';

// The three series of a pet, in drawing order.
export const PET_SERIES = Object.freeze([
  Object.freeze({ key: 'regular', label: 'Regular', color: '#9ca3af' }),
  Object.freeze({ key: 'neon', label: 'Neon', color: '#8dc53e' }),
  Object.freeze({ key: 'mega', label: 'Mega', color: '#a855f7' }),
]);

// Milliseconds of a timestamp, or NaN when it cannot be read.
export function parseTime(ts) {
  if (typeof ts === 'number') return Number.isFinite(ts) ? ts : NaN;
  if (typeof ts !== 'string') return NaN;
  const s = ts.trim();
  if (s === '') return NaN;
  if (/^-?\d+$/.test(s)) return Number(s);
  let text = s.replace(/^(\d{4}-\d{2}-\d{2})[ T]/, '$1T');
  // A date with a time but no zone is UTC, never local time.
  if (/T\d{2}:\d{2}/.test(text) && !/(Z|[+-]\d{2}:?\d{2})$/i.test(text)) text += 'Z';
  else if (/^\d{4}-\d{2}-\d{2}$/.test(text)) text += 'T00:00:00Z';
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : NaN;
}

// Points with their time parsed once: {t, value}, those without a time left out.
export function withTimes(points) {
  const out = [];
  for (const p of Array.isArray(points) ? points : []) {
    if (!p || typeof p !== 'object') continue;
    const t = parseTime(p.timestamp);
    if (Number.isNaN(t)) continue;
    out.push({ t, value: num(p.value) });
  }
  return out;
}

// The first millisecond a range keeps, or null for every point.
export function rangeCutoff(range, now = Date.now()) {
  if (range === 'all') return null;
  if (range === 'ytd') return new Date(new Date(now).getFullYear(), 0, 1).getTime();
  const hours = Number(range);
  if (range === '' || range == null || !Number.isFinite(hours)) return null;
  return now - hours * HOUR;
}

// The points of a range ("24", "168", "720", "ytd", "all"), as {t, value}.
export function filterPointsByRange(points, range, now = Date.now()) {
  const timed = withTimes(points);
  const cutoff = rangeCutoff(range, now);
  if (cutoff === null) return timed;
  return timed.filter((p) => p.t >= cutoff);
}

// The bucket width of a range over timed points.
export function getBucketSize(range, points) {
  if (range === '24') return HOUR;
  if (range === '168' || range === '720') return DAY;
  if (range === 'ytd' || range === 'all') {
    const pts = Array.isArray(points) ? points : [];
    if (pts.length < 2) return DAY;
    const span = pts[pts.length - 1].t - pts[0].t;
    if (span <= 2 * DAY) return HOUR;
    if (span <= 14 * DAY) return 6 * HOUR;
    if (span <= 60 * DAY) return DAY;
    return WEEK;
  }
  return DAY;
}

export function bucketKey(t, bucketMs) {
  const offset = bucketMs === WEEK ? WEEK_OFFSET : 0;
  return Math.floor((t - offset) / bucketMs) * bucketMs + offset;
}

// Bucket means {t: bucket start, value}, ascending.
export function bucketPoints(points, bucketMs) {
  const sums = new Map();
  for (const p of Array.isArray(points) ? points : []) {
    const key = bucketKey(p.t, bucketMs);
    const b = sums.get(key);
    if (b) {
      b.sum += p.value;
      b.count += 1;
    } else {
      sums.set(key, { sum: p.value, count: 1 });
    }
  }
  return Array.from(sums, ([t, b]) => ({ t, value: b.sum / b.count })).sort((a, b) => a.t - b.t);
}

// The value of a bucketed series at time t: held flat outside it, joined
// linearly inside; null for an empty series.
export function lerpAt(series, t) {
  const s = Array.isArray(series) ? series : [];
  if (s.length === 0) return null;
  if (t <= s[0].t) return s[0].value;
  const last = s[s.length - 1];
  if (t >= last.t) return last.value;
  let lo = 0;
  let hi = s.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (s[mid].t <= t) lo = mid;
    else hi = mid;
  }
  const a = s[lo];
  const b = s[hi];
  if (b.t === a.t) return a.value;
  return a.value + ((t - a.t) / (b.t - a.t)) * (b.value - a.value);
}

// Bucketed series on one timeline (every key of every series, ascending):
// {timeline, values: one array per series}.
export function alignSeries(seriesList) {
  const list = Array.isArray(seriesList) ? seriesList : [];
  const keys = new Set();
  for (const s of list) for (const p of s) keys.add(p.t);
  const timeline = Array.from(keys).sort((a, b) => a - b);
  const values = list.map((s) => {
    const exact = new Map(s.map((p) => [p.t, p.value]));
    return timeline.map((t) => (exact.has(t) ? exact.get(t) : lerpAt(s, t)));
  });
  return { timeline, values };
}

// What the area chart draws for a pet's {regular, neon, mega} in a range:
// {series: [{key, label, color, data: [{x, y}]}], raw: in-range points of the
// first kept series (the candles' source)}. Values in FD.
export function petChartData(multi, range, now = Date.now()) {
  const m = multi && typeof multi === 'object' ? multi : {};
  const kept = [];
  for (const def of PET_SERIES) {
    const pts = filterPointsByRange(m[def.key], range, now);
    if (pts.length > 0) kept.push({ def, pts });
  }
  if (kept.length === 0) return { series: [], raw: [] };
  let most = kept[0];
  for (const k of kept) if (k.pts.length > most.pts.length) most = k;
  const bucket = getBucketSize(range, most.pts);
  const { timeline, values } = alignSeries(kept.map((k) => bucketPoints(k.pts, bucket)));
  const series = timeline.length >= 2
    ? kept.map((k, i) => ({ ...k.def, data: timeline.map((t, j) => ({ x: t, y: values[i][j] })) }))
    : [];
  return { series, raw: kept[0].pts };
}

// The same for one series: {data: [{x, y}], raw}; `data` has fewer than two
// points when there is nothing to draw.
export function singleChartData(points, range, now = Date.now()) {
  const raw = filterPointsByRange(points, range, now);
  const data = bucketPoints(raw, getBucketSize(range, raw)).map((p) => ({ x: p.t, y: p.value }));
  return { data, raw };
}

// Candles {x, y: [open, high, low, close]} of raw timed points, each value
// times `factor`: the close is the bucket mean, the open the previous close
// (the first candle opens at its bucket's first value).
export function candles(raw, range, factor = 1) {
  const pts = Array.isArray(raw) ? raw : [];
  const bucket = getBucketSize(range, pts);
  const groups = new Map();
  for (const p of pts) {
    const key = bucketKey(p.t, bucket);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(p.value * factor);
  }
  const out = [];
  let prevClose = null;
  for (const key of Array.from(groups.keys()).sort((a, b) => a - b)) {
    const vals = groups.get(key);
    const close = vals.reduce((a, b) => a + b, 0) / vals.length;
    const open = prevClose === null ? vals[0] : prevClose;
    const high = Math.max(open, close, ...vals);
    const low = Math.min(open, close, ...vals);
    out.push({ x: key, y: [open, high, low, close] });
    prevClose = close;
  }
  return out;
}

// The change of a series over the last seven days: {latest, pct}, or null for
// an empty series. The baseline is the point nearest to seven days ago (the
// earliest on a tie; the first point when no time can be read).
export function weeklyDeltaFromSeries(series, now = Date.now()) {
  const s = Array.isArray(series) ? series.filter((p) => p && typeof p === 'object') : [];
  if (s.length === 0) return null;
  const latest = num(s[s.length - 1].value);
  const target = now - WEEK;
  let baseline = null;
  let best = Infinity;
  for (const p of s) {
    const t = parseTime(p.timestamp);
    if (Number.isNaN(t)) continue;
    const d = Math.abs(t - target);
    if (d < best) {
      best = d;
      baseline = p;
    }
  }
  const base = num((baseline || s[0]).value);
  const pct = base === 0 ? 0 : ((latest - base) / Math.abs(base)) * 100;
  return { latest, pct };
}

// The 7-day percent text and its class.
export function weeklyPctText(pct) {
  const p = num(pct);
  const cls = p > 0 ? 'up' : p < 0 ? 'down' : 'flat';
  return { text: (p > 0 ? '+' : '') + p.toFixed(1) + '%', cls };
}

// "up" colour when the last y is at least the first (or fewer than two points).
export function trendColor(data) {
  const d = Array.isArray(data) ? data : [];
  if (d.length < 2) return COLOR_UP;
  return d[d.length - 1].y >= d[0].y ? COLOR_UP : COLOR_DOWN;
}

// The axis number text: grouped whole numbers from 100, two decimals from 1, else four.
export function fmtChartValue(v) {
  const n = num(v);
  if (n >= 100) return Math.round(n).toLocaleString();
  if (n >= 1) return n.toFixed(2);
  return n.toFixed(4);
}

// The tooltip text of a drawn value (already in the unit) with the unit's own precision.
export function fmtTooltipValue(v, mode) {
  return mode === 'rp' ? formatRp(v) + ' RP' : formatFrost(v) + ' FD';
}

export function xDateFormatForRange(range) {
  if (range === '24') return 'HH:mm';
  if (range === '168') return 'ddd dd';
  if (range === '720') return 'MMM dd';
  return "MMM 'yy";
}

export function tooltipDateFormatForRange(range) {
  return range === '24' ? 'MMM dd HH:mm' : 'MMM dd, yyyy';
}
