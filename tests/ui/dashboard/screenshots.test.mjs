// Every page of the dashboard in two themes and at three window sizes (1200 x 780,
// 900 x 600, and 1200 x 780 zoomed to 150 %), filled from the contract samples,
// photographed for a reviewer (<output folder>/pages-<page>-<theme>-<size>.png).
// Each page must have loaded (its section shown, no "Loading..." text left,
// nothing reported by the page) and must hold its layout: nothing cut, spilling
// or out of reach (layout.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, makePng } from '../support/harness.mjs';
import { openDashboard, inDash, advance } from './dash.mjs';
import { itemPictures } from './pictures.mjs';
import { SIZES, layoutFaults } from './layout.mjs';

const browser = useBrowser({ before, after });
const CROP = makePng(24, (x, y) => [40 + x * 8, 90, 160 + y * 3, 255]).toString('base64');
const SHOT = makePng(96, (x, y) => [20 + x, 40 + y, 70, 255]).toString('base64');

const PAGES = ['overview', 'console', 'capture', 'gameitems', 'valueupdates', 'tradehistory', 'calculator', 'account',
  'settings', 'versions'];

// Names longer than a side's head, so the trade card must end them with an ellipsis.
const LONG_NAMES = { myUsername: 'StarryNightTrader99', theirUsername: 'MoonlitMarshmallowCollectorOfEveryDragon' };
function tradeHistory() {
  const trades = contractAnswer('get_trade_history').value;
  return [{ ...trades[0], ...LONG_NAMES }, ...trades.slice(1)];
}

function answers(theme) {
  const meta = { badge_name: 'Neon', badge_confidence: 0.91, badge_probs: { Neon: 0.91, Mega: 0.04, Fly: 0.03, Ride: 0.02 },
    class_name: 'Shadow Dragon', confidence: 0.97 };
  return {
    get_settings: { value: { ...contractAnswer('get_settings').value, overlayTheme: theme, captureWindow: true } },
    get_logs: contractAnswer('get_logs'),
    get_trade_history: { value: tradeHistory() },
    values_get_item: contractAnswer('values_get_item'),
    values_get_item_history_multi: contractAnswer('values_get_item_history_multi'),
    values_get_items: contractAnswer('values_get_items'),
    values_get_changes: contractAnswer('values_get_changes'),
    get_value_source: contractAnswer('get_value_source'),
    auth_get_stored_credentials: { value: { ...contractAnswer('auth_get_stored_credentials').value, username: 'PlayerOne' } },
    auth_get_roblox_avatar: { value: { url: '' } },
    get_screenshot: { value: { data: SHOT, timestamp: Date.UTC(2026, 11, 20, 12, 0, 0) } },
    get_capture_folders: { value: [
      { name: 'my_items', images: [{ filename: '001_Shadow_Dragon_0.97.png', data: CROP, meta }] },
      { name: 'their_items', images: [{ filename: '002_Frost_Dragon_0.88.png', data: CROP }] },
    ] },
    list_test_captures: { value: [{ path: '/captures/trade_01.png', filename: 'trade_01.png' }] },
    get_test_capture_thumbnail: { value: SHOT },
    process_test_capture: { value: {
      confirmationOpen: false, percentDiff: 12.7, processingMs: 138, verdict: 'WIN',
      yourSide: { items: [{ name: 'Shadow Dragon', variant: 'Neon', confidence: 0.96, value: 5.1, demand: 'High' }], totalFrost: 5.1 },
      theirSide: { items: [{ name: 'Frost Dragon', variant: 'normal', confidence: 0.74, value: 4.2 },
        { name: 'Cow', confidence: 0.52, value: 0.3 }], totalFrost: 4.5 },
    } },
    get_test_capture_crops: { value: { annotated: SHOT, test_my_items: [{ data: CROP }], test_their_items: [{ data: CROP }, { data: CROP }] } },
  };
}

// The page has loaded: shown, nothing left loading.
async function assertLoaded(h, page) {
  const state = await h.eval((id) => {
    const section = document.getElementById('page-' + id);
    return { active: section.classList.contains('active'), text: section.innerText };
  }, page);
  assert.ok(state.active, page);
  assert.ok(!/Loading\.\.\./.test(state.text), page + ' still says "Loading...": ' + state.text.slice(0, 300));
}

