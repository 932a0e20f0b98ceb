// Item detail view of the game items page: header, variant picker, 7-day
// panel and the value-history chart (area or candlestick, five ranges).
// The game items page (gameitems.js) owns the page; this module owns the
// detail's state. The chart rules are DOM-free in ../../shared/history.js.
import {
  $, bridgeMethod, fmtVal, itemImg, badgeImg, getValueMode, errText, logWarn, FROST_TO_RP,
} from '../frame.js';
import {
  PET_SERIES, petChartData, singleChartData, candles, weeklyDeltaFromSeries, weeklyPctText, trendColor,
  fmtTooltipValue, tooltipDateFormatForRange, timeAxis, valueAxis, fmtAxisDate, COLOR_UP, COLOR_DOWN,
} from '../../shared/history.js';
import { getVariantName, getVariantDisplayName, variantToMods } from '../../shared/variants.js';
import { markPlaceholder } from '../../shared/placeholder.js';
import { loadChartLibrary, chartLibraryLoaded } from '../../shared/chart-library.js';

const valuesGetItem = bridgeMethod('valuesGetItem');
const valuesGetItemHistory = bridgeMethod('valuesGetItemHistory');
const valuesGetItemHistoryMulti = bridgeMethod('valuesGetItemHistoryMulti');

const RANGES = ['24', '168', '720', 'ytd', 'all'];

export const detail = {
  generation: 0,
  item: null,
  history: [],
  historyMulti: null,
  chart: null,
  // Counts the charts taken down: a drawing that waited for the chart
  // library is dropped when the chart it was for is gone.
  chartSeq: 0,
  chartType: 'area',
  range: 'all',
  variantItem: null,
  mods: { fly: false, ride: false, neon: false, mega: false },
  wired: false,
};

function unitFactor() {
  return getValueMode() === 'rp' ? FROST_TO_RP : 1;
}

// ---------------------------------------------------------------------------
// Chart.
// ---------------------------------------------------------------------------

export function destroyDashboardChart() {
  detail.chartSeq += 1;
  const chart = detail.chart;
  detail.chart = null;
  if (chart) {
    try {
      chart.destroy();
    } catch (err) {
      logWarn('chart destroy', err);
    }
  }
  const box = $('gi-history-chart');
  if (box) box.replaceChildren();
}

function showEmptyNote(show) {
  $('gi-history-empty').classList.toggle('hidden', !show);
  $('gi-history-chart').classList.toggle('hidden', show);
  if (show) destroyDashboardChart();
}

// The axes of what is drawn: time ticks spaced for the range and the chart's
// width, value ticks on round steps ({x, y} of timeAxis and valueAxis).
export function chartAxes(range, times, values) {
  const box = $('gi-history-chart');
  const width = box ? box.clientWidth : 0;
  const maxTicks = width > 0 ? Math.min(10, Math.max(3, Math.floor(width / 64))) : 8;
  const finite = (list) => list.filter((v) => Number.isFinite(v));
  const t = finite(times);
  const v = finite(values);
  return {
    x: timeAxis(range, Math.min(...t), Math.max(...t), maxTicks),
    y: valueAxis(v.length ? Math.min(...v) : 0, v.length ? Math.max(...v) : 0, 4),
  };
}

