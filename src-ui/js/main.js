// Entry module of the overlay page: start-up, trade messages, settings,
// rescans, the unit toggle and the "Trade Saved" flash.
import {
  state,
  myScrollAccumulator,
  theirScrollAccumulator,
  registerHideDetail,
  registerUpdateTradeData,
  setIdle,
  expandToTrade,
  showPillIfEnabled,
} from './state.js';
import { dom } from './dom.js';
import { applyTheme, applyMode, migrateTheme } from './theme.js';
import { quiet } from './utils.js';
import { updateTradeData, registerCalcView } from './trade.js';
import { hideDetail, initDetailPanelEvents } from './detail-panel.js';
import { registerTradeUpdater, initApplyButton, initVariantButtonImages, updateDetailVariantDisplay } from './variant-picker.js';
import { initCalculator, registerCalcUpdater, shouldSuppressLiveTrade, exitCalcMode, refresh as refreshCalc, calc, calcView } from './calculator.js';

const api = window.overlay;
export const FLASH_MS = 2500;

function setClickThrough(on) {
  quiet(api.setClickThrough(on));
}

function send(cmd) {
  quiet(api.sendCommand(cmd));
}

let flashTimer = null;
function showTradeSavedFlash() {
  let el = document.getElementById('trade-saved-flash');
  if (!el) {
    el = document.createElement('div');
    el.id = 'trade-saved-flash';
    el.textContent = 'Trade Saved';
    Object.assign(el.style, {
      position: 'fixed',
      top: '8px',
      left: '50%',
      transform: 'translateX(-50%)',
      background: 'rgba(34,181,115,0.95)',
      color: '#fff',
      padding: '6px 18px',
      borderRadius: '6px',
      fontWeight: '700',
      fontSize: '13px',
      zIndex: '9999',
      pointerEvents: 'none',
      opacity: '0',
      transition: 'opacity 0.3s',
    });
    document.body.appendChild(el);
    void el.offsetHeight;
  }
  el.style.opacity = '1';
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => {
    el.style.opacity = '0';
  }, FLASH_MS);
}

function rerender() {
  if (state.lastTradeData) updateTradeData(state.lastTradeData, false);
}

export function handleTradeData(msg) {
  if (!msg || typeof msg !== 'object') return;
  if (msg.robloxRect) quiet(api.updateRobloxRect(msg.robloxRect));
  const type = msg.type;
  const isTrade = type === 'trade' || type === 'trade_completed';
  if (shouldSuppressLiveTrade()) {
    if (!isTrade) return;
    exitCalcMode();
  }
  const warning = dom.cursorWarning;
  if (type === 'cursor_blocked') {
    warning?.classList.remove('hidden');
    return;
  }
  warning?.classList.add('hidden');
  switch (type) {
    case 'trade':
      expandToTrade(msg);
      break;
    case 'trade_completed':
      expandToTrade(msg);
      showTradeSavedFlash();
      break;
    case 'no_trade':
      setIdle('Watching...');
      break;
    case 'status':
      setIdle(typeof msg.message === 'string' ? msg.message : '');
      break;
    case 'error':
      setIdle('Error');
      break;
    default:
      break;
  }
}

export function handleSettingChanged(payload) {
  if (!payload || typeof payload !== 'object') return;
  const { key, value } = payload;
  switch (key) {
    case 'showPill':
      state.SHOW_PILL = value;
      if (!calc.active) showPillIfEnabled();
      break;
    case 'showTradeQuality':
      state.SHOW_TRADE_QUALITY = !!value;
      rerender();
      break;
    case 'defaultValueMode':
      applyMode(value);
      rerender();
      if (state._detailItemData) updateDetailVariantDisplay();
      break;
    case 'overlayOpacity': {
      if (value === null || value === '' || typeof value === 'boolean') break;
      const n = Number(value);
      if (!Number.isFinite(n)) break;
      document.documentElement.style.setProperty('--card-opacity', (n / 100).toFixed(2));
      break;
    }
    case 'overlayTheme':
      applyTheme(value);
      break;
    case 'captureInterval':
      send({ type: 'set_config', captureInterval: value });
      break;
    case 'autoScroll':
      state.autoScrollEnabled = value !== false;
      send({ type: 'set_config', autoScroll: state.autoScrollEnabled });
      break;
    case 'scrollOnRefresh':
      state.scrollOnRefreshEnabled = value !== false;
      send({ type: 'set_config', scrollOnRefresh: state.scrollOnRefreshEnabled });
      break;
    case 'overlayLayout':
      dom.root?.classList.toggle('layout-compressed', value === 'compressed');
      break;
    default:
      break;
  }
}

function rescan(button, sideKey) {
  button?.addEventListener('click', (e) => {
    e.stopPropagation();
    (sideKey === 'my' ? myScrollAccumulator : theirScrollAccumulator).reset();
    send({ type: 'rescan', side: sideKey, scroll: state.scrollOnRefreshEnabled });
    send({ type: 'focus_roblox' });
    setClickThrough(true);
    button.classList.add('spinning');
    const spinEnd = (ev) => {
      if (ev.target !== button) return;
      button.classList.remove('spinning');
      button.removeEventListener('animationend', spinEnd);
    };
    button.addEventListener('animationend', spinEnd);
    const side = button.closest('.side');
    if (side) {
      side.querySelectorAll(':scope > .scan-line').forEach((l) => l.remove());
      const line = document.createElement('div');
      line.className = 'scan-line';
      line.addEventListener('animationend', () => line.remove());
      side.appendChild(line);
    }
  });
}

function start() {
  registerHideDetail(hideDetail);
  registerUpdateTradeData(updateTradeData);
  registerTradeUpdater(updateTradeData);
  registerCalcUpdater(updateTradeData);
  registerCalcView(calcView);

  applyTheme(migrateTheme(state.currentTheme));
  applyMode(state.valueMode);

  state.SHOW_PILL = false;
  showPillIfEnabled();

  setIdle('Watching...');

  dom.tradePanel?.addEventListener('pointerenter', () => setClickThrough(false));
  dom.tradePanel?.addEventListener('pointerleave', () => {
    if (!dom.detail || dom.detail.classList.contains('hidden')) setClickThrough(true);
  });
  dom.modeToggle?.addEventListener('click', () => {
    applyMode(state.valueMode === 'rp' ? 'frost' : 'rp');
    if (calc.active) refreshCalc();
    else rerender();
    if (state._detailItemData) updateDetailVariantDisplay();
  });
  initVariantButtonImages();
  initDetailPanelEvents();
  initApplyButton();
  initCalculator();
  rescan(dom.rescanYours, 'my');
  rescan(dom.rescanTheirs, 'their');
  api.onSettingChanged(handleSettingChanged);
  api.onTradeData(handleTradeData);
}

start();
