// Value changes page: the items whose values moved recently, one card per
// item with a row per tier, filtered by time window, category and name. A
// card opens the item's detail on the game items page.
import {
  $, bridgeMethod, registerPage, showPage, callPage, currentPage, on, fmtVal, itemImg, esc, timeAgo, logWarn, pictureAttrs, openCards,
  errText,
} from '../frame.js';

const valuesGetChanges = bridgeMethod('valuesGetChanges');
const getValueSource = bridgeMethod('getValueSource');

const CHANGES_LIMIT = 200;
const MAX_CARDS = 50;
const PET_TIERS = ['Regular', 'Neon', 'Mega'];

export const vu = {
  hours: 24,
  category: '',
  searchQuery: '',
  sourceLabel: '',
  changesCache: [],
  // The error text of the last load when it failed; filters keep showing it.
  loadError: '',
  generation: 0,
};

// The percent text of a change: one decimal below 10, else whole.
export function pctText(changePct) {
  const a = Math.abs(Number(changePct) || 0);
  return a < 10 ? a.toFixed(1) : String(Math.round(a));
}

function tierKey(change) {
  return typeof change.tier === 'string' && change.tier !== '' ? change.tier : 'Value';
}

// Changes grouped per item (name|category) in the order of their newest
// change; per tier the latest change stays (the first met on equal times).
export function groupChanges(changes) {
  const groups = new Map();
  for (const c of Array.isArray(changes) ? changes : []) {
    if (!c || typeof c !== 'object') continue;
    const key = String(c.name ?? '') + '|' + String(c.category ?? '');
    let g = groups.get(key);
    if (!g) {
      g = { name: String(c.name ?? ''), category: String(c.category ?? ''), detectedAt: c.detectedAt, tiers: new Map() };
      groups.set(key, g);
    }
    const at = Date.parse(c.detectedAt);
    if (Number.isFinite(at) && !(Date.parse(g.detectedAt) >= at)) g.detectedAt = c.detectedAt;
    const tk = tierKey(c);
    const kept = g.tiers.get(tk);
    if (!kept || Date.parse(c.detectedAt) > Date.parse(kept.detectedAt)) g.tiers.set(tk, c);
  }
  return Array.from(groups.values());
}

// The markup of one tier row.
export function renderTierRow(tier, change) {
  const up = Number(change.newValue) > Number(change.oldValue);
  const cls = tier === 'Neon' ? 'neon' : tier === 'Mega' ? 'mega' : 'regular';
  const oldV = fmtVal(change.oldValue);
  const newV = fmtVal(change.newValue);
  return '<div class="vu-tier-row"><span class="vu-tier-label ' + cls + '">' + esc(tier) + '</span>'
    + '<div class="vu-val-row"><span class="vu-old-val">' + esc(oldV.val) + '</span>'
    + '<span class="vu-arrow">\u203a</span><span class="vu-new-val">' + esc(newV.val) + '</span>'
    + '<span class="vu-pct ' + (up ? 'up' : 'down') + '">' + (up ? '\u2191' : '\u2193') + ' ' + pctText(change.changePct) + '%</span>'
    + '</div></div>';
}

function tierRows(group) {
  if (group.category === 'pets') {
    return PET_TIERS.filter((t) => group.tiers.has(t)).map((t) => renderTierRow(t, group.tiers.get(t))).join('');
  }
  const change = group.tiers.get('Value') || group.tiers.values().next().value;
  return change ? renderTierRow('Value', change) : '';
}

function emptyText(text) {
  return '<div class="empty-state">' + esc(text) + '</div>';
}

export function renderValueChanges() {
  const grid = $('vu-grid');
  if (vu.loadError) {
    grid.innerHTML = '<div class="empty-state vu-error">Could not load value changes: ' + esc(vu.loadError) + '</div>';
    return;
  }
  let list = vu.changesCache;
  if (vu.category) list = list.filter((c) => c.category === vu.category);
  if (vu.searchQuery) list = list.filter((c) => String(c.name ?? '').toLowerCase().includes(vu.searchQuery));
  if (list.length === 0) {
    grid.innerHTML = emptyText('No value changes detected yet. Changes appear after hourly updates.');
    return;
  }
  const source = vu.sourceLabel || 'Unknown';
  grid.innerHTML = groupChanges(list).slice(0, MAX_CARDS).map((g) => (
    '<div class="vu-card" tabindex="0" role="button" aria-label="' + esc(g.name) + '" data-name="' + esc(g.name) + '" data-cat="' + esc(g.category) + '">'
    + '<div class="vu-card-name">' + esc(g.name) + '</div>'
    + '<div class="vu-card-img"><img src="' + esc(itemImg(g.name)) + '" alt="" loading="lazy"' + pictureAttrs({ name: g.name }) + '></div>'
    + '<div class="vu-card-body">' + tierRows(g) + '</div>'
    + '<div class="vu-card-footer"><span>' + esc(source) + '</span><span>' + esc(timeAgo(g.detectedAt)) + '</span></div>'
    + '</div>'
  )).join('');
}