export function baseChartOptions(range, axes) {
  const mode = getValueMode();
  const axisLabels = { colors: 'rgba(255,255,255,0.3)', fontSize: '10px', fontWeight: 400 };
  // The axis runs on whole grid steps (hours or days), one chart tick per
  // step; only the steps chosen by timeAxis carry a text.
  const tickLabels = new Map(axes.x.ticks.map((k) => [k.t, k.label]));
  const grid = axes.x.grid;
  const tooltipFormat = tooltipDateFormatForRange(range);
  return {
    chart: {
      background: 'transparent',
      fontFamily: 'inherit',
      toolbar: { show: false },
      zoom: { enabled: false },
      selection: { enabled: false },
      dropShadow: { enabled: false },
      animations: { enabled: true, easing: 'easeinout', speed: 600, dynamicAnimation: { enabled: true, speed: 350 } },
    },
    grid: {
      show: true,
      borderColor: 'rgba(255,255,255,0.05)',
      strokeDashArray: 0,
      xaxis: { lines: { show: false } },
      yaxis: { lines: { show: true } },
      padding: { top: 8, right: 12, bottom: 0, left: 12 },
    },
    xaxis: {
      type: 'numeric',
      min: axes.x.min,
      max: axes.x.max,
      tickAmount: Math.max(1, Math.round((axes.x.max - axes.x.min) / grid)),
      labels: {
        style: axisLabels,
        offsetY: 2,
        rotate: 0,
        hideOverlappingLabels: false,
        trim: false,
        // Most grid steps carry no text, which the chart would otherwise take
        // for a row of empty labels and give no height (the legend then sits on it).
        minHeight: 22,
        formatter: (v) => tickLabels.get(Math.round(v / grid) * grid) || '',
      },
      axisBorder: { show: false },
      axisTicks: { show: false },
      tooltip: { enabled: false },
      crosshairs: {
        show: true,
        width: 1,
        position: 'back',
        opacity: 0.5,
        stroke: { color: 'rgba(255,255,255,0.15)', width: 1, dashArray: 4 },
      },
    },
    yaxis: {
      labels: { style: axisLabels, formatter: (v) => axes.y.format(v), offsetX: -8 },
      axisBorder: { show: false },
      axisTicks: { show: false },
      min: axes.y.min,
      max: axes.y.max,
      tickAmount: axes.y.tickAmount,
      forceNiceScale: false,
    },
    tooltip: {
      enabled: true,
      theme: 'dark',
      style: { fontSize: '12px' },
      x: { formatter: (t) => fmtAxisDate(t, tooltipFormat) },
      y: { formatter: (v) => fmtTooltipValue(v, mode) },
      marker: { show: true },
      shared: true,
      intersect: false,
    },
    dataLabels: { enabled: false },
    states: { hover: { filter: { type: 'none' } }, active: { filter: { type: 'none' } } },
  };
}

function placeChart(Apex, options) {
  const box = $('gi-history-chart');
  if (!box) return;
  const chart = new Apex(box, options);
  detail.chart = chart;
  Promise.resolve(chart.render()).catch((err) => logWarn('chart render', err));
}

// Draws at once when the chart library is in the page; the first chart waits
// for it (the area stays as it is before data arrives) and a library that
// does not load leaves the note saying so.
function drawChart(options) {
  if (chartLibraryLoaded()) {
    placeChart(window.ApexCharts, options);
    return Promise.resolve();
  }
  const seq = detail.chartSeq;
  return loadChartLibrary().then(
    (Apex) => {
      if (seq === detail.chartSeq) placeChart(Apex, options);
    },
    (err) => {
      if (seq !== detail.chartSeq) return;
      logWarn('chart library', err);
      showEmptyNote(true);
      $('gi-history-empty').textContent = 'Could not load the value history: ' + errText(err);
    },
  );
}

export function renderCandlestickChart(raw, range) {
  destroyDashboardChart();
  const data = candles(raw, range, unitFactor());
  if (data.length === 0) return Promise.resolve();
  const base = baseChartOptions(range, chartAxes(range, data.map((c) => c.x), data.flatMap((c) => [c.y[1], c.y[2]])));
  return drawChart({
    ...base,
    chart: { ...base.chart, type: 'candlestick', height: 220 },
    series: [{ name: 'Value', data }],
    plotOptions: { candlestick: { colors: { upward: COLOR_UP, downward: COLOR_DOWN }, wick: { useFillColor: true } } },
    legend: { show: false },
  });
}

function areaOptions(range, opacityFrom, series) {
  const points = series.flatMap((s) => s.data);
  const base = baseChartOptions(range, chartAxes(range, points.map((p) => p.x), points.map((p) => p.y)));
  return {
    ...base,
    chart: { ...base.chart, type: 'area', height: 220 },
    stroke: { curve: 'smooth', width: 2.5, lineCap: 'round' },
    fill: { type: 'gradient', gradient: { shadeIntensity: 1, opacityFrom, opacityTo: 0.05, stops: [0, 90, 100] } },
  };
}

