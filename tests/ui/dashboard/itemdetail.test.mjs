// Item detail view: the chart helpers as the page loads them, the variant
// keys, opening items (newest open wins, failures shown), ranges, candles;
// screenshots of a pet's detail with the candlestick chart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer } from '../support/harness.mjs';
import { openDashboard, inDash, text, advance, CLOCK_START } from './dash.mjs';
import { itemPictures } from './pictures.mjs';
import { layoutFaults } from './layout.mjs';

const browser = useBrowser({ before, after });
const HOUR = 3600000;
const DAY = 24 * HOUR;
const iso = (t) => new Date(t).toISOString();

// One dashboard for the pure helper tables, opened by the first of them.
let shared;
async function helpersPage() {
  if (!shared) shared = await openDashboard(browser());
  return shared;
}
after(async () => {
  if (shared) await shared.close();
});

test('bucket sizes, Monday weeks, bucket means, lerpAt and the delta', async () => {
  const r = await inDash(await helpersPage(), (m) => {
    const H = m.history;
    const pts = (days) => [{ t: 0, value: 1 }, { t: days * H.DAY, value: 2 }];
    const out = {};
    out.sizes = [
      ['24', []], ['168', []], ['720', []], ['ytd', [{ t: 0, value: 1 }]],
      ['all', pts(2)], ['all', pts(2.0001)], ['all', pts(14)], ['ytd', pts(14.5)], ['all', pts(60)], ['all', pts(61)], ['x', pts(3)],
    ].map(([range, p]) => H.getBucketSize(range, p) / H.HOUR);
    // 2026-12-16 is a Wednesday; its week starts Monday 2026-12-14.
    const wed = Date.UTC(2026, 11, 16, 15);
    out.week = new Date(H.bucketKey(wed, H.WEEK)).toISOString();
    out.sixHour = new Date(H.bucketKey(Date.UTC(2026, 11, 16, 15, 30), 6 * H.HOUR)).toISOString();
    out.means = H.bucketPoints([{ t: 10, value: 10 }, { t: 20, value: 20 }, { t: H.DAY + 1, value: 3 }], H.DAY);
    const s = [{ t: 100, value: 1 }, { t: 200, value: 3 }, { t: 400, value: 7 }];
    out.lerp = [H.lerpAt([], 5), H.lerpAt(s, 0), H.lerpAt(s, 100), H.lerpAt(s, 150), H.lerpAt(s, 300), H.lerpAt(s, 400), H.lerpAt(s, 999)];
    const now = Date.UTC(2026, 11, 20, 12);
    const at = (d) => new Date(now - d * H.DAY).toISOString();
    out.delta = [
      H.weeklyDeltaFromSeries([], now),
      H.weeklyDeltaFromSeries([{ timestamp: at(8), value: 2 }, { timestamp: at(6), value: 4 }, { timestamp: at(0), value: 2.5 }], now),
      H.weeklyDeltaFromSeries([{ timestamp: at(7), value: 0 }, { timestamp: at(0), value: 5 }], now),
      // Equal distance on both sides: the earlier point is the baseline.
      H.weeklyDeltaFromSeries([{ timestamp: at(8), value: 2 }, { timestamp: at(6), value: 4 }, { timestamp: at(0), value: 3 }], now),
      H.weeklyDeltaFromSeries([{ timestamp: 'bad', value: 2 }, { timestamp: 'worse', value: 3 }], now),
    ];
    out.pctTexts = [0, 25, -3.25].map((p) => H.weeklyPctText(p));
    out.chart = [1234.5, 12.3456, 0.123456, 100, 99.999, 0.0042].map(H.fmtChartValue);
    out.tooltip = [H.fmtTooltipValue(0.0042, 'frost'), H.fmtTooltipValue(0.6006, 'rp'), H.fmtTooltipValue(1430, 'rp')];
    out.times = [Date.UTC(2026, 11, 20, 12), String(Date.UTC(2026, 11, 20, 12)), '2026-12-20T12:00:00.000Z', '2026-12-20 12:00:00', '2026-12-20T14:00:00+02:00', '2026-12-20', 'nope', null]
      .map(H.parseTime);
    out.formats = ['24', '168', '720', 'ytd', 'all'].map((r) => [H.xDateFormatForRange(r), H.tooltipDateFormatForRange(r)]);
    // The 24h range compares milliseconds: an offset text that sorts after the
    // cut-off as text is before it in time; a number and a zone-less text are read as UTC.
    out.inDay = H.filterPointsByRange([
      { timestamp: '2026-12-19T13:00:00+02:00', value: 1 }, { timestamp: Date.UTC(2026, 11, 19, 13), value: 2 },
      { timestamp: '2026-12-19 12:30:00', value: 3 }, { timestamp: '2026-12-19T11:59:59.999Z', value: 4 },
      { timestamp: '2026-12-19T12:00:00.000Z', value: 5 },
    ], '24', Date.UTC(2026, 11, 20, 12)).map((p) => p.value);
    return out;
  });
  assert.deepEqual(r.sizes, [1, 24, 24, 24, 1, 6, 6, 24, 24, 168, 24]);
  assert.equal(r.week, '2026-12-14T00:00:00.000Z');
  assert.equal(r.sixHour, '2026-12-16T12:00:00.000Z');
  assert.deepEqual(r.means, [{ t: 0, value: 15 }, { t: 86400000, value: 3 }]);
  assert.deepEqual(r.lerp, [null, 1, 1, 2, 5, 7, 7]);
  assert.deepEqual(r.delta, [null, { latest: 2.5, pct: 25 }, { latest: 5, pct: 0 }, { latest: 3, pct: 50 }, { latest: 3, pct: 50 }]);
  assert.deepEqual(r.pctTexts, [{ text: '0.0%', cls: 'flat' }, { text: '+25.0%', cls: 'up' }, { text: '-3.3%', cls: 'down' }]);
  assert.deepEqual(r.chart, ['1,235', '12.35', '0.1235', '100', '100.00', '0.0042']);
  assert.deepEqual(r.tooltip, ['0.0042 FD', '0.60 RP', '1,430 RP']);
  const noon = Date.UTC(2026, 11, 20, 12);
  assert.deepEqual(r.times, [noon, noon, noon, noon, noon, Date.UTC(2026, 11, 20), NaN, NaN]);
  assert.deepEqual(r.inDay, [2, 3, 5]);
  assert.deepEqual(r.formats, [['HH:mm', 'MMM dd HH:mm'], ['ddd dd', 'MMM dd, yyyy'], ['MMM dd', 'MMM dd, yyyy'], ["MMM 'yy", 'MMM dd, yyyy'], ["MMM 'yy", 'MMM dd, yyyy']]);
});

