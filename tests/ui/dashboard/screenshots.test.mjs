// Every page of the dashboard in two themes, filled from the contract samples,
// photographed for a reviewer (tests/ui/output/pages-<page>-<theme>.png).
// Each page must have loaded: its section shown, no "Loading..." text left and
// nothing reported by the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, contractAnswer, makePng } from '../support/harness.mjs';
import { openDashboard, inDash, advance } from './dash.mjs';

const browser = useBrowser({ before, after });
const CROP = makePng(24, (x, y) => [40 + x * 8, 90, 160 + y * 3, 255]).toString('base64');
const SHOT = makePng(96, (x, y) => [20 + x, 40 + y, 70, 255]).toString('base64');

const PAGES = ['overview', 'console', 'capture', 'gameitems', 'valueupdates', 'tradehistory', 'calculator', 'account',
  'settings', 'versions'];

function answers(theme) {
  const meta = { badge_name: 'Neon', badge_confidence: 0.91, badge_probs: { Neon: 0.91, Mega: 0.04, Fly: 0.03, Ride: 0.02 },
    class_name: 'Shadow Dragon', confidence: 0.97 };
  return {
    get_settings: { value: { ...contractAnswer('get_settings').value, overlayTheme: theme, captureWindow: true } },
    get_logs: contractAnswer('get_logs'),
    get_trade_history: contractAnswer('get_trade_history'),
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

for (const theme of ['obsidian', 'frost']) {
  test('every page in the ' + theme + ' theme', async () => {
    const h = await openDashboard(browser(), { answers: answers(theme), viewport: { width: 1200, height: 780 } });
    try {
      assert.equal(await h.eval(() => document.documentElement.className), theme === 'obsidian' ? '' : 'theme-' + theme);
      for (const page of PAGES) {
        await inDash(h, (m, id) => m.frame.showPage(id), page);
        await advance(h, 600, 100);
        const state = await h.eval((id) => {
          const section = document.getElementById('page-' + id);
          return { active: section.classList.contains('active'), text: section.innerText };
        }, page);
        assert.ok(state.active, page);
        assert.ok(!/Loading\.\.\./.test(state.text), page + ' still says "Loading...": ' + state.text.slice(0, 300));
        await h.screenshot('pages-' + page + '-' + theme);
      }
      // The capture page's test tab too.
      await inDash(h, (m) => m.frame.showPage('capture', { tab: 'test' }));
      await h.waitFor(() => document.querySelector('.tc-thumb') !== null);
      await h.page.click('.tc-thumb');
      await h.waitFor(() => document.querySelector('.tc-result-content') !== null);
      await advance(h, 300, 100);
      await h.screenshot('pages-capture-test-' + theme);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });
}
