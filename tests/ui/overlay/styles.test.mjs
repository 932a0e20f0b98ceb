// Styles and themes by computed style, and screenshots for a reviewer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { useBrowser, contractAnswer, PAGE_ROOT } from '../support/harness.mjs';
import { openOverlay, showTrade, sampleTrade } from './helpers.mjs';

const browser = useBrowser({ before, after });
const BACKDROP = '#2b3a4a'; // stands in for the game behind the transparent window

const THEMES = {
  obsidian: { accent: '#a78bfa', card: 'rgba(8, 6, 16, 0.85)' },
  frost: { accent: '#60a5fa', card: 'rgba(6, 10, 22, 0.85)' },
  rose: { accent: '#f472b6', card: 'rgba(16, 6, 14, 0.85)' },
  emerald: { accent: '#34d399', card: 'rgba(4, 14, 10, 0.85)' },
};

async function openWithTrade(options = {}) {
  const h = await openOverlay(browser(), {
    clock: true,
    freeze: true,
    answers: { values_get_item: contractAnswer('values_get_item'), values_get_item_history: contractAnswer('values_get_item_history') },
    ...options,
  });
  // computed colours are read at once, not halfway through a transition
  await h.page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  await h.emit('setting-changed', { key: 'showTradeQuality', value: true });
  await showTrade(h, sampleTrade());
  await h.clock.runFor(600);
  return h;
}

test('the document: style sheets, scripts in order, and its content security policy', async () => {
  const h = await openOverlay(browser());
  try {
    const doc = await h.eval(() => ({
      lang: document.documentElement.lang,
      sheets: Array.from(document.querySelectorAll('link[rel=stylesheet]')).map((l) => l.getAttribute('href')),
      scripts: Array.from(document.scripts).map((s) => [s.getAttribute('src'), s.type || 'classic']),
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      loadedSheets: document.styleSheets.length,
      apex: typeof window.ApexCharts,
    }));
    const css = ['tokens', 'themes', 'animations', 'base', 'header-pill', 'trade-card', 'verdict', 'comparison-bar', 'split-panels', 'item-row', 'detail-panel', 'calculator'];
    // The shipped font sheet follows the tokens, so that its faces win over the local one.
    const sheets = css.map((c) => `css/${c}.css`);
    sheets.splice(1, 0, 'fonts/geist.css');
    assert.deepEqual(doc.sheets, sheets);
    assert.equal(doc.loadedSheets, 13);
    // The chart library comes with the first chart the detail panel draws.
    assert.deepEqual(doc.scripts, [['shared/bridge-core.js', 'classic'], ['overlay-shim.js', 'classic'], ['js/main.js', 'module']]);
    assert.equal(doc.lang, 'en');
    assert.equal(doc.apex, 'undefined');
    for (const part of ["default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'", "img-src 'self' data: item-img: http://item-img.localhost"]) {
      assert.ok(doc.csp.includes(part), part);
    }
    // an inline script is refused by the policy
    const ran = await h.eval(() => {
      window.__inline = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inline = true';
      document.body.appendChild(s);
      return window.__inline;
    });
    assert.equal(ran, false);
  } finally {
    await h.close();
  }
});

test('no style sheet and no element uses a backdrop filter', async () => {
  for (const f of readdirSync(path.join(PAGE_ROOT, 'css'))) {
    assert.doesNotMatch(readFileSync(path.join(PAGE_ROOT, 'css', f), 'utf8'), /backdrop-filter/i, f);
  }
  const h = await openWithTrade();
  try {
    await h.page.dispatchEvent('#your-items .item-row', 'click');
    await h.page.dispatchEvent('#calc-fab', 'click');
    const offenders = await h.eval(() =>
      Array.from(document.querySelectorAll('*'))
        .filter((e) => !['none', ''].includes(getComputedStyle(e).backdropFilter))
        .map((e) => e.id || e.className),
    );
    assert.deepEqual(offenders, []);
    assert.equal(await h.style('html', 'background-color'), 'rgba(0, 0, 0, 0)');
    assert.equal(await h.style('body', 'background-color'), 'rgba(0, 0, 0, 0)');
  } finally {
    await h.close();
  }
});