test('ranges, the shared pet timeline and candles', async () => {
  const r = await inDash(await helpersPage(), (m, now) => {
    const H = m.history;
    const hourly = Array.from({ length: 24 * 8 }, (_, i) => ({ timestamp: new Date(now - i * H.HOUR).toISOString(), value: 1 })).reverse();
    const out = {};
    out.week = H.singleChartData(hourly, '168', now).data.length;
    out.day = H.singleChartData(hourly, '24', now).data.length;
    out.all10 = H.getBucketSize('all', H.filterPointsByRange([{ timestamp: now - 10 * H.DAY }, { timestamp: now }], 'all', now)) / H.HOUR;
    out.ytdCut = new Date(H.rangeCutoff('ytd', now)).getTime() === new Date(new Date(now).getFullYear(), 0, 1).getTime();
    // Neon holds one point in range while Regular has several days: flat Neon line.
    const multi = {
      regular: [0, 1, 2, 3].map((d) => ({ timestamp: new Date(now - (3 - d) * H.DAY).toISOString(), value: d + 1 })),
      neon: [{ timestamp: new Date(now - H.DAY).toISOString(), value: 9 }],
      mega: [{ timestamp: new Date(now - 30 * H.DAY).toISOString(), value: 50 }],
    };
    const pet = H.petChartData(multi, '168', now);
    out.pet = pet.series.map((s) => [s.label, s.data.map((p) => p.y)]);
    const onlyMega = H.petChartData({ regular: [], neon: [], mega: multi.regular }, 'all', now);
    out.onlyMega = [onlyMega.series.map((s) => s.label), onlyMega.raw.length];
    out.onePoint = H.petChartData({ regular: [multi.regular[0]] }, 'all', now).series.length;
    // Two points 10 and 20 in one bucket; the next bucket's close below.
    const raw = [{ t: 0, value: 10 }, { t: 60000, value: 20 }, { t: H.DAY, value: 4 }, { t: 2 * H.DAY, value: 30 }];
    out.candles = H.candles(raw, '720', 1).map((c) => c.y);
    out.candlesRp = H.candles([{ t: 0, value: 1 }], '720', 143).map((c) => c.y);
    out.trend = [H.trendColor([{ y: 1 }]), H.trendColor([{ y: 2 }, { y: 2 }]), H.trendColor([{ y: 2 }, { y: 1 }])];
    return out;
  }, CLOCK_START);
  assert.ok(r.week === 8 || r.week === 9, 'a week of hourly data gives daily buckets: ' + r.week);
  assert.ok(r.day === 24 || r.day === 25, '24h gives hourly buckets: ' + r.day);
  assert.equal(r.all10, 6);
  assert.equal(r.ytdCut, true);
  assert.deepEqual(r.pet, [['Regular', [1, 2, 3, 4]], ['Neon', [9, 9, 9, 9]]]);
  assert.deepEqual(r.onlyMega, [['Mega'], 4]);
  assert.equal(r.onePoint, 0);
  assert.deepEqual(r.candles, [[10, 20, 10, 15], [15, 15, 4, 4], [4, 30, 4, 30]]);
  assert.deepEqual(r.candlesRp, [[143, 143, 143, 143]]);
  assert.deepEqual(r.trend, ['#22c55e', '#22c55e', '#ef4444']);
});

