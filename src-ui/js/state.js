// Shared page state of the overlay and the trade panel's state machine
// (idle, expanding, trade, collapsing).
import { ScrollAccumulator } from './scroll-accumulator.js';
import { dom } from './dom.js';

function stored(key, fallback) {
  try {
    const v = globalThis.localStorage?.getItem(key);
    return v == null || v === '' ? fallback : v;
  } catch {
    return fallback;
  }
}

export const state = {
  currentState: 'idle',
  lastTradeData: null,
  valueMode: stored('valueMode', 'rp') === 'rp' ? 'rp' : 'frost',
  currentTheme: stored('overlayTheme', 'obsidian'),
  SHOW_PILL: false,
  SHOW_TRADE_QUALITY: false,
  activeDetailRow: null,
  activeDetailItem: null,
  activeDetailSideKey: null,
  activeDetailIndex: -1,
  _detailItemData: null,
  _variantMods: { fly: false, ride: false, neon: false, mega: false },
  _detectedVariant: '',
  autoScrollEnabled: true,
  scrollOnRefreshEnabled: true,
  variantOverrides: [],
  lastTradeFingerprint: '',
  // Names of the user's side at the last render, for the growth test.
  lastYourNames: [],
};

export const myScrollAccumulator = new ScrollAccumulator();
export const theirScrollAccumulator = new ScrollAccumulator();

let hideDetailHook = () => {};
let updateTradeDataHook = () => {};

export function registerHideDetail(fn) {
  hideDetailHook = fn;
}

export function registerUpdateTradeData(fn) {
  updateTradeDataHook = fn;
}

export function renderTrade(data, animate) {
  updateTradeDataHook(data, animate);
}

// Durations of the panel's own animations (the style sheets' values).
export const SLIDE_IN_MS = 400;
export const SLIDE_OUT_MS = 250;
// Extra time before the fallback takes over from a missed animation end.
const FALLBACK_SLACK_MS = 150;
export const RETRY_MS = 80;
export const FIRST_REVEAL_MS = 500;

// Only the newest panel transition may finish; starting one cancels the last.
let transition = null;

export function cancelPanelTransition() {
  if (!transition) return;
  transition.cancel();
  transition = null;
}

// Runs fn once when the panel's own animation `name` ends, or after the
// animation's duration plus a margin, whichever comes first.
export function panelTransition(name, durationMs, fn) {
  cancelPanelTransition();
  const panel = dom.tradePanel;
  let timer = null;
  const t = {
    cancel() {
      if (panel) panel.removeEventListener('animationend', onEnd);
      clearTimeout(timer);
    },
  };
  function finish() {
    if (transition !== t) return;
    t.cancel();
    transition = null;
    fn();
  }
  function onEnd(e) {
    if (e.target === panel && e.animationName === name) finish();
  }
  transition = t;
  if (panel) panel.addEventListener('animationend', onEnd);
  timer = setTimeout(finish, durationMs + FALLBACK_SLACK_MS);
}

export function setPanelClass(cls) {
  if (dom.tradePanel) dom.tradePanel.className = cls;
}

export function clearRootVerdict() {
  dom.root?.classList.remove('verdict-win', 'verdict-loss', 'verdict-fair');
  // odd engine verdict texts give other verdict-* classes
  for (const c of Array.from(dom.root?.classList || [])) if (c.startsWith('verdict-')) dom.root.classList.remove(c);
}

export function setPillText(text) {
  if (!state.SHOW_PILL || !dom.headerText) return;
  dom.headerText.textContent = text ? String(text) : 'Watching...';
}

export function showPillIfEnabled() {
  if (dom.headerPill) dom.headerPill.style.display = state.SHOW_PILL === true ? '' : 'none';
}

// A message that waits for the panel to settle; only the newest one is kept.
let pendingExpand = null;
let retryTimer = null;

// Forgets a message that waits for the panel to settle (the calculator takes
// the panel over, so a trade queued before it opened must not land in it).
export function cancelPendingExpand() {
  cancelRetry();
}

function cancelRetry() {
  clearTimeout(retryTimer);
  retryTimer = null;
  pendingExpand = null;
}

function scheduleRetry(message) {
  pendingExpand = message;
  if (retryTimer !== null) return;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    const m = pendingExpand;
    pendingExpand = null;
    if (m) expandToTrade(m);
  }, RETRY_MS);
}

let firstRevealTimer = null;

export function resetSideHeads() {
  if (dom.yourLabel) {
    dom.yourLabel.textContent = 'GIVING';
    dom.yourLabel.classList.remove('has-username');
  }
  if (dom.theirLabel) {
    dom.theirLabel.textContent = 'RECEIVING';
    dom.theirLabel.classList.remove('has-username');
  }
  dom.yourHead?.classList.remove('checked');
  dom.theirHead?.classList.remove('checked');
}

export function setIdle(text) {
  hideDetailHook();
  state.variantOverrides = [];
  state.lastTradeFingerprint = '';
  state.lastYourNames = [];
  myScrollAccumulator.reset();
  theirScrollAccumulator.reset();
  resetSideHeads();
  // A trade waiting for the panel is older than this idle message.
  cancelRetry();

  const s = state.currentState;
  if (s === 'idle') {
    setPillText(text);
    return;
  }
  if (s === 'trade' || s === 'expanding') {
    state.currentState = 'collapsing';
    setPanelClass('trade-panel collapsing');
    clearRootVerdict();
    clearTimeout(firstRevealTimer);
    panelTransition('slideOut', SLIDE_OUT_MS, () => {
      setPanelClass('trade-panel collapsed');
      setPillText(text);
      state.currentState = 'idle';
    });
  }
  // "collapsing": the running collapse ends with the text it started with.
}

export function expandToTrade(message) {
  const s = state.currentState;
  if (s === 'trade') {
    renderTrade(message, false);
    return;
  }
  if (s === 'collapsing' || s === 'expanding') {
    scheduleRetry(message);
    return;
  }
  state.currentState = 'expanding';
  renderTrade(message, false);
  setPanelClass('trade-panel expanding');
  panelTransition('slideIn', SLIDE_IN_MS, () => {
    setPanelClass('trade-panel visible first-reveal');
    state.currentState = 'trade';
    // A newer message that waited meanwhile is the one to reveal.
    const latest = pendingExpand || message;
    cancelRetry();
    renderTrade(latest, true);
    clearTimeout(firstRevealTimer);
    firstRevealTimer = setTimeout(() => dom.tradePanel?.classList.remove('first-reveal'), FIRST_REVEAL_MS);
  });
}