export function renderHistoryChart(data, raw, range) {
  destroyDashboardChart();
  if (detail.chartType === 'candlestick') return renderCandlestickChart(raw, range);
  const f = unitFactor();
  const points = data.map((p) => ({ x: p.x, y: p.y * f }));
  const color = trendColor(points);
  const drawn = [{ name: 'Value', data: points }];
  return drawChart({
    ...areaOptions(range, 0.45, drawn),
    series: drawn,
    colors: [color],
    legend: { show: false },
    markers: { size: 0, strokeWidth: 2, strokeColors: '#fff', colors: [color], hover: { size: 6, sizeOffset: 3 } },
  });
}

export function renderHistoryChartMulti(series, raw, range) {
  destroyDashboardChart();
  if (detail.chartType === 'candlestick') return renderCandlestickChart(raw, range);
  const f = unitFactor();
  const drawn = series.map((s) => ({ name: s.label, data: s.data.map((p) => ({ x: p.x, y: p.y * f })) }));
  return drawChart({
    ...areaOptions(range, 0.35, drawn),
    series: drawn,
    colors: series.map((s) => s.color),
    legend: {
      show: true,
      position: 'bottom',
      horizontalAlign: 'center',
      labels: { colors: 'rgba(255,255,255,0.5)' },
      fontSize: '11px',
      markers: { size: 6, shape: 'circle', offsetX: -2 },
      itemMargin: { horizontal: 12, vertical: 0 },
      // Below the time labels, not over them.
      offsetY: 8,
      height: 28,
    },
    markers: { size: 0, strokeWidth: 2, strokeColors: '#fff', hover: { size: 6, sizeOffset: 3 } },
  });
}

// Answers once the chart is drawn (or known not to be).
export function renderDetailHistory(range) {
  detail.range = range;
  const now = Date.now();
  if (detail.historyMulti) {
    const { series, raw } = petChartData(detail.historyMulti, range, now);
    if (series.length === 0) {
      showEmptyNote(true);
      return Promise.resolve();
    }
    showEmptyNote(false);
    return renderHistoryChartMulti(series, raw, range);
  }
  const { data, raw } = singleChartData(detail.history, range, now);
  if (data.length < 2) {
    showEmptyNote(true);
    return Promise.resolve();
  }
  showEmptyNote(false);
  return renderHistoryChart(data, raw, range);
}

// ---------------------------------------------------------------------------
// 7-day panel.
// ---------------------------------------------------------------------------

function weeklyRow(iconSrc, series, now) {
  const row = document.createElement('div');
  row.className = 'gi-weekly-row';
  const icon = document.createElement('img');
  icon.className = 'gi-weekly-icon';
  icon.alt = '';
  icon.setAttribute('data-hide-on-error', '');
  icon.src = iconSrc;
  const val = document.createElement('span');
  val.className = 'gi-weekly-val';
  const pct = document.createElement('span');
  const delta = weeklyDeltaFromSeries(series, now);
  if (!delta) {
    row.classList.add('muted');
    val.textContent = '\u2014';
    pct.className = 'gi-weekly-pct';
    pct.textContent = 'n/a';
  } else {
    const f = fmtVal(delta.latest);
    val.textContent = String(f.val);
    val.style.color = f.color;
    const p = weeklyPctText(delta.pct);
    pct.className = 'gi-weekly-pct ' + p.cls;
    pct.textContent = p.text;
  }
  row.append(icon, val, pct);
  return row;
}

export function renderWeeklyChange() {
  const panel = $('gi-weekly-change');
  const now = Date.now();
  const rows = [];
  if (detail.historyMulti) {
    for (const def of PET_SERIES) {
      const s = Array.isArray(detail.historyMulti[def.key]) ? detail.historyMulti[def.key] : [];
      rows.push({ icon: def.key === 'regular' ? itemImg(detail.item && detail.item.name) : badgeImg(def.key), s });
    }
  } else {
    rows.push({ icon: itemImg(detail.item && detail.item.name), s: Array.isArray(detail.history) ? detail.history : [] });
  }
  if (rows.every((r) => r.s.length === 0)) {
    panel.classList.add('hidden');
    panel.replaceChildren();
    $('gi-detail-header').classList.remove('with-weekly');
    return;
  }
  const head = document.createElement('div');
  head.className = 'gi-weekly-head';
  head.textContent = '7-Day Change';
  const list = document.createElement('div');
  list.className = 'gi-weekly-rows';
  for (const r of rows) list.appendChild(weeklyRow(r.icon, r.s, now));
  panel.replaceChildren(head, list);
  panel.classList.remove('hidden');
  $('gi-detail-header').classList.add('with-weekly');
}