test('all twelve variant keys and display names', async () => {
  const rows = await inDash(await helpersPage(), async () => {
    const v = await import('/shared/variants.js');
    const out = [];
    for (const mega of [true, false]) for (const neon of [true, false]) for (const fly of [true, false]) for (const ride of [true, false]) {
      if (mega && !neon) continue; // mega wins over neon: listed once
      const mods = { mega, neon: neon && !mega, fly, ride };
      out.push([mega, neon, fly, ride, v.getVariantName({ ...mods, neon }), v.getVariantDisplayName(mods)]);
    }
    return out;
  });
  assert.deepEqual(rows.map((r) => r[4]), [
    'MegaFlyRide', 'MegaFly', 'MegaRide', 'NpMega',
    'NeonFlyRide', 'NeonFly', 'NeonRide', 'NpNeon',
    'FlyRide', 'Fly', 'Ride', 'NpRegular',
  ]);
  assert.deepEqual(rows.map((r) => r[5]).slice(0, 5), ['Mega Fly Ride', 'Mega Fly', 'Mega Ride', 'Mega', 'Neon Fly Ride']);
  assert.equal(rows[11][5], 'No Potion');
});

function petAnswers(extra = {}) {
  const t0 = CLOCK_START - 40 * DAY;
  const series = (scale, n) => Array.from({ length: n }, (_, i) => ({
    timestamp: iso(t0 + i * 12 * HOUR), value: scale * (1 + 0.3 * Math.sin(i / 5) + i / 80),
  }));
  return {
    values_get_items: contractAnswer('values_get_items'),
    values_get_item: contractAnswer('values_get_item'),
    values_get_item_history_multi: { value: { regular: series(1, 80), neon: series(3.5, 80), mega: series(12, 40) } },
    ...extra,
  };
}

