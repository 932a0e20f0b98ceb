// The capture page: crop labels and confidence classes, the live tab's
// polling (none with the setting off), the crop panel kept across refreshes
// with the same names, images only from plain Base64, names as text, the test
// tab's list, run and result, and every failed answer shown as a text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, makePng } from '../support/harness.mjs';
import { openDashboard, inDash, advance, text } from './dash.mjs';
import {
  cropLabel, confidenceClass, percentText, frostText, verdictClass, verdictText, isBase64Image, cropFingerprint,
} from '../../../src-ui/dashboard/pages/capture-rules.js';

const browser = useBrowser({ before, after });
const SETTINGS = contractAnswer('get_settings').value;
const PNG = makePng(8, () => [200, 60, 60, 255]).toString('base64');
const HOSTILE = '"><img src=x onerror="window.__pwned=1">';

test('crop labels, confidence classes and result texts', () => {
  for (const [file, label] of [
    ['003_Shadow_Dragon_0.97.png', 'Shadow Dragon (0.97)'],
    ['12_Cow_0.5.png', 'Cow (0.5)'],
    ['001_Neon_Fly_Ride_Frost_Dragon_0.88.png', 'Neon Fly Ride Frost Dragon (0.88)'],
    ['plain.png', 'plain'],
    ['7_0.9.png', '7_0.9'],
  ]) assert.equal(cropLabel(file), label, file);
  for (const [c, cls, pct] of [
    [0.95, 'tc-conf-high', '95.0%'], [0.9, 'tc-conf-high', '90.0%'], [0.89, 'tc-conf-mid', '89.0%'],
    [0.7, 'tc-conf-mid', '70.0%'], [0.69, 'tc-conf-low', '69.0%'], [undefined, 'tc-conf-low', '?%'],
    [null, 'tc-conf-low', '?%'], ['0.95', 'tc-conf-low', '?%'],
  ]) {
    assert.equal(confidenceClass(c), cls, String(c));
    assert.equal(percentText(c), pct, String(c));
  }
  assert.deepEqual([verdictClass('WIN'), verdictClass('LOSS'), verdictClass('FAIR'), verdictClass('?')],
    ['tc-win', 'tc-loss', 'tc-fair', 'tc-fair']);
  assert.deepEqual([verdictText('FAIR', 0), verdictText('WIN', 12.345), verdictText('LOSS', -3), verdictText('WIN')],
    ['FAIR (0.0%)', 'WIN (+12.3%)', 'LOSS (-3.0%)', 'WIN']);
  assert.deepEqual([frostText(1.5), frostText(undefined)], ['1.50', '?']);
  assert.deepEqual([isBase64Image(PNG), isBase64Image('abc=='), isBase64Image(HOSTILE), isBase64Image('a b'),
    isBase64Image(''), isBase64Image(null)], [true, true, false, false, false, false]);
  assert.equal(cropFingerprint([{ name: 'my_items', images: [{ filename: 'a.png' }, { filename: 'b.png' }] },
    { name: 'their_items', images: [] }]), 'my_items:a.png,b.png|their_items:');
});

async function openCapture({ settings = {}, answers = {} } = {}) {
  const h = await openDashboard(browser(), {
    answers: { get_settings: { value: { ...SETTINGS, ...settings } }, ...answers },
  });
  await h.clearCalls();
  await inDash(h, (m) => m.frame.showPage('capture'));
  return h;
}

const shown = (h, id) => h.eval((i) => !document.getElementById(i).classList.contains('hidden'), id);