// ---------------------------------------------------------------------------
// Value readout and variant picker.
// ---------------------------------------------------------------------------

function drawValue(frost, caption) {
  const box = $('gi-detail-value');
  const f = fmtVal(frost);
  const n = document.createElement('span');
  n.className = 'gi-dv-num';
  n.textContent = String(f.val);
  n.style.color = f.color;
  const u = document.createElement('span');
  u.className = 'gi-dv-unit';
  u.textContent = f.label;
  u.style.color = f.color;
  u.style.opacity = '0.6';
  box.replaceChildren(n, u);
  box.setAttribute('data-label', caption);
}

export function updateVariantDisplay() {
  const item = detail.variantItem;
  if (!item || !item.variants || typeof item.variants !== 'object') return;
  const key = getVariantName(detail.mods);
  const entry = item.variants[key];
  if (!entry || typeof entry !== 'object') return;
  drawValue(entry.frost, 'Value \u00b7 ' + getVariantDisplayName(detail.mods));
}

function syncVariantButtons() {
  document.querySelectorAll('#gi-variant-picker .gi-vbtn').forEach((b) => {
    b.classList.toggle('active', !!detail.mods[b.dataset.mod]);
  });
}

export function setupVariantPicker(item) {
  detail.variantItem = item;
  detail.mods = { fly: false, ride: false, neon: false, mega: false };
  syncVariantButtons();
  updateVariantDisplay();
}

function onVariantClick(mod) {
  if (!detail.variantItem || !(mod in detail.mods)) return;
  if (mod === 'neon' && !detail.mods.neon) detail.mods.mega = false;
  if (mod === 'mega' && !detail.mods.mega) detail.mods.neon = false;
  detail.mods[mod] = !detail.mods[mod];
  syncVariantButtons();
  updateVariantDisplay();
}

// ---------------------------------------------------------------------------
// Opening an item.
// ---------------------------------------------------------------------------

function markRange(range) {
  document.querySelectorAll('#gi-history-range .gi-range-btn').forEach((b) => {
    b.classList.toggle('active', b.dataset.range === range);
  });
}

function showMissing(text) {
  const missing = $('gi-detail-missing');
  missing.textContent = text;
  missing.classList.remove('hidden');
  $('gi-detail-body').classList.add('hidden');
}

function metaSpan(cls, text) {
  const s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  return s;
}

function drawHeader(item) {
  const img = $('gi-detail-img');
  img.style.visibility = 'visible';
  markPlaceholder(img, { name: item.name, rarity: item.rarity });
  img.src = itemImg(item.name);
  img.alt = String(item.name ?? '');
  $('gi-detail-name').textContent = String(item.name ?? '');
  const meta = [metaSpan('gi-cat-badge', String(item.category ?? ''))];
  if (typeof item.demand === 'string' && item.demand !== '') {
    const token = item.demand.toLowerCase().replace(/[^a-z0-9_-]+/g, '-');
    meta.push(metaSpan('gi-demand gi-demand-' + token, item.demand));
  }
  if (typeof item.origin === 'string' && item.origin !== '') meta.push(metaSpan('gi-origin', 'Origin: ' + item.origin));
  if (typeof item.lastUpdatedAt === 'string' && item.lastUpdatedAt !== '') {
    meta.push(metaSpan('gi-updated', 'Updated: ' + item.lastUpdatedAt.slice(0, 10)));
  }
  $('gi-detail-meta').replaceChildren(...meta);
  const hasVariants = !!item.variants && typeof item.variants === 'object';
  drawValue(item.value, hasVariants ? 'Value \u00b7 No Potion' : 'Current Value');
}

