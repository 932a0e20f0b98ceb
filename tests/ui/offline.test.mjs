// Every page loads from the app origin alone: no font host, no outside
// request, whatever the page shows; the dashboard's fonts come from the app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, APP_ORIGIN, IMAGE_ORIGIN, FONT_FILES } from './support/harness.mjs';
import { openDashboard, inDash, advance } from './dashboard/dash.mjs';

const browser = useBrowser({ before, after });

function outside(h) {
  return h.requests.filter((u) => !u.startsWith(APP_ORIGIN + '/') && !u.startsWith(IMAGE_ORIGIN + '/'));
}

test('overlay and splash pages make no request outside the app origin', async () => {
  for (const pagePath of ['index.html', 'splash.html']) {
    const h = await openPage(browser(), pagePath, { clock: { time: Date.UTC(2026, 11, 20) } });
    try {
      await h.clock.runFor(3000);
      await h.settle();
      assert.deepEqual(outside(h), [], pagePath);
      assert.deepEqual(h.errors, [], pagePath);
    } finally {
      await h.close();
    }
  }
});

test('the dashboard and each of its pages make no request outside the app origin', async () => {
  const h = await openDashboard(browser());
  try {
    const ids = await h.page.$$eval('[data-page]', (els) => [...new Set(els.map((e) => e.dataset.page)), 'versions']);
    for (const id of ids) {
      await inDash(h, (m, page) => m.frame.showPage(page), id);
      await advance(h, 500, 250);
    }
    const sheet = await h.page.$$eval('link[rel="stylesheet"]', (els) => els.map((e) => e.getAttribute('href')));
    assert.ok(sheet.includes('../fonts/geist.css'));
    assert.ok(!sheet.some((href) => /^(https?:)?\/\//.test(href)), 'no style sheet from elsewhere');
    const csp = await h.page.$eval('meta[http-equiv="Content-Security-Policy"]', (el) => el.content);
    assert.match(csp, /font-src 'self';/);
    assert.match(csp, /style-src 'self' 'unsafe-inline';/);
    assert.deepEqual(outside(h), []);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('Geist and Geist Mono load from the app origin in every weight the sheet names', async () => {
  assert.equal(FONT_FILES.length, 12);
  const h = await openDashboard(browser());
  try {
    const loaded = await h.eval(async () => {
      const faces = [['Geist', [400, 500, 600, 700]], ['Geist Mono', [400, 500]]];
      const out = [];
      for (const [family, weights] of faces) {
        for (const w of weights) {
          // Latin and latin-ext text, so both files of the weight are fetched.
          const got = await document.fonts.load(`${w} 16px "${family}"`, 'A\u0141');
          out.push(`${family} ${w} ${got.length}`);
        }
      }
      return out;
    });
    assert.deepEqual(loaded, [
      'Geist 400 2', 'Geist 500 2', 'Geist 600 2', 'Geist 700 2', 'Geist Mono 400 2', 'Geist Mono 500 2',
    ]);
    const fonts = h.requests.filter((u) => u.endsWith('.woff2')).map((u) => u.slice(APP_ORIGIN.length)).sort();
    assert.deepEqual(fonts, FONT_FILES.map((f) => '/fonts/' + f).sort());
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
