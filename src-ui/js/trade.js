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

function setTotals(valEl, unitEl, barEl, side) {
  const rp = state.valueMode === 'rp';
  const text = rp ? formatRp(side.totalRidePotion) : formatFrost(side.totalFrost);
  const unit = rp ? 'RP' : 'FD';
  if (valEl) valEl.textContent = text;
  if (unitEl) unitEl.textContent = unit;
  if (barEl) {
    barEl.textContent = `${text} `;
    const span = document.createElement('span');
    span.className = 'bar-total-unit';
    span.textContent = unit;
    barEl.appendChild(span);
  }
}

function setLabel(el, name, fallback) {
  if (!el) return;
  if (name) {
    el.textContent = String(name);
    el.classList.add('has-username');
  } else {
    el.textContent = fallback;
    el.classList.remove('has-username');
  }
}

const QUALITY = {
  clean: ['GOOD TRADE', 'quality-good'],
  ok: ['OK TRADE', 'quality-ok'],
  padded: ['UNEVEN TRADE', 'quality-warn'],
};

function renderQuality(tq) {
  const badge = dom.qualityBadge;
  if (!badge) return;
  badge.classList.remove('quality-good', 'quality-ok', 'quality-warn', 'quality-bad');
  if (!state.SHOW_TRADE_QUALITY || !tq || typeof tq !== 'object') {
    badge.textContent = '';
    badge.removeAttribute('title');
    return;
  }
  const known = typeof tq.receiving === 'string' && Object.prototype.hasOwnProperty.call(QUALITY, tq.receiving);
  const [text, cls] = known ? QUALITY[tq.receiving] : ['JUNK TRADE', 'quality-bad'];
  badge.textContent = text;
  badge.classList.add(cls);
  if (typeof tq.warning === 'string' && tq.warning !== '') {
    badge.title = tq.warning;
  } else if (typeof tq.quality === 'number' && Number.isFinite(tq.quality)) {
    badge.title = `Receiving: ${tq.quality}/100 (HHI-based)`;
  } else {
    badge.title = 'Receiving (HHI-based)';
  }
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
  if (dom.verdictBanner) dom.verdictBanner.className = `verdict-banner ${token}`;
  if (dom.verdictText) dom.verdictText.textContent = verdict;
  if (dom.verdictDiff) dom.verdictDiff.textContent = verdictDiffText(verdict, percentDiff);
  if (dom.root) {
    for (const c of Array.from(dom.root.classList)) if (c.startsWith('verdict-')) dom.root.classList.remove(c);
    dom.root.classList.add(`verdict-${token}`);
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
  if (dom.barYour) dom.barYour.style.flexGrow = shares.yours;
  if (dom.barTheir) dom.barTheir.style.flexGrow = shares.theirs;

  renderItems(dom.yourItems, yourSide.items, animate, 'yours');
  renderItems(dom.theirItems, theirSide.items, animate, 'theirs');

  if ((data._calc === true || window.__veskoCalcActive === true) && typeof window.__veskoCalcDecorate === 'function') {
    window.__veskoCalcDecorate();
  }
}
