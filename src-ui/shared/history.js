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

// ---------------------------------------------------------------------------
// Axes. The chart draws the ticks worked out here instead of its own: its
// automatic date ticks repeat a month's name once per day tick and crowd a
// day label against the month label at a boundary, and its value ticks print
// four decimals whatever the spacing, so a cheap item read 0.0000 all the way
// up. Times are UTC, as the buckets are.
// ---------------------------------------------------------------------------

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const pad2 = (n) => String(n).padStart(2, '0');

// A UTC date text in one of the chart's formats: "HH:mm", "ddd dd", "MMM dd",
// "MMM 'yy", "yyyy", "MMM dd HH:mm", "MMM dd, yyyy".
export function fmtAxisDate(t, format) {
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return '';
  const hm = pad2(d.getUTCHours()) + ':' + pad2(d.getUTCMinutes());
  const md = MONTHS[d.getUTCMonth()] + ' ' + pad2(d.getUTCDate());
  switch (format) {
    case 'HH:mm': return hm;
    case 'ddd dd': return WEEKDAYS[d.getUTCDay()] + ' ' + pad2(d.getUTCDate());
    case 'MMM dd': return md;
    case "MMM 'yy": return MONTHS[d.getUTCMonth()] + " '" + pad2(d.getUTCFullYear() % 100);
    case 'yyyy': return String(d.getUTCFullYear());
    case 'MMM dd HH:mm': return md + ' ' + hm;
    default: return md + ', ' + d.getUTCFullYear();
  }
}

// Candidate tick spacings, finest first. `on(t)` says whether a grid time
// (a whole hour or day) carries a tick; `label(t, range)` writes it.
const hourStep = (every) => ({
  grid: HOUR,
  span: every * HOUR,
  on: (t) => Math.round(t / HOUR) % every === 0,
  // Midnight names the day, so a day's hours never read as another day's.
  label: (t) => (t % DAY === 0 ? fmtAxisDate(t, 'MMM dd') : fmtAxisDate(t, 'HH:mm')),
});
const dayStep = (every) => ({
  grid: DAY,
  span: every * DAY,
  on: (t) => Math.round(t / DAY) % every === 0,
  label: (t, range) => fmtAxisDate(t, range === '168' ? 'ddd dd' : 'MMM dd'),
});
const weekStep = (every) => ({
  grid: DAY,
  span: every * WEEK,
  on: (t) => Math.round((t - WEEK_OFFSET) / DAY) % (7 * every) === 0,
  label: (t) => fmtAxisDate(t, 'MMM dd'),
});
const monthStep = (every) => ({
  grid: DAY,
  span: every * 30 * DAY,
  on: (t) => {
    const d = new Date(t);
    return d.getUTCDate() === 1 && d.getUTCMonth() % every === 0;
  },
  label: (t) => fmtAxisDate(t, "MMM 'yy"),
});
const yearStep = (every) => ({
  grid: DAY,
  span: every * 365 * DAY,
  on: (t) => {
    const d = new Date(t);
    return d.getUTCDate() === 1 && d.getUTCMonth() === 0 && d.getUTCFullYear() % every === 0;
  },
  label: (t) => fmtAxisDate(t, 'yyyy'),
});
const TIME_STEPS = [
  hourStep(1), hourStep(2), hourStep(3), hourStep(4), hourStep(6), hourStep(12),
  dayStep(1), dayStep(2), weekStep(1), weekStep(2),
  monthStep(1), monthStep(2), monthStep(3), monthStep(6),
  yearStep(1), yearStep(2), yearStep(5), yearStep(10),
];

// The labelled ticks of one spacing between min and max, or null when two
// would read the same. Only the tick on the axis's first edge may give way to
// a later one with its text (a day's range from noon to noon).
function stepTicks(step, range, min, max, limit) {
  const ticks = [];
  for (let t = min; t <= max; t += step.grid) {
    if (!step.on(t)) continue;
    ticks.push({ t, label: step.label(t, range) });
    if (ticks.length > limit + 1) return null;
  }
  if (ticks.length > 1 && ticks[0].t === min && ticks.slice(1).some((k) => k.label === ticks[0].label)) ticks.shift();
  if (ticks.length > limit) return null;
  return new Set(ticks.map((k) => k.label)).size === ticks.length ? ticks : null;
}

