// The detail panel's value-history sparkline.
import { state } from './state.js';
import { FROST_TO_RP } from './constants.js';
import { fmtTooltipValue } from '../shared/history.js';
import { loadChartLibrary, chartLibraryLoaded } from '../shared/chart-library.js';

let chart = null;
// Counts the charts taken down: a drawing that waited for the chart library
// is dropped when the panel it was for has moved on.
let seq = 0;

export function destroyChart() {
  seq += 1;
  if (chart) {
    try {
      chart.destroy();
    } catch {
      // a chart torn down twice is gone either way
    }
    chart = null;
  }
}

export function chartPoints(points, mode) {
  return (points || []).map((p) => ({
    x: new Date(p && p.timestamp).getTime(),
    y: (Number(p && p.value) || 0) * (mode === 'rp' ? FROST_TO_RP : 1),
  }));
}

export function trendColor(data) {
  if (data.length < 2) return '#22c55e';
  return data[data.length - 1].y >= data[0].y ? '#22c55e' : '#ef4444';
}

// The tooltip's text: the day and the value in the unit it is drawn in, with
// that unit's precision and label (as the dashboard's chart writes it).
export function tooltipText(x, y, mode) {
  const d = new Date(x);
  const date = Number.isFinite(d.getTime()) ? d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' }) : '';
  return `${date} · ${fmtTooltipValue(y, mode)}`;
}

function tooltipNode(x, y, mode) {
  const tip = document.createElement('div');
  tip.className = 'chart-tip';
  tip.textContent = tooltipText(x, y, mode);
  return tip.outerHTML;
}

// Answers true once the chart is drawn (or dropped for a newer one), false
// when the chart library did not load: the caller then shows its note.
export function renderMiniChart(el, points) {
  destroyChart();
  if (!el) return Promise.resolve(true);
  el.replaceChildren();
  if (chartLibraryLoaded()) {
    placeMiniChart(window.ApexCharts, el, points);
    return Promise.resolve(true);
  }
  const mine = seq;
  return loadChartLibrary().then(
    (Apex) => {
      if (mine === seq) placeMiniChart(Apex, el, points);
      return true;
    },
    () => mine !== seq,
  );
}

function placeMiniChart(Apex, el, points) {
  const mode = state.valueMode;
  const data = chartPoints(points, mode);
  const color = trendColor(data);
  chart = new Apex(el, {
    chart: {
      type: 'area',
      height: '100%',
      sparkline: { enabled: true },
      toolbar: { show: false },
      zoom: { enabled: false },
      selection: { enabled: false },
      background: 'transparent',
      animations: { enabled: true, easing: 'easeinout', speed: 400 },
    },
    series: [{ name: 'Value', data }],
    grid: { show: false, padding: { top: 0, right: 0, bottom: 0, left: 0 } },
    xaxis: { type: 'datetime', labels: { show: false }, axisBorder: { show: false }, axisTicks: { show: false } },
    yaxis: { show: false },
    dataLabels: { enabled: false },
    stroke: { curve: 'smooth', width: 2, lineCap: 'round', colors: [color] },
    colors: [color],
    fill: { type: 'gradient', gradient: { shadeIntensity: 1, opacityFrom: 0.4, opacityTo: 0.05, stops: [0, 90, 100] } },
    tooltip: {
      theme: 'dark',
      marker: { show: false },
      custom: ({ seriesIndex, dataPointIndex, w }) => {
        const p = w.config.series[seriesIndex].data[dataPointIndex] || {};
        return tooltipNode(p.x, p.y, mode);
      },
    },
  });
  chart.render();
}