test('opening A then B with B answered first shows only B; failures are shown', async () => {
  const h = await openDashboard(browser(), {
    answers: petAnswers({ values_get_item: { hold: true }, values_get_item_history: { value: [] } }),
  });
  try {
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await inDash(h, (m) => { m.gameitems.gi.__a = m.itemdetail.openItemDetail('pets', 'Frost Dragon'); m.itemdetail.openItemDetail('other', 'Golden Wings'); });
    const [a, b] = await h.calls('values_get_item');
    await h.release('values_get_item', contractAnswer('values_get_item--other'), b.id);
    await h.waitFor(() => document.getElementById('gi-detail-name').textContent === 'Golden Wings');
    await h.release('values_get_item', contractAnswer('values_get_item'), a.id);
    await h.settle();
    assert.equal(await text(h, '#gi-detail-name'), 'Golden Wings');
    assert.equal(await text(h, '#gi-page-title'), 'Golden Wings');
    assert.equal((await h.calls('values_get_item_history_multi')).length, 0, 'the superseded open asks nothing more');
    assert.deepEqual((await h.calls('values_get_item_history')).map((c) => c.args), [{ name: 'Golden Wings', cat: 'other', variant: '' }]);
    assert.equal(await h.page.isVisible('#gi-history-empty'), true);
    assert.equal(await h.page.getAttribute('#gi-detail-value', 'data-label'), 'Current Value');
    assert.equal(await h.page.isVisible('#gi-variant-picker'), false);

    await h.setAnswer('values_get_item', contractAnswer('values_get_item--none'));
    await inDash(h, (m) => m.itemdetail.openItemDetail('pets', 'Nothing Here'));
    assert.equal(await text(h, '#gi-detail-missing'), 'Item not found');
    assert.equal(await h.page.isVisible('#gi-detail-body'), false);

    await h.setAnswer('values_get_item', { error: 'history store unavailable' });
    await inDash(h, (m) => m.itemdetail.openItemDetail('pets', 'Frost Dragon'));
    assert.equal(await text(h, '#gi-detail-missing'), 'Could not load item: history store unavailable');

    // The item comes but its history fails: the header shows, the failure takes the chart's place.
    await h.setAnswer('values_get_item', contractAnswer('values_get_item'));
    await h.setAnswer('values_get_item_history_multi', { error: 'shared-history.db is locked' });
    await inDash(h, (m) => m.itemdetail.openItemDetail('pets', 'Frost Dragon'));
    assert.equal(await text(h, '#gi-detail-name'), 'Frost Dragon');
    assert.equal(await h.page.isVisible('#gi-detail-missing'), false);
    assert.equal(await text(h, '#gi-history-empty'), 'Could not load the value history: shared-history.db is locked');
    assert.equal(await h.page.isVisible('#gi-weekly-change'), false);
    await h.page.click('.gi-range-btn[data-range="24"]');
    assert.equal(await text(h, '#gi-history-empty'), 'Could not load the value history: shared-history.db is locked');
    assert.equal(await inDash(h, (m) => m.itemdetail.detail.chart), null);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a pet: variants preselected, exclusive potions, ranges redraw, candles; screenshots', async () => {
  const h = await openDashboard(browser(), { answers: petAnswers(), images: itemPictures, viewport: { width: 1200, height: 780 } });
  try {
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await inDash(h, (m) => m.frame.callPage('gameitems', 'openItemDetail', 'pets', 'Frost Dragon', 'Neon Fly Ride'));
    assert.equal(await h.page.getAttribute('#gi-detail-value', 'data-label'), 'Value \u00b7 Neon Fly Ride');
    assert.equal(await text(h, '#gi-detail-value'), '600.60RP');
    const active = () => h.page.$$eval('.gi-vbtn.active', (els) => els.map((e) => e.dataset.mod));
    assert.deepEqual(await active(), ['neon', 'fly', 'ride']);
    await h.page.click('.gi-vbtn[data-mod="mega"]');
    assert.deepEqual(await active(), ['mega', 'fly', 'ride']);
    await h.page.click('.gi-vbtn[data-mod="mega"]');
    await h.page.click('.gi-vbtn[data-mod="fly"]');
    await h.page.click('.gi-vbtn[data-mod="ride"]');
    assert.equal(await h.page.getAttribute('#gi-detail-value', 'data-label'), 'Value \u00b7 No Potion');
    assert.equal(await text(h, '#gi-detail-value'), '143.00RP');

    // The 7-day panel has three rows; mega's series ended long ago.
    const rows = await h.page.$$eval('.gi-weekly-row', (els) => els.map((e) => e.className));
    assert.equal(rows.length, 3);
    assert.equal(await h.page.isVisible('#gi-weekly-change'), true);

    const chartState = () => inDash(h, (m) => {
      const c = m.itemdetail.detail.chart;
      return c ? { type: c.opts.chart.type, names: c.opts.series.map((s) => s.name), n: c.opts.series[0].data.length } : null;
    });
    const all = await chartState();
    assert.deepEqual(all.names, ['Regular', 'Neon', 'Mega']);
    assert.equal(all.type, 'area');
    await h.page.click('.gi-range-btn[data-range="168"]');
    const week = await chartState();
    assert.deepEqual(week.names, ['Regular', 'Neon'], 'a series without points in the range is left out');
    assert.ok(week.n >= 7 && week.n <= 9, 'daily buckets over a week: ' + week.n);
    await h.page.click('.gi-range-btn[data-range="720"]');
    await h.page.click('.gi-type-btn[data-chart-type="candlestick"]');
    const candle = await chartState();
    assert.equal(candle.type, 'candlestick');
    assert.equal(await h.page.$eval('.gi-range-btn.active', (b) => b.dataset.range), '720');
    await h.page.click('.gi-range-btn[data-range="all"]');
    assert.equal(await h.page.isVisible('#gi-history-empty'), false);
    await advance(h, 1500, 100);
    await h.waitFor(() => document.querySelectorAll('#gi-history-chart .apexcharts-candlestick-series path').length > 5);
    for (const theme of ['obsidian', 'rose']) {
      await h.eval((t) => { document.documentElement.className = t === 'obsidian' ? '' : 'theme-' + t; }, theme);
      await h.screenshot('dashboard-itemdetail-candles-' + theme);
    }
    // The chart type stays for the next item; the range goes back to All.
    await inDash(h, (m) => m.itemdetail.openItemDetail('pets', 'Frost Dragon'));
    assert.equal((await chartState()).type, 'candlestick');
    await h.page.click('.gi-type-btn[data-chart-type="area"]');
    await advance(h, 1500, 100);
    await h.screenshot('dashboard-itemdetail-area-rose');
    // The legend sits below the time labels, not on them.
    const gap = await h.eval(() => {
      const legend = document.querySelector('#gi-history-chart .apexcharts-legend').getBoundingClientRect();
      const labels = Array.from(document.querySelectorAll('#gi-history-chart .apexcharts-xaxis-label'))
        .filter((e) => e.textContent !== '').map((e) => e.getBoundingClientRect().bottom);
      return labels.length ? legend.top - Math.max(...labels) : null;
    });
    assert.ok(gap !== null && gap >= 0, 'legend overlaps the time labels by ' + -gap + ' px');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the chart library is loaded by the first chart, once for two quick opens; a failed load says so', async () => {
  const h = await openDashboard(browser(), { answers: petAnswers() });
  try {
    const loads = () => h.requests.filter((u) => u.endsWith('/apexcharts.min.js')).length;
    const scripts = () => h.eval(() => document.querySelectorAll('script[src$="apexcharts.min.js"]').length);
    assert.equal(await h.eval(() => typeof window.ApexCharts), 'undefined');
    assert.equal(await scripts(), 0);
    assert.equal(loads(), 0);

    // The library is held at the door: the first open waits on it, the second joins it.
    let open;
    const gate = new Promise((resolve) => { open = resolve; });
    await h.page.route('**/apexcharts.min.js', async (route) => {
      await gate;
      return route.fallback();
    });
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await inDash(h, (m) => { m.gameitems.gi.__first = m.itemdetail.openItemDetail('pets', 'Frost Dragon'); });
    await h.waitFor(() => document.querySelectorAll('script[src$="apexcharts.min.js"]').length === 1);
    await inDash(h, (m) => { m.gameitems.gi.__second = m.itemdetail.openItemDetail('pets', 'Frost Dragon'); });
    await h.waitFor(() => !document.getElementById('gi-detail-body').classList.contains('loading'));
    assert.equal(await h.page.isVisible('#gi-history-empty'), false, 'no note while the library loads');
    assert.equal(await inDash(h, (m) => m.itemdetail.detail.chart), null);
    open();
    await inDash(h, (m) => Promise.all([m.gameitems.gi.__first, m.gameitems.gi.__second]));
    assert.equal(await scripts(), 1);
    assert.equal(loads(), 1);
    assert.deepEqual(await inDash(h, (m) => m.itemdetail.detail.chart.opts.series.map((s) => s.name)), ['Regular', 'Neon', 'Mega']);
    await h.waitFor(() => document.querySelectorAll('#gi-history-chart .apexcharts-canvas').length === 1);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }

  // A library that does not load leaves the chart area's note, in words.
  const f = await openDashboard(browser(), { answers: petAnswers() });
  try {
    await f.page.route('**/apexcharts.min.js', (route) => route.fulfill({ status: 404, body: '' }));
    await inDash(f, (m) => m.frame.showPage('gameitems'));
    await inDash(f, (m) => m.itemdetail.openItemDetail('pets', 'Frost Dragon'));
    assert.equal(await f.page.isVisible('#gi-history-empty'), true);
    assert.equal(await text(f, '#gi-history-empty'), 'Could not load the value history: the chart could not be drawn');
    assert.equal(await f.eval(() => document.querySelectorAll('script[src$="apexcharts.min.js"]').length), 0, 'a failed load is forgotten');
  } finally {
    await f.close();
  }
});

test('a range chosen while the item loads is the one drawn; the tooltip speaks the active unit', async () => {
  const h = await openDashboard(browser(), { answers: petAnswers({ values_get_item_history_multi: { hold: true } }) });
  try {
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await inDash(h, (m) => { m.itemdetail.openItemDetail('pets', 'Frost Dragon'); });
    await h.waitForCall('values_get_item_history_multi');
    await h.page.click('.gi-range-btn[data-range="168"]');
    assert.equal(await h.page.isVisible('#gi-history-empty'), true, 'nothing to draw yet');
    await h.release('values_get_item_history_multi', petAnswers().values_get_item_history_multi);
    // the first chart of the page waits for the chart library
    await h.waitFor(() => document.querySelector('#gi-history-chart .apexcharts-canvas') !== null);
    const drawn = () => inDash(h, (m) => {
      const c = m.itemdetail.detail.chart;
      return {
        active: document.querySelector('#gi-history-range .gi-range-btn.active').dataset.range,
        range: m.itemdetail.detail.range,
        points: c.opts.series[0].data.length,
        xLabel: c.opts.xaxis.labels.formatter(Date.UTC(2026, 11, 14)),
        tooltip: [c.opts.tooltip.y.formatter(0.0042), c.opts.tooltip.y.formatter(1430)],
      };
    });
    const week = await drawn();
    assert.deepEqual([week.active, week.range, week.xLabel], ['168', '168', 'Mon 14']);
    assert.ok(week.points >= 7 && week.points <= 9, 'daily buckets over a week: ' + week.points);
    assert.deepEqual(week.tooltip, ['0.00 RP', '1,430 RP']);
    // In Frost Dragon units a small value keeps its own precision.
    await inDash(h, (m) => m.frame.setValueMode('frost'));
    await h.page.click('.gi-range-btn[data-range="all"]');
    assert.deepEqual((await drawn()).tooltip, ['0.0042 FD', '1430.00 FD']);
    await inDash(h, (m) => m.frame.setValueMode('rp'));
    // The hover markers show only while the pointer is over the chart.
    await advance(h, 1500, 100);
    const markers = () => h.style('#gi-history-chart .apexcharts-series-markers', 'visibility');
    assert.equal(await markers(), 'hidden');
    await h.page.hover('#gi-history-chart');
    assert.equal(await markers(), 'visible');

    // Quick clicks replace the chart: one drawing is left, whatever was still animating.
    for (const [range, type] of [['24', 'candlestick'], ['720', 'area'], ['ytd', 'candlestick'], ['all', 'area']]) {
      await h.page.click(`.gi-range-btn[data-range="${range}"]`);
      await h.page.click(`.gi-type-btn[data-chart-type="${type}"]`);
    }
    await advance(h, 1500, 100);
    assert.equal(await h.page.$$eval('#gi-history-chart .apexcharts-canvas', (e) => e.length), 1);
    assert.equal(await inDash(h, (m) => m.itemdetail.detail.chart.opts.chart.type), 'area');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// The axes the chart draws: tick tables over a day, a week, a month and a
// year (and longer), read straight from the helpers.
test('axis ticks: unique, spaced by the range, bounded by whole steps', async () => {
  const H = await import('../../../src-ui/shared/history.js');
  const now = Date.UTC(2026, 11, 20, 12);
  const labels = (range, from, to, maxTicks) => H.timeAxis(range, from, to, maxTicks).ticks.map((k) => k.label);
  const cases = [
    // A day from noon to noon: midnight names the day, the first noon gives way to the last.
    ['24', now - 24 * HOUR, now, 8, ['15:00', '18:00', '21:00', 'Dec 20', '03:00', '06:00', '09:00', '12:00']],
    ['24', now - 24 * HOUR, now, 5, ['18:00', 'Dec 20', '06:00', '12:00']],
    ['168', now - 7 * DAY, now, 9, ['Sun 13', 'Mon 14', 'Tue 15', 'Wed 16', 'Thu 17', 'Fri 18', 'Sat 19', 'Sun 20', 'Mon 21']],
    ['168', now - 7 * DAY, now, 5, ['Sun 13', 'Tue 15', 'Thu 17', 'Sat 19', 'Mon 21']],
    // A month: Mondays, across the month boundary without a second label there.
    ['720', now - 30 * DAY, now, 8, ['Nov 23', 'Nov 30', 'Dec 07', 'Dec 14', 'Dec 21']],
    ['ytd', Date.UTC(2026, 0, 1), now, 6, ["Jan '26", "Mar '26", "May '26", "Jul '26", "Sep '26", "Nov '26"]],
    ['ytd', Date.UTC(2026, 0, 1), now, 12, ["Jan '26", "Feb '26", "Mar '26", "Apr '26", "May '26", "Jun '26", "Jul '26",
      "Aug '26", "Sep '26", "Oct '26", "Nov '26", "Dec '26"]],
    // Two months of history: every other Monday, never a month name twice.
    ['all', Date.UTC(2026, 9, 20), Date.UTC(2026, 11, 20), 6, ['Oct 26', 'Nov 09', 'Nov 23', 'Dec 07']],
    ['all', now - 2 * DAY, now, 8, ['Dec 18', 'Dec 19', 'Dec 20', 'Dec 21']],
    ['all', now - 3 * HOUR, now, 8, ['09:00', '10:00', '11:00', '12:00']],
    ['all', Date.UTC(2020, 0, 1), now, 8, ['2020', '2021', '2022', '2023', '2024', '2025', '2026']],
  ];
  for (const [range, from, to, maxTicks, want] of cases) {
    assert.deepEqual(labels(range, from, to, maxTicks), want, range + ' from ' + iso(from));
  }
  // Every case: unique texts, inside whole-step bounds around the points, evenly spaced
  // except for calendar months and years.
  for (const [range, from, to, maxTicks] of cases) {
    const axis = H.timeAxis(range, from, to, maxTicks);
    assert.equal(new Set(axis.ticks.map((k) => k.label)).size, axis.ticks.length);
    assert.ok(axis.min <= from && axis.max >= to && axis.min % axis.grid === 0 && axis.max % axis.grid === 0);
    assert.ok(axis.ticks.every((k) => k.t >= axis.min && k.t <= axis.max && k.t % axis.grid === 0));
    assert.ok(axis.ticks.length <= maxTicks && axis.ticks.length >= 2, range + ': ' + axis.ticks.length);
    const gaps = new Set(axis.ticks.slice(1).map((k, i) => k.t - axis.ticks[i].t));
    if (!/'|^\d{4}$/.test(axis.ticks[0].label)) assert.equal(gaps.size, 1, range + ' spacing ' + [...gaps]);
  }
});

test('value ticks: round steps, as many decimals as the step needs, never a row of zeros', async () => {
  const H = await import('../../../src-ui/shared/history.js');
  const table = [
    // A cheap item in FD: four decimals would read 0.0000 on every tick.
    [0.00002, 0.00005, ['0.00002', '0.00003', '0.00004', '0.00005']],
    // A flat series gets room around its value.
    [0.0042, 0.0042, ['0.00375', '0.00400', '0.00425', '0.00450', '0.00475']],
    [0, 0, ['0.00', '0.25', '0.50', '0.75', '1.00']],
    [0.6, 0.61, ['0.6000', '0.6025', '0.6050', '0.6075', '0.6100']],
    [12.3, 12.6, ['12.30', '12.40', '12.50', '12.60']],
    [0.3, 143.5, ['0', '50', '100', '150']],
    [1200, 5400, ['0', '2,000', '4,000', '6,000']],
    [3001, 3003, ['3,001.0', '3,001.5', '3,002.0', '3,002.5', '3,003.0']],
  ];
  for (const [lo, hi, want] of table) {
    const axis = H.valueAxis(lo, hi, 4);
    assert.deepEqual(axis.ticks.map((k) => k.label), want, lo + '..' + hi);
    assert.ok(axis.min <= lo && axis.max >= hi && axis.tickAmount === want.length - 1);
    assert.equal(axis.format(axis.ticks[1].v), want[1], 'the chart formats its ticks the same way');
  }
});

test('the drawn chart shows exactly those ticks, each once and apart', async () => {
  const t0 = CLOCK_START - 61 * DAY;
  const cheap = Array.from({ length: 61 * 4 }, (_, i) => ({
    timestamp: iso(t0 + i * 6 * HOUR), value: 0.00003 + 0.00001 * Math.sin(i / 9),
  }));
  const h = await openDashboard(browser(), {
    answers: {
      values_get_items: contractAnswer('values_get_items'),
      values_get_item: contractAnswer('values_get_item--other'),
      values_get_item_history: { value: cheap },
    },
    viewport: { width: 900, height: 600 },
    storage: {},
  });
  try {
    await inDash(h, (m) => m.frame.setValueMode('frost'));
    await inDash(h, (m) => m.frame.showPage('gameitems'));
    await inDash(h, (m) => m.itemdetail.openItemDetail('other', 'Golden Wings'));
    for (const range of ['all', '720', '168', '24']) {
      await h.page.click(`.gi-range-btn[data-range="${range}"]`);
      await advance(h, 1500, 100);
      const drawn = await h.waitFor(() => {
        const texts = (sel) => Array.from(document.querySelectorAll('#gi-history-chart ' + sel))
          .map((e) => ({ text: (e.querySelector('tspan') || e).textContent, box: e.getBoundingClientRect() }))
          .filter((l) => l.text !== '');
        const x = texts('.apexcharts-xaxis-label');
        return x.length > 1 ? { x, y: texts('.apexcharts-yaxis-label') } : null;
      });
      const xs = drawn.x.map((l) => l.text);
      assert.equal(new Set(xs).size, xs.length, range + ': ' + xs);
      for (let i = 1; i < drawn.x.length; i++) {
        assert.ok(drawn.x[i].box.left >= drawn.x[i - 1].box.right + 4, range + ': ' + xs[i - 1] + ' and ' + xs[i] + ' touch');
      }
      const ys = drawn.y.map((l) => l.text);
      assert.equal(new Set(ys).size, ys.length, range + ' value axis: ' + ys);
      assert.ok(!ys.some((y) => /^0\.0+$/.test(y) && ys.filter((z) => z === y).length > 1), ys.join());
      const planned = await inDash(h, (m) => {
        const c = m.itemdetail.detail.chart;
        const o = c.opts.xaxis;
        const out = [];
        for (let i = 0; i <= o.tickAmount; i++) out.push(o.labels.formatter(o.min + (i * (o.max - o.min)) / o.tickAmount));
        return out.filter((l) => l !== '');
      });
      assert.deepEqual(xs, planned, range);
    }
    await h.screenshot('dashboard-itemdetail-axis-24h-900');
    // The 7-day panel's long FD value ends inside its card.
    assert.deepEqual(await layoutFaults(h, '#page-gameitems'), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
