// One typeface family on every page: the shipped Geist (and Geist Mono for
// figures), loaded from the app's own font files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage } from './support/harness.mjs';
import { openDashboard } from './dashboard/dash.mjs';

const browser = useBrowser({ before, after });

async function typeface(h) {
  return h.eval(async () => {
    await document.fonts.ready;
    await document.fonts.load('400 13px Geist');
    const family = getComputedStyle(document.body).fontFamily;
    const loaded = Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'Geist' && f.status === 'loaded');
    return { first: family.split(',')[0].trim().replace(/"/g, '').replace(/'/g, ''), loaded: loaded.length > 0 };
  });
}

test('the overlay, the dashboard, the splash and the updater all set their text in Geist', async () => {
  const results = {};
  for (const path of ['index.html', 'splash.html', 'updater/index.html']) {
    const h = await openPage(browser(), path);
    try {
      results[path] = await typeface(h);
    } finally {
      await h.close();
    }
  }
  const h = await openDashboard(browser());
  try {
    results['dashboard/index.html'] = await typeface(h);
    // Figures use the family's monospace cut.
    results.mono = await h.eval(() => getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim().split(',')[0]);
  } finally {
    await h.close();
  }
  assert.deepEqual(results, {
    'index.html': { first: 'Geist', loaded: true },
    'splash.html': { first: 'Geist', loaded: true },
    'updater/index.html': { first: 'Geist', loaded: true },
    'dashboard/index.html': { first: 'Geist', loaded: true },
    mono: "'Geist Mono'",
  });
});