// Loads the changes of the chosen window; the newest load wins, a failure is shown.
export async function loadValueChanges() {
  if (!vu.sourceLabel) vu.sourceLabel = 'Consensus';
  vu.generation += 1;
  const gen = vu.generation;
  let answer;
  try {
    answer = await valuesGetChanges(CHANGES_LIMIT, vu.hours);
  } catch (err) {
    if (gen !== vu.generation) return;
    vu.changesCache = [];
    vu.loadError = errText(err);
    logWarn('value changes', err);
    renderValueChanges();
    return;
  }
  if (gen !== vu.generation) return;
  vu.loadError = '';
  vu.changesCache = Array.isArray(answer) ? answer.filter((c) => c && typeof c === 'object') : [];
  renderValueChanges();
}

export function setupValueChanges() {
  $('vu-time-filters').addEventListener('click', (e) => {
    const btn = e.target.closest('.vu-time-btn');
    if (!btn) return;
    document.querySelectorAll('#vu-time-filters .vu-time-btn').forEach((b) => b.classList.toggle('active', b === btn));
    const h = btn.dataset.hours;
    vu.hours = h === '' || h === undefined ? null : parseInt(h, 10);
    loadValueChanges();
  });
  $('vu-cat-pills').addEventListener('click', (e) => {
    const pill = e.target.closest('.vu-cat-pill');
    if (!pill) return;
    document.querySelectorAll('#vu-cat-pills .vu-cat-pill').forEach((b) => b.classList.toggle('active', b === pill));
    vu.category = pill.dataset.cat || '';
    renderValueChanges();
  });
  $('vu-search').addEventListener('input', (e) => {
    vu.searchQuery = e.target.value.trim().toLowerCase();
    renderValueChanges();
  });
  openCards($('vu-grid'), '.vu-card', (card) => {
    const { name, cat } = card.dataset;
    showPage('gameitems').then(() => callPage('gameitems', 'openItemDetail', cat, name));
  });
}

// The source label: asked once per dashboard page load, on the first visit.
let sourceAsked = false;
function askSourceLabel() {
  if (sourceAsked) return;
  sourceAsked = true;
  getValueSource().then((a) => {
    const avail = a && Array.isArray(a.available) ? a.available : [];
    const hit = avail.find((s) => s && s.name === a.source);
    vu.sourceLabel = hit && typeof hit.label === 'string' && hit.label !== '' ? hit.label : 'Consensus';
    if (currentPage() === 'valueupdates' && vu.changesCache.length) renderValueChanges();
  }, (err) => {
    logWarn('value source', err);
    if (!vu.sourceLabel) vu.sourceLabel = 'Consensus';
  });
}

function enterValueChanges() {
  askSourceLabel();
  return loadValueChanges();
}

on('values-ready', () => {
  if (currentPage() === 'valueupdates') loadValueChanges();
});

// The page's section.
const markup = `
<div class="page-header">
  <h1>Value Changes</h1>
  <div class="page-actions vu-time-filters" id="vu-time-filters">
    <button class="btn btn-ghost btn-sm vu-time-btn" type="button" data-hours="">All</button>
    <button class="btn btn-ghost btn-sm vu-time-btn" type="button" data-hours="1">1h</button>
    <button class="btn btn-ghost btn-sm vu-time-btn active" type="button" data-hours="24">24h</button>
    <button class="btn btn-ghost btn-sm vu-time-btn" type="button" data-hours="168">7d</button>
  </div>
</div>
<div class="page-body">
  <div class="vu-filters" id="vu-filters">
    <input class="gi-search" id="vu-search" type="text" placeholder="Search changes..." autocomplete="off" spellcheck="false">
    <div class="vu-cat-pills" id="vu-cat-pills">
      <button class="vu-cat-pill active" type="button" data-cat="">All</button>
      <button class="vu-cat-pill cat-pets" type="button" data-cat="pets">Pets</button>
      <button class="vu-cat-pill cat-other" type="button" data-cat="other">Other</button>
    </div>
  </div>
  <div class="vu-grid" id="vu-grid"><div class="empty-state">No value changes detected yet</div></div>
</div>
`;

registerPage('valueupdates', {
  markup,
  setup: setupValueChanges,
  enter: enterValueChanges,
});
