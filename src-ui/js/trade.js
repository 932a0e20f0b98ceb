// The trade view: renders one trade message into the panel.
import { state, myScrollAccumulator, theirScrollAccumulator } from './state.js';
import { dom } from './dom.js';
import { FROST_TO_RP } from './constants.js';
import {
  formatFrost,
  formatRp,
  computeVerdict,
  verdictDiffText,
  verdictToken,
  sumValues,
  barShares,
} from './utils.js';
import { renderItems } from './render.js';
import { hideDetail } from './detail-panel.js';

function workingSide(side) {
  const items = Array.isArray(side && side.items) ? side.items.filter((i) => i && typeof i === 'object') : [];
  return {
    totalFrost: side && side.totalFrost,
    totalRidePotion: side && side.totalRidePotion,
    items: items.map((i) => ({ ...i })),
  };
}

// The calculator's side of a render: whether it owns the panel, and its add
// slots put back after the sides are redrawn. main.js wires the calculator's
// own; until then the view draws live trades only.
let calcView = { active: () => false, decorate: () => {} };
export function registerCalcView(view) {
  calcView = view;
}

const names = (rows) => rows.map((r) => String(r.name ?? ''));

export function tradeFingerprint(yourRows, theirRows) {
  return `${names(yourRows).join('|')}||${names(theirRows).join('|')}`;
}

// Growth: the user's side of the last render is a leading part of the new one,
// compared name by name.
export function isGrowth(previousYourNames, newYourNames) {
  if (previousYourNames.length > newYourNames.length) return false;
  return previousYourNames.every((n, i) => n === newYourNames[i]);
}

// Applies the side's override records to its rows (records are updated in place).
export function applyOverrides(rows, records, sideKey) {
  const claimed = new Set();
  for (const rec of records) {
    if (rec.sideKey !== sideKey) continue;
    let best = -1;
    for (let i = 0; i < rows.length; i++) {
      if (claimed.has(i)) continue;
      const r = rows[i];
      if (r.name !== rec.name) continue;
      if ((r.variant || 'Regular') !== rec.detectedVariant) continue;
      if (best < 0 || Math.abs(i - rec.lastIndex) < Math.abs(best - rec.lastIndex)) best = i;
    }
    if (best < 0) continue;
    claimed.add(best);
    rec.lastIndex = best;
    const row = rows[best];
    row.variant = rec.variant;
    row.value = rec.frost;
    row._overridden = true;
    row._originalVariant = rec.originalVariant;
    row._overrideRef = rec;
  }
  return rows;
}

// Text, classes and styles change only where they differ: a message that shows what is
// already shown changes no node (and makes no new one).
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function setClassName(el, name) {
  if (el && el.className !== name) el.className = name;
}

function setFlexGrow(el, value) {
  if (el && el.style.flexGrow !== String(value)) el.style.flexGrow = value;
}

function setTotals(valEl, unitEl, barEl, side) {
  const rp = state.valueMode === 'rp';
  const text = rp ? formatRp(side.totalRidePotion) : formatFrost(side.totalFrost);
  const unit = rp ? 'RP' : 'FD';
  setText(valEl, text);
  setText(unitEl, unit);
  if (barEl) {
    const first = barEl.firstChild;
    const span = barEl.lastElementChild;
    if (barEl.childNodes.length === 2 && first.nodeType === Node.TEXT_NODE && span && span.className === 'bar-total-unit') {
      if (first.data !== `${text} `) first.data = `${text} `;
      setText(span, unit);
    } else {
      barEl.textContent = `${text} `;
      const unitSpan = document.createElement('span');
      unitSpan.className = 'bar-total-unit';
      unitSpan.textContent = unit;
      barEl.appendChild(unitSpan);
    }
  }
}

function setLabel(el, name, fallback) {
  if (!el) return;
  setText(el, name ? String(name) : fallback);
  el.classList.toggle('has-username', !!name);
}

const QUALITY = {
  clean: ['GOOD TRADE', 'quality-good'],
  ok: ['OK TRADE', 'quality-ok'],
  padded: ['UNEVEN TRADE', 'quality-warn'],
};