test('setting off: the disabled panel, and no screenshot call in 10 s of page time', async () => {
  const h = await openCapture({ settings: { captureWindow: false } });
  try {
    assert.deepEqual([await shown(h, 'capture-disabled'), await shown(h, 'capture-content')], [true, false]);
    assert.equal(await text(h, '#capture-disabled .capture-disabled-title'), 'Capture Disabled');
    await advance(h, 10000, 500);
    assert.equal((await h.calls('get_screenshot')).length, 0);
    assert.equal((await h.calls('get_capture_folders')).length, 0);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('setting on with the stub answers: empty texts, polling every 2 s only while shown', async () => {
  const h = await openCapture({
    settings: { captureWindow: true },
    answers: { get_screenshot: contractAnswer('get_screenshot'), get_capture_folders: contractAnswer('get_capture_folders') },
  });
  try {
    assert.deepEqual([await shown(h, 'capture-disabled'), await shown(h, 'capture-content')], [false, true]);
    assert.equal(await text(h, '#capture-empty'), 'No capture available');
    assert.equal(await text(h, '#capture-info'), '');
    assert.equal(await text(h, '#crop-folders'), 'No item crops yet');
    assert.equal((await h.calls('get_screenshot')).length, 1, 'once at once');
    await advance(h, 6000, 250);
    assert.equal((await h.calls('get_screenshot')).length, 4, 'then every 2 s');
    await inDash(h, (m) => m.frame.showPage('overview'));
    await advance(h, 6000, 500);
    assert.equal((await h.calls('get_screenshot')).length, 4, 'nothing once the page is left');
  } finally {
    await h.close();
  }
});

test('a screenshot shows with its time; markup in Base64 is never shown; a slow answer is not stacked', async () => {
  const ts = Date.UTC(2026, 11, 20, 12, 0, 0);
  const h = await openCapture({
    settings: { captureWindow: true },
    answers: { get_screenshot: { value: { data: PNG, timestamp: ts } } },
  });
  try {
    assert.ok(await h.eval(() => document.getElementById('capture-img').classList.contains('visible')));
    assert.equal(await h.eval(() => document.getElementById('capture-img').getAttribute('src').slice(0, 22)), 'data:image/png;base64,');
    const time = await h.eval((t) => new Date(t).toLocaleTimeString(), ts);
    assert.equal(await h.eval(() => document.getElementById('capture-info').textContent),
      'Last updated ' + time + '  \u00b7  Auto-refreshing every 2s');
    assert.ok(!(await shown(h, 'capture-empty')));

    h.setAnswer('get_screenshot', { value: { data: HOSTILE, timestamp: ts } });
    await advance(h, 2000, 250);
    assert.ok(!(await h.eval(() => document.getElementById('capture-img').classList.contains('visible'))));
    assert.equal(await h.eval(() => document.getElementById('capture-img').hasAttribute('src')), false);
    assert.equal(await h.eval(() => document.querySelectorAll('#page-capture img[src="x"]').length), 0);
    assert.equal(await h.eval(() => window.__pwned), undefined);

    // An answer that takes longer than the period: no second call while it is out.
    h.setAnswer('get_screenshot', { hold: true });
    await h.clearCalls();
    await advance(h, 7000, 250);
    assert.equal((await h.calls('get_screenshot')).length, 1);
    await h.release('get_screenshot', { value: null });
    await advance(h, 2000, 250);
    assert.equal((await h.calls('get_screenshot')).length, 2);
  } finally {
    await h.close();
  }
});

const META = {
  badge_name: 'Neon', badge_confidence: 0.914, badge_probs: { Neon: 0.914, Mega: 0.05, Fly: 0.02 },
  class_name: 'Shadow Dragon', confidence: 0.97,
};
const folders = (names) => [
  { name: 'my_items', images: names.map((f) => ({ filename: f, data: PNG, meta: META })) },
  { name: 'their_items', images: [{ filename: '001_<b>Cow</b>_0.5.png', data: HOSTILE }] },
];

test('crop folders: labels, badge panel kept across refreshes with the same names, closed by a new name', async () => {
  const h = await openCapture({
    settings: { captureWindow: true },
    answers: { get_capture_folders: { value: folders(['003_Shadow_Dragon_0.97.png']) } },
  });
  try {
    assert.deepEqual(await h.page.$$eval('.crop-folder-header', (els) => els.map((e) => e.textContent)), ['Your Items', 'Their Items']);
    assert.deepEqual(await h.page.$$eval('.crop-label', (els) => els.map((e) => e.textContent)),
      ['Shadow Dragon (0.97)', '<b>Cow</b> (0.5)']);
    assert.equal(await h.page.$$eval('.crop-folder:nth-child(2) .crop-card img', (els) => els.length), 0,
      'a crop whose data is not plain Base64 has no image');
    assert.equal(await h.page.$$eval('.crop-label b', (els) => els.length), 0, 'names are text');

    await h.page.click('.crop-folder:first-child .crop-card');
    const panel = () => h.page.$$eval('.crop-badge-detail', (els) => els.map((p) => ({
      header: p.querySelector('.cbd-header').textContent,
      badge: p.querySelector('.cbd-badge').textContent,
      conf: p.querySelector('.cbd-conf').textContent,
      rows: Array.from(p.querySelectorAll('.cbd-prob-row')).map((r) => [
        r.querySelector('.cbd-prob-label').textContent, r.querySelector('.cbd-prob-fill').style.width,
        r.querySelector('.cbd-prob-val').textContent, getComputedStyle(r.querySelector('.cbd-prob-fill')).backgroundColor]),
      base: p.querySelector('.cbd-class').textContent,
    })));
    const open = [{
      header: 'Badge Classification', badge: 'Neon', conf: '91.4%',
      rows: [['Neon', '91.4%', '91.4%', 'rgb(178, 75, 243)'], ['Mega', '5%', '5.0%', 'rgb(255, 71, 87)'],
        ['Fly', '2%', '2.0%', 'rgb(91, 206, 250)'], ['Ride', '0%', '0.0%', 'rgb(245, 166, 35)']],
      base: 'Base: Shadow Dragon (97.0%)',
    }];
    assert.deepEqual(await panel(), open);

    // Refreshes with the same file names (new bytes) keep the panel open.
    h.setAnswer('get_capture_folders', { value: folders(['003_Shadow_Dragon_0.97.png']).map((f) => ({ ...f, images: f.images.map((i) => ({ ...i, data: PNG + 'AA' })) })) });
    await advance(h, 4000, 250);
    assert.deepEqual(await panel(), open);
    // A click on the open card closes it; a click on a card without meta does nothing.
    await h.page.click('.crop-folder:first-child .crop-card .crop-label');
    assert.deepEqual(await panel(), []);
    await h.page.click('.crop-folder:nth-child(2) .crop-card');
    assert.deepEqual(await panel(), []);
    await h.page.click('.crop-folder:first-child .crop-card');
    assert.equal((await panel()).length, 1);

    // A new file name redraws the folders: the panel is gone.
    h.setAnswer('get_capture_folders', { value: folders(['003_Shadow_Dragon_0.97.png', '004_Cow_0.81.png']) });
    await advance(h, 2000, 250);
    assert.deepEqual(await panel(), []);
    assert.equal(await h.page.$$eval('.crop-folder:first-child .crop-card', (els) => els.length), 2);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('failed answers are shown as texts, never as a page that waits', async () => {
  const h = await openCapture({
    settings: { captureWindow: true },
    answers: {
      get_screenshot: { error: 'command get_screenshot is not available in this build yet' },
      get_capture_folders: { error: 'state not managed' },
    },
  });
  try {
    assert.equal(await text(h, '#capture-error'), 'Could not load the screenshot: command get_screenshot is not available in this build yet');
    assert.equal(await text(h, '#crop-folders'), 'Could not load the item crops: state not managed');
    assert.equal(await text(h, '#capture-empty'), 'No capture available');
    // Once both answer again, the texts go.
    h.setAnswer('get_screenshot', { value: null });
    h.setAnswer('get_capture_folders', { value: [] });
    await advance(h, 2000, 250);
    assert.ok(!(await shown(h, 'capture-error')));
    assert.equal(await text(h, '#crop-folders'), 'No item crops yet');

    // The settings cannot be read: said so, and nothing polls.
    h.setAnswer('get_settings', { error: 'state not managed' });
    await h.clearCalls();
    await inDash(h, (m) => m.frame.showPage('capture'));
    assert.equal(await text(h, '#capture-error'), 'Could not read the settings: state not managed');
    assert.deepEqual([await shown(h, 'capture-disabled'), await shown(h, 'capture-content')], [false, false]);
    await advance(h, 4000, 500);
    assert.equal((await h.calls('get_screenshot')).length, 0);
  } finally {
    await h.close();
  }
});

async function toTestTab(h) {
  await h.page.click('[data-cap-tab-btn="test"]');
  await h.settle();
}

const headerButtons = (h) => h.page.$$eval('#page-capture .page-actions button',
  (els) => els.filter((b) => !b.classList.contains('hidden')).map((b) => b.id));

test('test tab: buttons per tab, the stub answers, list failure and reload', async () => {
  const h = await openCapture({
    settings: { captureWindow: true },
    answers: { list_test_captures: contractAnswer('list_test_captures'), open_test_captures_folder: { value: null } },
  });
  try {
    assert.deepEqual(await headerButtons(h), ['save-raw-capture-btn', 'open-captures-btn']);
    await toTestTab(h);
    assert.deepEqual(await headerButtons(h), ['tc-open-folder-btn', 'tc-refresh-btn']);
    assert.ok(await h.eval(() => document.getElementById('cap-tab-test').classList.contains('active')));
    assert.equal(await text(h, '#tc-image-list'), 'No test captures found. Place .png or .jpg files in the test_captures folder.');
    assert.equal(await text(h, '#tc-results'), 'Select an image to analyze');
    // The live refresh stopped with the switch; a second click on the current tab does nothing.
    await h.clearCalls();
    await toTestTab(h);
    await advance(h, 4000, 500);
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c !== 'get_overlay_status'), []);

    await h.page.click('#tc-open-folder-btn');
    await h.waitForCall('open_test_captures_folder');
    h.setAnswer('list_test_captures', { error: 'command list_test_captures is not available in this build yet' });
    await h.page.click('#tc-refresh-btn');
    await h.settle();
    assert.equal(await text(h, '#tc-image-list'), 'Could not list the test captures: command list_test_captures is not available in this build yet');

    // Back on the live tab the refresh runs again.
    await h.clearCalls();
    await h.page.click('[data-cap-tab-btn="live"]');
    await h.waitForCall('get_screenshot');
  } finally {
    await h.close();
  }
});

const RESULT = {
  confirmationOpen: true, percentDiff: 0, processingMs: 142, verdict: 'FAIR',
  yourSide: { items: [
    { name: 'Shadow Dragon', variant: 'Neon', confidence: 0.95, value: 12.5, demand: 'High' },
    { name: '<i>Cow</i>', variant: 'normal', confidence: 0.7, value: 0.25 },
    { confidence: undefined },
  ], totalFrost: 12.75 },
};

test('test run: thumbnails, processing, the result with its columns, errors and a newer pick winning', async () => {
  const h = await openCapture({
    answers: {
      list_test_captures: { value: [{ path: '/t/a.png', filename: 'a.png' }, { path: '/t/b.png', filename: 'b <x>.png' }] },
      get_test_capture_thumbnail: { match: [{ args: { filePath: '/t/a.png' }, answer: { value: PNG } }], otherwise: { value: HOSTILE } },
      process_test_capture: { hold: true },
      get_test_capture_crops: { value: { annotated: PNG, test_my_items: [{ data: PNG }, { data: HOSTILE }], test_their_items: [] } },
    },
  });
  try {
    await toTestTab(h);
    await h.waitFor(() => document.querySelectorAll('.tc-thumb').length === 2);
    assert.deepEqual(await h.page.$$eval('.tc-thumb', (els) => els.map((t) => [t.querySelector('img') !== null, t.querySelector('.tc-thumb-label').textContent])),
      [[true, 'a.png'], [false, 'b <x>.png']]);
    assert.deepEqual((await h.calls('get_test_capture_thumbnail')).map((c) => c.args.filePath), ['/t/a.png', '/t/b.png'], 'one after the other');

    await h.page.click('.tc-thumb:nth-child(2)');
    assert.equal(await text(h, '#tc-results'), 'Processing b <x>.png...');
    await h.page.click('.tc-thumb:nth-child(1)');
    assert.deepEqual(await h.page.$$eval('.tc-thumb', (els) => els.map((t) => t.classList.contains('active'))), [true, false]);
    // The first pick's answer comes late and is dropped; the second's is drawn.
    await h.release('process_test_capture', { value: { error: 'late' } }, (await h.calls('process_test_capture'))[0].id);
    assert.equal(await text(h, '#tc-results'), 'Processing a.png...');
    await h.release('process_test_capture', { value: RESULT });
    await h.waitFor(() => document.querySelector('.tc-result-content') !== null);
    const r = await h.eval(() => {
      const q = (s) => document.querySelector(s);
      const cols = Array.from(document.querySelectorAll('.tc-item-col')).map((c) => ({
        header: c.querySelector('.tc-col-header').textContent,
        rows: Array.from(c.querySelectorAll('.tc-item-row')).map((row) => [
          row.querySelector('img') !== null, row.querySelector('.tc-item-name').textContent,
          row.querySelector('.tc-conf').className, row.querySelector('.tc-item-meta').textContent]),
        none: c.querySelector('.tc-no-items') ? c.querySelector('.tc-no-items').textContent : null,
      }));
      return {
        header: [q('.tc-filename').textContent, q('.tc-verdict').className, q('.tc-verdict').textContent,
          q('.tc-confirm-badge').textContent, q('.tc-processing').textContent],
        annotated: q('.tc-annotated') ? q('.tc-annotated').alt : null,
        cols,
        markup: document.querySelectorAll('#tc-results i').length,
      };
    });
    assert.deepEqual(r.header, ['a.png', 'tc-verdict tc-fair', 'FAIR (0.0%)', 'Confirmation', '142ms']);
    assert.equal(r.annotated, 'Annotated');
    assert.deepEqual(r.cols, [
      { header: 'Your Items (3) 12.75 Frost', none: null, rows: [
        [true, 'Shadow DragonNeon', 'tc-conf tc-conf-high', '95.0%12.50 FrostHigh'],
        [false, '<i>Cow</i>', 'tc-conf tc-conf-mid', '70.0%0.25 Frost'],
        [false, 'Unknown', 'tc-conf tc-conf-low', '?%? Frost'],
      ] },
      { header: 'Their Items (0) ? Frost', none: 'No items detected', rows: [] },
    ]);
    assert.equal(r.markup, 0);

    // The stub answer: both columns empty with "?" totals.
    h.setAnswer('process_test_capture', contractAnswer('process_test_capture'));
    h.setAnswer('get_test_capture_crops', contractAnswer('get_test_capture_crops'));
    await h.page.click('.tc-thumb:nth-child(2)');
    await h.waitFor(() => document.querySelector('.tc-filename') && document.querySelector('.tc-filename').textContent === 'b <x>.png');
    assert.deepEqual(await h.page.$$eval('.tc-col-header', (els) => els.map((e) => e.textContent)), ['Your Items (0) ? Frost', 'Their Items (0) ? Frost']);
    assert.equal(await h.page.$$eval('.tc-verdict', (els) => els.length), 0);

    // An error in the answer, and a refused call: "Error: ..." and no crops asked.
    for (const [spec, shownText] of [[{ value: { error: 'no model loaded' } }, 'Error: no model loaded'],
      [{ error: 'command process_test_capture is not available in this build yet' }, 'Error: command process_test_capture is not available in this build yet']]) {
      h.setAnswer('process_test_capture', spec);
      await h.clearCalls();
      await h.page.click('.tc-thumb:nth-child(1)');
      await h.waitFor((t) => document.querySelector('#tc-results .tc-error') && document.querySelector('#tc-results').textContent === t, shownText);
      assert.equal((await h.calls('get_test_capture_crops')).length, 0);
    }

    // The selection stays across a reload of the list.
    await h.page.click('#tc-refresh-btn');
    await h.waitFor(() => document.querySelectorAll('.tc-thumb').length === 2);
    assert.deepEqual(await h.page.$$eval('.tc-thumb', (els) => els.map((t) => t.classList.contains('active'))), [true, false]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('"Save Raw Capture" with the stub answer reads "Failed" for 2 s', async () => {
  const h = await openCapture({ answers: { save_raw_capture: contractAnswer('save_raw_capture') } });
  try {
    const btn = () => h.eval(() => {
      const b = document.getElementById('save-raw-capture-btn');
      return [b.textContent, b.disabled];
    });
    await h.page.click('#save-raw-capture-btn');
    await h.settle();
    assert.deepEqual(await btn(), ['Failed', true]);
    await advance(h, 1900, 100);
    assert.deepEqual(await btn(), ['Failed', true]);
    await advance(h, 200, 100);
    assert.deepEqual(await btn(), ['Save Raw Capture', false]);
  } finally {
    await h.close();
  }
});
