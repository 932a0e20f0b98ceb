// The detail panel's value-history sparkline.
import { state } from './state.js';
import { FROST_TO_RP } from './constants.js';
import { fmtTooltipValue } from '../shared/history.js';

let chart = null;

export function destroyChart() {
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

export function renderMiniChart(el, points) {
  destroyChart();
  if (!el) return;
  el.replaceChildren();
  const Apex = window.ApexCharts;
  if (typeof Apex !== 'function') return;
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