test('theme tokens on the overlay root; detail panel and picker keep Obsidian', async () => {
  const h = await openWithTrade();
  try {
    for (const [name, want] of Object.entries(THEMES)) {
      await h.emit('setting-changed', { key: 'overlayTheme', value: name });
      assert.equal(await h.style('#overlay', '--theme-accent'), want.accent, name);
      assert.equal(await h.style('.card-yours', 'background-color'), want.card, name);
      assert.equal(await h.style('#item-detail', '--theme-accent'), '#a78bfa', `${name}: detail panel`);
      assert.equal(await h.style('#calc-picker', '--theme-accent'), '#a78bfa', `${name}: picker`);
      assert.equal(await h.style('#item-detail', 'background-color'), 'rgba(8, 6, 16, 0.92)', name);
    }
    // Obsidian glows use the deeper violet, the others their accent
    await h.emit('setting-changed', { key: 'overlayTheme', value: 'obsidian' });
    assert.equal(await h.style('#overlay', '--theme-glow'), 'rgba(124, 92, 252, 0.20)');
    await h.emit('setting-changed', { key: 'overlayTheme', value: 'emerald' });
    assert.equal(await h.style('.card-yours', 'border-color'), 'rgba(255, 255, 255, 0.06)');
    assert.equal(await h.style('#their-head', 'border-bottom-color'), 'rgba(52, 211, 153, 0.16)');
  } finally {
    await h.close();
  }
});

test('card opacity, unit colours, verdict colours and ticked heads', async () => {
  const h = await openWithTrade();
  try {
    await h.emit('setting-changed', { key: 'overlayOpacity', value: 50 });
    assert.equal(await h.style('.card-verdict', 'background-color'), 'rgba(8, 6, 16, 0.5)');
    assert.equal(await h.style('#header-pill', 'background-color'), 'rgba(8, 6, 16, 0.88)');
    assert.equal(await h.style('#their-val', 'color'), 'rgb(249, 168, 212)');
    await h.page.dispatchEvent('#mode-toggle', 'click');
    assert.equal(await h.style('#their-val', 'color'), 'rgb(147, 197, 253)');
    assert.equal(await h.style('#your-val', 'color'), 'rgba(74, 222, 128, 0.92)', 'a ticked head shows its total in green');
    assert.equal(await h.style('#verdict-text', 'color'), 'rgb(74, 222, 128)');
    assert.match(await h.style('#bar-their', 'background-image'), /linear-gradient/);
    assert.equal(await h.style('#bar-your', 'background-color'), 'rgba(255, 255, 255, 0.04)');
    await h.emit('trade-data', { ...sampleTrade(), verdict: 'LOSS' });
    assert.equal(await h.style('#verdict-text', 'color'), 'rgb(248, 113, 113)');
    await h.emit('trade-data', { type: 'no_trade' });
    assert.equal(await h.style('#bar-your', 'background-color'), 'rgba(255, 255, 255, 0.06)', 'no verdict class: neutral bar');
  } finally {
    await h.close();
  }
});

test('value-change wash by intensity, and the neutral thumbnail of an unknown rarity', async () => {
  const h = await openWithTrade();
  try {
    const mk = (name, changePct, rarity) => ({ name, value: 1, variant: 'Regular', category: 'other', rarity, changePct });
    await h.emit('trade-data', {
      type: 'trade',
      verdict: 'FAIR',
      yourSide: { items: [mk('Up', 45, 'Rare'), mk('Down', -3, 'Mythic'), mk('Still', 0.4, 'Legendary')] },
      theirSide: { items: [mk('Plain', 0)] },
    });
    const alphas = async (sel) =>
      (await h.style(sel, 'background-image')).match(/rgba\(74, 222, 128, ([\d.]+)\)/g)?.map((c) => Number(c.match(/([\d.]+)\)$/)[1]));
    const row = (n) => `#your-items .item-row:nth-child(${n})`;
    assert.deepEqual(await alphas(row(1)), [0.24, 0.38], 'intensity 1: green 0.24 at the middle, 0.38 at the edge');
    await h.page.hover(row(1));
    assert.deepEqual(await alphas(row(1)), [0.3, 0.48], 'hovered');
    await h.page.mouse.move(0, 0);
    const down = await h.style(row(2), 'background-image');
    // intensity 0.10: 0.18 * 0.1 + 0.06 (0.078, kept as 8 bits) and 0.30 * 0.1 + 0.08
    assert.match(down, /rgba\(248, 113, 113, 0\.08\) 50%.*rgba\(248, 113, 113, 0\.11\) 100%/);
    assert.equal(await h.style(row(3), 'background-image'), 'none', 'a change under 0.5 % has no wash');
    assert.equal(await h.style(`${row(2)} .item-thumb-wrap`, 'background-color'), 'rgba(255, 255, 255, 0.03)', 'unknown rarity: neutral fill');
    assert.match(await h.style(`${row(1)} .item-thumb-wrap`, 'background-image'), /radial-gradient/, 'a known rarity is tinted');
  } finally {
    await h.close();
  }
});

