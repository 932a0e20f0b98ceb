// The dashboard frame's page-module API. Every dashboard page is one ES module
// in pages/<id>.js that imports what it needs from this file and registers
// itself; app.js imports each page module (one line per page) and then starts
// the frame (startup.js: readiness probe, navigation, banners, status, dialogs,
// start flow).
//
//   registerPage(id, page)   once per page id, at import time; `page` may hold
//     markup                   the inner markup of its section `page-<id>`
//     dialogs                  markup put at the end of the body (its dialogs)
//     setup()                  once during start-up, in registration order,
//                              after the navigation and the frame's buttons
//     enter(params)            each time the page is shown; may answer a promise
//                              (showPage waits for it); `params` is what the
//                              caller of showPage passed, or undefined
//     leave()                  when another page is shown
//     <name>(...args)          functions other pages or the frame call through
//                              callPage(id, name, ...args), e.g. the game items
//                              page's openItemDetail(category, name, variant),
//                              the settings page's applyDashboardTheme(theme),
//                              the account page's loadSidebarAvatar()
//   showPage(id, params)     leave work of the shown page, the section
//                            `page-<id>` and its sidebar button made active,
//                            enter work of the new page; answers a promise that
//                            settles once the entered page has loaded (its
//                            failure is reported on the console, not rejected).
//                            A page id without a module shows its section only.
//   currentPage()            id of the page shown ("overview" at load)
//   callPage(id, name, ...)  the named function of a registered page, or
//                            undefined when the page or the function is absent
//   on(event, cb)            frame events: "values-ready" (new item values
//                            arrived), "trades-synced" (the trade history
//                            download finished); each callback gets the payload
//   getValueMode()/setValueMode(mode)   the dashboard's unit, "rp" or "frost"
//   fmtVal(frost), itemImg(name), badgeImg(key), displayCategory(item),
//   categoryLabel(key), esc(s), formatTime(ts), formatUptime(ms), timeAgo(t)
//                            shared texts; the DOM-free rules themselves live in
//                            ../shared/ (values.js, variants.js, time.js,
//                            images.js, text.js, themes.js) for direct import
//   bridge                   the page API object `window.dashboard`;
//                            bridgeMethod(name) answers one of its methods (a
//                            missing one rejects), bridgeEvent(name) one of
//                            its subscriptions (a missing one does nothing)
//   $(id), logWarn(what, err), sleep(ms), hiddenOnErrorImg(src, className, stand)
//   openCards(root, selector, open)   a click, Enter or Space on a card (a
//                            focusable element matching `selector` below
//                            `root`) calls open(card); a click that ends a
//                            text selection inside the card opens nothing
//   pictureAttrs(stand)      markup attributes of an item picture whose failure
//                            shows a placeholder (../shared/placeholder.js):
//                            `stand` is {name, rarity} or {category}
//
//   mountPages(table)        builds, from the page table (page-table.js), the
//                            sidebar buttons, the sections and the style links
//                            pages/<id>.css; answers a promise that settles
//                            once every sheet has loaded or failed
//
// A page owns its state: nothing of it lives here. A page that reloads on new
// values subscribes with on('values-ready', ...) and checks currentPage().
import { fmtVal as fmtValIn, displayCategory, categoryLabel, CATEGORY_LABELS, num, FROST_TO_RP } from '../shared/values.js';
import { itemImageAddress, badgeImageAddress, trimOrigin } from '../shared/images.js';
import { esc, errText, safeClassToken, countText } from '../shared/text.js';
import { markPlaceholder, placeholderAttrs } from '../shared/placeholder.js';
import { formatTime, formatUptime, timeAgo, toDate } from '../shared/time.js';

export {
  displayCategory, categoryLabel, CATEGORY_LABELS, num, FROST_TO_RP, esc, errText, safeClassToken, countText,
  formatTime, formatUptime, timeAgo, toDate,
};

// ---------------------------------------------------------------------------
// Bridge.
// ---------------------------------------------------------------------------