// The time axis of a chart whose points run from t0 to t1 (ms): the axis
// bounds (whole grid steps around the points), the grid step and the labelled
// ticks [{t, label}]. The spacing is the finest of TIME_STEPS that puts at
// most `maxTicks` labels on the axis, all different, so it follows the range
// shown and no text repeats.
export function timeAxis(range, t0, t1, maxTicks = 8) {
  let a = Number(t0);
  let b = Number(t1);
  if (!Number.isFinite(a) || !Number.isFinite(b)) return { min: 0, max: 0, grid: HOUR, ticks: [] };
  if (b < a) [a, b] = [b, a];
  const limit = Math.max(2, Math.floor(maxTicks));
  for (const step of TIME_STEPS) {
    if ((b - a) / step.span > limit + 1) continue;
    const min = Math.floor(a / step.grid) * step.grid;
    const max = Math.max(min + step.grid, Math.ceil(b / step.grid) * step.grid);
    const ticks = stepTicks(step, range, min, max, limit);
    if (ticks) return { min, max, grid: step.grid, ticks };
  }
  const min = Math.floor(a / DAY) * DAY;
  return { min, max: Math.max(min + DAY, Math.ceil(b / DAY) * DAY), grid: DAY, ticks: [] };
}

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least x,
// with the decimals it needs.
function niceStep(x) {
  const k = Math.floor(Math.log10(x));
  for (const m of [1, 2, 2.5, 5, 10]) {
    const step = m * 10 ** k;
    if (step >= x * (1 - 1e-9)) {
      const exp = m === 10 ? k + 1 : k;
      return { step: m === 10 ? 10 ** (k + 1) : step, decimals: Math.max(0, -exp) + (m === 2.5 && exp <= 0 ? 1 : 0) };
    }
  }
  return { step: 10 ** (k + 1), decimals: Math.max(0, -(k + 1)) };
}

// The value axis over values from lo to hi (already in the unit shown): at
// most `count` equal steps of a round size, bounds on whole steps (never
// below 0 for values that are not), and one text per tick with as many
// decimals as the step needs, and at least the chart format's (whole numbers
// from 100, two decimals from 1, four below). Adjacent ticks never read the
// same, so a cheap item's axis is never a row of zeros.
export function valueAxis(lo, hi, count = 4) {
  let a = num(lo);
  let b = num(hi);
  if (b < a) [a, b] = [b, a];
  if (a === b) {
    const padding = a === 0 ? 1 : Math.abs(a) * 0.1;
    const floor = a >= 0 ? 0 : -Infinity;
    a = Math.max(floor, a - padding);
    b += padding;
  }
  const { step, decimals: stepDecimals } = niceStep((b - a) / Math.max(1, count));
  const min = Math.floor(a / step + 1e-9) * step;
  const max = Math.max(min + step, Math.ceil(b / step - 1e-9) * step);
  const n = Math.round((max - min) / step);
  const top = Math.max(Math.abs(min), Math.abs(max));
  const decimals = Math.min(10, Math.max(stepDecimals, top >= 100 ? 0 : top >= 1 ? 2 : 4));
  const text = (v) => (top >= 100
    ? v.toLocaleString(undefined, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })
    : v.toFixed(decimals));
  const ticks = [];
  for (let i = 0; i <= n; i++) {
    const v = Number((min + i * step).toFixed(decimals + 2));
    ticks.push({ v, label: text(Object.is(v, -0) ? 0 : v) });
  }
  return { min: ticks[0].v, max: ticks[ticks.length - 1].v, step, tickAmount: n, decimals, ticks, format: text };
}