test('layouts: vertical 310px column, compressed 420px grid of tiles', async () => {
  const h = await openWithTrade();
  try {
    assert.equal(await h.style('#overlay', 'width'), '310px');
    assert.equal(await h.style('#your-items .item-name', 'display'), 'block');
    await h.emit('setting-changed', { key: 'overlayLayout', value: 'compressed' });
    assert.equal(await h.style('#overlay', 'width'), '420px');
    assert.equal(await h.style('#trade-panel', 'display'), 'grid');
    const boxes = await h.eval(() => ['.card-verdict', '.card-yours', '.card-theirs'].map((s) => document.querySelector(s).getBoundingClientRect().toJSON()));
    assert.ok(Math.abs(boxes[1].top - boxes[2].top) < 1, 'your and their cards side by side');
    assert.ok(boxes[0].width > boxes[1].width * 1.9, 'verdict card across both columns');
    assert.equal(await h.style('#your-items', 'grid-template-columns').then((v) => v.split(' ').length), 3);
    assert.equal(await h.style('#your-items .item-name', 'display'), 'none');
    assert.equal(await h.style('#your-items .item-val', 'display'), 'none');
    assert.equal(await h.style('#your-items .item-thumb-wrap', 'width'), '39px');
  } finally {
    await h.close();
  }
});

test('screenshots: each theme in both layouts, the detail panel and the calculator', async () => {
  const h = await openWithTrade();
  try {
    for (const layout of ['vertical', 'compressed']) {
      await h.emit('setting-changed', { key: 'overlayLayout', value: layout });
      for (const theme of Object.keys(THEMES)) {
        await h.emit('setting-changed', { key: 'overlayTheme', value: theme });
        await h.screenshot(`overlay-${theme}-${layout}`, { backdrop: BACKDROP });
      }
    }
    await h.emit('setting-changed', { key: 'overlayLayout', value: 'vertical' });
    await h.emit('setting-changed', { key: 'overlayTheme', value: 'obsidian' });
    await h.page.dispatchEvent('#your-items .item-row', 'click');
    await h.clock.runFor(100);
    await h.waitFor(() => document.querySelector('#detail-chart svg'));
    await h.clock.runFor(800); // the chart's own drawing animation
    await h.screenshot('overlay-detail-panel', { backdrop: BACKDROP });
    await h.page.dispatchEvent('#brand-strip', 'click');

    await h.page.dispatchEvent('#calc-fab', 'click');
    await h.setAnswer('values_search', contractAnswer('values_search'));
    await h.page.dispatchEvent('#their-items .calc-add-btn', 'click');
    await h.page.fill('#calc-picker-input', 'fro');
    await h.clock.runFor(200);
    await h.screenshot('overlay-calculator-picker', { backdrop: BACKDROP });
    await h.page.locator('.calc-result').nth(0).dispatchEvent('click');
    await h.page.dispatchEvent('.calc-var-btn[data-mod="mega"]', 'click');
    await h.screenshot('overlay-calculator-variant', { backdrop: BACKDROP });
    await h.page.dispatchEvent('#calc-variant-add', 'click');
    await h.screenshot('overlay-calculator', { backdrop: BACKDROP });
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

// As in the dashboard: the brand strip's 14 px icon is the mascot's small copy
// (the overlay shares the dashboard's web process), its `src` the full picture.
test('the brand strip shows the small copy of the mascot', async () => {
  const h = await openWithTrade();
  try {
    const icon = await h.page.evaluate(async () => {
      const img = document.getElementById('brand-strip-icon');
      await img.decode();
      const box = img.getBoundingClientRect();
      return { src: img.getAttribute('src'), current: img.currentSrc, natural: Math.min(img.naturalWidth, img.naturalHeight), shown: Math.max(box.width, box.height) };
    });
    assert.equal(icon.src, 'assets/branding.png');
    assert.match(icon.current, /\/assets\/branding_128\.png$/);
    assert.ok(icon.shown > 0 && icon.natural >= 2 * icon.shown, JSON.stringify(icon));
  } finally {
    await h.close();
  }
});