export const bridge = window.dashboard || {};

export function bridgeMethod(name) {
  const fn = bridge[name];
  if (typeof fn === 'function') return fn;
  return () => Promise.reject(new Error('bridge method missing: ' + name));
}

export function bridgeEvent(name) {
  const fn = bridge[name];
  if (typeof fn === 'function') return fn;
  return () => Promise.resolve(() => {});
}

export const IMAGE_ORIGIN = trimOrigin(bridge.imageOrigin);

// ---------------------------------------------------------------------------
// Small helpers.
// ---------------------------------------------------------------------------

export const $ = (id) => document.getElementById(id);

export function logWarn(what, err) {
  console.warn('[dashboard] ' + what + ':', err === undefined ? '' : errText(err));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function setBar(el, percent) {
  if (el) el.style.width = percent + '%';
}

// An image that, when it fails to load, shows the placeholder of `stand`
// ({name, rarity} of an item, or {category}) in its own box, or is hidden in
// place without one (one delegated listener, startup.js).
export function hiddenOnErrorImg(src, className, stand) {
  const img = document.createElement('img');
  img.className = className;
  img.loading = 'lazy';
  img.alt = '';
  img.setAttribute('data-hide-on-error', '');
  if (stand) markPlaceholder(img, stand);
  img.src = src;
  return img;
}

// Item cards open by pointer and by keyboard alike. A name or value the
// player is selecting to copy does not open its card.
export function openCards(root, selector, open) {
  const cardOf = (e) => (e.target instanceof Element ? e.target.closest(selector) : null);
  root.addEventListener('click', (e) => {
    const card = cardOf(e);
    if (!card) return;
    const sel = window.getSelection();
    if (sel && !sel.isCollapsed && card.contains(sel.anchorNode)) return;
    open(card);
  });
  root.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const card = cardOf(e);
    if (!card || card !== e.target) return;
    e.preventDefault();
    open(card);
  });
}

export function pictureAttrs(stand) {
  return ' data-hide-on-error' + placeholderAttrs(esc, stand);
}

// ---------------------------------------------------------------------------
// Value mode and shared texts.
// ---------------------------------------------------------------------------

let valueMode = 'rp';

export function getValueMode() {
  return valueMode;
}

export function setValueMode(mode) {
  valueMode = typeof mode === 'string' && mode !== '' ? mode : 'rp';
  return valueMode;
}

export function fmtVal(frostValue) {
  return fmtValIn(frostValue, valueMode);
}

export function itemImg(name) {
  return itemImageAddress(IMAGE_ORIGIN, name == null ? '' : String(name));
}

export function badgeImg(key) {
  return badgeImageAddress(IMAGE_ORIGIN, key);
}

// ---------------------------------------------------------------------------
// Frame events.
// ---------------------------------------------------------------------------

const listeners = new Map();

export function on(event, cb) {
  if (typeof cb !== 'function') return;
  if (!listeners.has(event)) listeners.set(event, []);
  listeners.get(event).push(cb);
}

export function emit(event, payload) {
  for (const cb of (listeners.get(event) || []).slice()) {
    try {
      const r = cb(payload);
      if (r && typeof r.catch === 'function') r.catch((err) => logWarn(event + ' handler', err));
    } catch (err) {
      logWarn(event + ' handler', err);
    }
  }
}

// ---------------------------------------------------------------------------
// Pages.
// ---------------------------------------------------------------------------

const pages = new Map();
let shown = 'overview';

export function registerPage(id, page) {
  if (typeof id !== 'string' || !/^[a-z][a-z0-9]*$/.test(id)) throw new Error('bad page id: ' + String(id));
  if (pages.has(id)) throw new Error('page registered twice: ' + id);
  pages.set(id, Object.freeze({ ...(page || {}) }));
}

export function registeredPages() {
  return Array.from(pages.keys());
}

export function currentPage() {
  return shown;
}