function renderQuality(tq) {
  const badge = dom.qualityBadge;
  if (!badge) return;
  const shown = state.SHOW_TRADE_QUALITY && tq && typeof tq === 'object';
  const known = shown && typeof tq.receiving === 'string' && Object.prototype.hasOwnProperty.call(QUALITY, tq.receiving);
  const [text, cls] = !shown ? ['', null] : known ? QUALITY[tq.receiving] : ['JUNK TRADE', 'quality-bad'];
  for (const c of ['quality-good', 'quality-ok', 'quality-warn', 'quality-bad'])
    if (c !== cls && badge.classList.contains(c)) badge.classList.remove(c);
  if (cls && !badge.classList.contains(cls)) badge.classList.add(cls);
  setText(badge, text);
  if (!shown) {
    if (badge.hasAttribute('title')) badge.removeAttribute('title');
    return;
  }
  let title;
  if (typeof tq.warning === 'string' && tq.warning !== '') {
    title = tq.warning;
  } else if (typeof tq.quality === 'number' && Number.isFinite(tq.quality)) {
    title = `Receiving: ${tq.quality}/100 (HHI-based)`;
  } else {
    title = 'Receiving (HHI-based)';
  }
  if (badge.title !== title) badge.title = title;
}

export function updateTradeData(data, animate) {
  if (!data || typeof data !== 'object') return;
  state.lastTradeData = data;
  const yourSide = workingSide(data.yourSide);
  const theirSide = workingSide(data.theirSide);

  yourSide.items = myScrollAccumulator.update(yourSide.items, {
    visible: !!data.myScrollbar,
    atTop: !!data.myScrollbarAtTop,
    atBottom: !!data.myScrollbarAtBottom,
  });
  theirSide.items = theirScrollAccumulator.update(theirSide.items, {
    visible: !!data.theirScrollbar,
    atTop: !!data.theirScrollbarAtTop,
    atBottom: !!data.theirScrollbarAtBottom,
  });

  const fp = tradeFingerprint(yourSide.items, theirSide.items);
  if (fp !== state.lastTradeFingerprint) {
    const newNames = names(yourSide.items);
    const growth = state.lastTradeFingerprint !== '' && isGrowth(state.lastYourNames, newNames);
    if (!growth) {
      state.variantOverrides = [];
      if (state.activeDetailRow) hideDetail();
    }
    state.lastTradeFingerprint = fp;
    state.lastYourNames = newNames;
  }

  applyOverrides(yourSide.items, state.variantOverrides, 'yours');
  applyOverrides(theirSide.items, state.variantOverrides, 'theirs');

  for (const side of [yourSide, theirSide]) {
    side.totalFrost = sumValues(side.items);
    side.totalRidePotion = side.totalFrost * FROST_TO_RP;
  }

  let verdict;
  let percentDiff;
  if (state.variantOverrides.length > 0 || myScrollAccumulator.active || theirScrollAccumulator.active) {
    ({ verdict, percentDiff } = computeVerdict(yourSide.totalFrost, theirSide.totalFrost));
  } else {
    verdict = typeof data.verdict === 'string' && data.verdict !== '' ? data.verdict : 'FAIR';
    percentDiff = Number(data.percentDiff);
    if (!Number.isFinite(percentDiff)) percentDiff = 0;
  }

  const token = verdictToken(verdict);
  setClassName(dom.verdictBanner, `verdict-banner ${token}`);
  setText(dom.verdictText, verdict);
  setText(dom.verdictDiff, verdictDiffText(verdict, percentDiff));
  if (dom.root) {
    const keep = `verdict-${token}`;
    for (const c of Array.from(dom.root.classList)) if (c.startsWith('verdict-') && c !== keep) dom.root.classList.remove(c);
    if (!dom.root.classList.contains(keep)) dom.root.classList.add(keep);
  }

  renderQuality(data.tradeQuality);

  const confirm = !!data.confirmationOpen;
  dom.yourHead?.classList.toggle('checked', confirm ? !!data.confirmMyChecked : !!data.yourSideChecked);
  dom.theirHead?.classList.toggle('checked', confirm ? !!data.confirmTheirChecked : !!data.theirSideChecked);

  setLabel(dom.yourLabel, data.myUsername, 'GIVING');
  setLabel(dom.theirLabel, data.theirUsername, 'RECEIVING');

  setTotals(dom.yourVal, dom.yourUnit, dom.barYourTotal, yourSide);
  setTotals(dom.theirVal, dom.theirUnit, dom.barTheirTotal, theirSide);

  const shares = barShares(yourSide.totalFrost, theirSide.totalFrost);
  setFlexGrow(dom.barYour, shares.yours);
  setFlexGrow(dom.barTheir, shares.theirs);

  renderItems(dom.yourItems, yourSide.items, animate, 'yours');
  renderItems(dom.theirItems, theirSide.items, animate, 'theirs');

  if (data._calc === true || calcView.active()) calcView.decorate();
}