// Shows the detail view of `name` in the value list `category`; `initialVariant`
// (a trade item's variant text) preselects the picker. Resolves when the view
// is drawn or a newer open took over.
export async function openItemDetail(category, name, initialVariant) {
  detail.generation += 1;
  const gen = detail.generation;

  $('gi-list-view').style.display = 'none';
  $('gi-detail-view').style.display = '';
  $('gi-page-title').textContent = String(name ?? '');
  $('gi-search-results').classList.remove('show');

  detail.item = null;
  detail.history = [];
  detail.historyMulti = null;
  detail.variantItem = null;
  destroyDashboardChart();
  const panel = $('gi-weekly-change');
  panel.classList.add('hidden');
  panel.replaceChildren();
  $('gi-detail-header').classList.remove('with-weekly');
  detail.range = 'all';
  markRange('all');
  $('gi-detail-missing').classList.add('hidden');
  $('gi-detail-body').classList.add('loading');
  $('gi-history-empty').classList.add('hidden');

  let item;
  try {
    item = await valuesGetItem(category, name);
  } catch (err) {
    if (gen !== detail.generation) return;
    showMissing('Could not load item: ' + errText(err));
    return;
  }
  if (gen !== detail.generation) return;
  if (!item || typeof item !== 'object') {
    showMissing('Item not found');
    return;
  }
  $('gi-detail-body').classList.remove('hidden');
  drawHeader(item);

  const picker = $('gi-variant-picker');
  if (item.variants && typeof item.variants === 'object') {
    $('gi-detail-img-wrap').appendChild(picker);
    setupVariantPicker(item);
    if (typeof initialVariant === 'string' && initialVariant !== '' && initialVariant !== 'Regular') {
      detail.mods = variantToMods(initialVariant);
      syncVariantButtons();
      updateVariantDisplay();
    }
  } else {
    $('gi-variants-section').appendChild(picker);
  }

  try {
    if (item.category === 'pets') {
      const multi = await valuesGetItemHistoryMulti(item.name, item.category);
      if (gen !== detail.generation) return;
      const m = multi && typeof multi === 'object' ? multi : {};
      detail.historyMulti = {
        regular: Array.isArray(m.regular) ? m.regular : [],
        neon: Array.isArray(m.neon) ? m.neon : [],
        mega: Array.isArray(m.mega) ? m.mega : [],
      };
      detail.history = detail.historyMulti.regular;
    } else {
      const h = await valuesGetItemHistory(item.name, item.category);
      if (gen !== detail.generation) return;
      detail.history = Array.isArray(h) ? h : [];
      detail.historyMulti = null;
    }
  } catch (err) {
    if (gen !== detail.generation) return;
    detail.item = item;
    $('gi-detail-body').classList.remove('loading');
    showEmptyNote(true);
    $('gi-history-empty').textContent = 'Could not load the value history: ' + errText(err);
    return;
  }
  detail.item = item;
  $('gi-detail-body').classList.remove('loading');
  $('gi-history-empty').textContent = 'History builds up with hourly updates';
  // "All" unless a range button was clicked while the item loaded.
  const drawn = renderDetailHistory(detail.range);
  renderWeeklyChange();
  await drawn;
}

// Back to the list: the chart goes, the list comes back as it was.
export function closeItemDetail() {
  detail.generation += 1;
  destroyDashboardChart();
  $('gi-detail-view').style.display = 'none';
  $('gi-list-view').style.display = '';
  $('gi-page-title').textContent = 'Game Items';
}

export function detailShown() {
  return $('gi-detail-view').style.display !== 'none';
}

// The range and type buttons and the picker, wired once; they act on the item shown.
export function setupItemDetail() {
  if (detail.wired) return;
  detail.wired = true;
  $('gi-history-range').addEventListener('click', (e) => {
    const btn = e.target.closest('.gi-range-btn');
    if (!btn || !RANGES.includes(btn.dataset.range)) return;
    markRange(btn.dataset.range);
    renderDetailHistory(btn.dataset.range);
  });
  $('gi-chart-type-toggle').addEventListener('click', (e) => {
    const btn = e.target.closest('.gi-type-btn');
    if (!btn) return;
    document.querySelectorAll('#gi-chart-type-toggle .gi-type-btn').forEach((b) => b.classList.toggle('active', b === btn));
    detail.chartType = btn.dataset.chartType === 'candlestick' ? 'candlestick' : 'area';
    const active = document.querySelector('#gi-history-range .gi-range-btn.active');
    renderDetailHistory(active ? active.dataset.range : 'all');
  });
  $('gi-variant-picker').addEventListener('click', (e) => {
    const btn = e.target.closest('.gi-vbtn');
    if (btn) onVariantClick(btn.dataset.mod);
  });
  document.querySelectorAll('#gi-variant-picker img[data-badge]').forEach((img) => {
    img.src = badgeImg(img.dataset.badge);
  });
}