for (const size of SIZES) {
  for (const theme of ['obsidian', 'frost']) {
    test('every page in the ' + theme + ' theme at ' + size.name, async () => {
      const h = await openDashboard(browser(), {
        answers: answers(theme), viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor, images: itemPictures,
      });
      const faults = [];
      // With a dialog open only the dialog is looked at: the page lies behind its backdrop.
      const shot = async (name, root = 'body') => {
        for (const f of await layoutFaults(h, root)) faults.push(name + ': ' + f);
        await h.screenshot('pages-' + name + '-' + theme + '-' + size.name);
      };
      try {
        assert.equal(await h.eval(() => document.documentElement.className), theme === 'obsidian' ? '' : 'theme-' + theme);
        for (const page of PAGES) {
          await inDash(h, (m, id) => m.frame.showPage(id), page);
          await advance(h, 600, 100);
          await assertLoaded(h, page);
          await shot(page);
        }
        // The capture page's test tab too.
        await inDash(h, (m) => m.frame.showPage('capture', { tab: 'test' }));
        await h.waitFor(() => document.querySelector('.tc-thumb') !== null);
        await h.page.click('.tc-thumb');
        await h.waitFor(() => document.querySelector('.tc-result-content') !== null);
        await advance(h, 300, 100);
        await shot('capture-test');
        // An item's detail view with its chart.
        await inDash(h, (m) => m.frame.showPage('gameitems'));
        await inDash(h, (m) => m.frame.callPage('gameitems', 'openItemDetail', 'pets', 'Frost Dragon'));
        await advance(h, 1500, 100);
        await h.waitFor(() => document.querySelector('#gi-history-chart .apexcharts-xaxis-label') !== null);
        await shot('itemdetail');
        // The calculator with a few items on each side: the verdict card keeps its label and totals.
        await inDash(h, (m) => {
          const item = (name, value, variant) => ({ name, category: 'pets', value, variant, rarity: 'Legendary' });
          m.calculator.calc.yours.push(item('Frost Dragon', 4.2, 'NeonFlyRide'), item('Shadow Dragon', 5.1, 'Regular'));
          m.calculator.calc.theirs.push(item('Golden Wings', 0.35, 'Regular'));
        });
        await inDash(h, (m) => m.frame.showPage('calculator'));
        await advance(h, 600, 100);
        await shot('calculator-items');
        // Its picker: the list, then a pet's variants.
        await h.page.click('#calc-grid-theirs .calc-slot.add');
        await h.waitFor(() => document.querySelectorAll('.calc-pick-card').length > 0);
        await advance(h, 400, 100);
        await shot('calculator-picker', '#calc-picker-backdrop');
        await h.page.click('.calc-pick-card:first-child');
        await h.waitFor(() => !document.getElementById('calc-variant-view').classList.contains('hidden'));
        await advance(h, 400, 100);
        await shot('calculator-variants', '#calc-picker-backdrop');
        await h.page.keyboard.press('Escape');
        await h.waitFor(() => !document.getElementById('calc-picker-backdrop').classList.contains('visible'));
        // The game launch dialog of the start flow, with its private-server code field.
        await inDash(h, (m) => m.frame.showPage('overview'));
        await inDash(h, (m) => m.startflow.showLaunchDialog());
        await h.page.click('.launch-mode-tab[data-mode="private"]');
        await advance(h, 400, 100);
        await shot('launch-dialog', '#launch-dialog-backdrop');
        await h.page.click('#launch-cancel-btn');
        // A failed update check stays in the title bar, beside the name and the version.
        await h.setAnswer('velopack_check', { error: 'the update feed could not be reached' });
        await h.page.hover('.titlebar-info');
        await h.page.click('#titlebar-update-btn');
        await h.waitFor(() => !document.getElementById('titlebar-update-alert').hidden);
        await h.page.mouse.move(size.viewport.width / 2, size.viewport.height / 2);
        await h.waitFor(() => getComputedStyle(document.querySelector('.titlebar-hover-action')).opacity === '0');
        await shot('titlebar-alert', '.titlebar');
        assert.deepEqual(faults, [], 'layout faults:\n' + faults.join('\n'));
        assert.deepEqual(h.errors, []);
      } finally {
        await h.close();
      }
    });
  }
}