export function callPage(id, name, ...args) {
  const page = pages.get(id);
  const fn = page && page[name];
  return typeof fn === 'function' ? fn.apply(page, args) : undefined;
}

// Runs every page's setup in registration order; one that fails is reported
// and the others still run.
export async function setupPages() {
  for (const [id, page] of pages) {
    if (typeof page.setup !== 'function') continue;
    try {
      await page.setup();
    } catch (err) {
      logWarn(id + ' page set-up failed', err);
    }
  }
}

function fromMarkup(markup) {
  const t = document.createElement('template');
  t.innerHTML = markup;
  return t.content;
}

function navButton(row) {
  const btn = document.createElement('button');
  btn.className = 'nav-item';
  btn.type = 'button';
  if (row.buttonId) btn.id = row.buttonId;
  btn.dataset.page = row.id;
  btn.title = row.title;
  btn.setAttribute('aria-label', row.title);
  btn.append(fromMarkup(row.icon || ''));
  return btn;
}

function styleLink(id) {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = 'pages/' + id + '.css';
  return new Promise((resolve) => {
    link.addEventListener('load', resolve, { once: true });
    link.addEventListener('error', () => {
      logWarn('style sheet of ' + id + ' failed to load');
      resolve();
    }, { once: true });
    document.head.append(link);
  }).then(() => link);
}

export function mountPages(table) {
  const places = { main: document.querySelector('.sidebar-nav'), bottom: document.querySelector('.sidebar-bottom') };
  const content = document.querySelector('main.content');
  // The table and the registered modules match, or nothing is built.
  const orphan = table.find((row) => !pages.has(row.id));
  if (orphan) throw new Error('page without a module: ' + orphan.id);
  const missing = registeredPages().filter((id) => !table.some((row) => row.id === id));
  if (missing.length > 0) throw new Error('pages missing from the page table: ' + missing.join(', '));
  const sheets = [];
  for (const row of table) {
    const page = pages.get(row.id);
    const place = row.nav ? places[row.nav] : null;
    if (place) {
      if (row.divider) {
        const divider = document.createElement('div');
        divider.className = 'nav-divider';
        place.append(divider);
      }
      const btn = navButton(row);
      btn.classList.toggle('active', row.id === shown);
      place.append(btn);
    }
    const section = document.createElement('section');
    section.className = 'page';
    section.id = 'page-' + row.id;
    section.classList.toggle('active', row.id === shown);
    section.append(fromMarkup(page.markup || ''));
    content.append(section);
    if (page.dialogs) document.body.append(fromMarkup(page.dialogs));
    sheets.push(styleLink(row.id));
  }
  return Promise.all(sheets).then(() => undefined);
}

export function showPage(pageId, params) {
  const prev = pages.get(shown);
  if (prev && typeof prev.leave === 'function') {
    try {
      prev.leave();
    } catch (err) {
      logWarn('leaving ' + shown, err);
    }
  }
  document.querySelectorAll('.page').forEach((el) => el.classList.remove('active'));
  document.querySelectorAll('.nav-item').forEach((el) => el.classList.remove('active'));
  const section = $('page-' + pageId);
  if (section) section.classList.add('active');
  const navEl = Array.from(document.querySelectorAll('[data-page]')).find((el) => el.dataset.page === pageId);
  if (navEl) navEl.classList.add('active');
  shown = pageId;

  const page = pages.get(pageId);
  let loaded;
  try {
    loaded = Promise.resolve(page && typeof page.enter === 'function' ? page.enter(params) : undefined);
  } catch (err) {
    loaded = Promise.reject(err);
  }
  return loaded.then(() => undefined, (err) => logWarn('loading ' + pageId, err));
}

// ---------------------------------------------------------------------------
// Start-up completion: settles once the start-up sequence has run (startup.js).
// ---------------------------------------------------------------------------

let markReady;
export const ready = new Promise((resolve) => { markReady = resolve; });

export function startupFinished() {
  markReady();
}
