// The overlay status display of the frame: the overview's dot, label and meta
// line and the start button. While a start flow runs (startflow.js) the
// display leaves the start button as that flow set it.
import { $, bridgeMethod, formatUptime } from './frame.js';

const getOverlayStatus = bridgeMethod('getOverlayStatus');

export const ICON_PLAY = '<svg class="ov-launch-icon" viewBox="0 0 24 24" fill="currentColor"><polygon points="6 4 20 12 6 20 6 4"/></svg>';
export const ICON_PAUSE = '<svg class="ov-launch-icon" viewBox="0 0 24 24" fill="currentColor"><rect x="6" y="4" width="4" height="16" rx="1"/><rect x="14" y="4" width="4" height="16" rx="1"/></svg>';
export const ICON_SPIN = '<svg class="ov-launch-icon spin" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round"><path d="M12 3a9 9 0 0 1 9 9"/></svg>';

// `events` counts status-changed events, `polls` the status requests sent and
// `shown` the newest request whose answer was shown: an answer is shown only when
// it is newer than the one on display and no event came after it was asked for.
const state = { startInProgress: false, lastRunning: false, events: 0, polls: 0, shown: 0 };

export function setStartInProgress(on) {
  state.startInProgress = !!on;
}

export function startInProgress() {
  return state.startInProgress;
}

export function lastRunning() {
  return state.lastRunning;
}

export function isRunning(status) {
  const s = status || {};
  if (s.overlayRunning !== undefined && s.overlayRunning !== null) return s.overlayRunning === true;
  return s.running === true;
}

export function setButtonContent(btn, iconMarkup, text) {
  btn.innerHTML = iconMarkup;
  const label = document.createElement('span');
  label.textContent = text;
  btn.appendChild(label);
}

export function renderStartButton(running) {
  const btn = $('toggle-overlay-btn');
  if (!btn) return;
  btn.disabled = false;
  if (running) {
    btn.className = 'ov-launch-btn running';
    setButtonContent(btn, ICON_PAUSE, 'Stop Overlay');
  } else {
    btn.className = 'ov-launch-btn';
    setButtonContent(btn, ICON_PLAY, 'Start Overlay');
  }
}

export function applyStatus(status) {
  const s = status || {};
  const running = isRunning(s);
  state.lastRunning = running;
  const dot = $('overview-dot');
  if (dot) dot.className = 'ov-status-dot ' + (running ? 'running' : 'stopped');
  const label = $('overview-status-label');
  if (label) label.textContent = running ? 'Running' : 'Stopped';
  if (!state.startInProgress) renderStartButton(running);
  const meta = $('overview-meta');
  if (meta) {
    const uptime = Number(s.uptime) || 0;
    if (running && uptime > 0) {
      const count = Number(s.tradeCount) || 0;
      meta.textContent = formatUptime(uptime) + '  \u00b7  ' + count + (count === 1 ? ' trade' : ' trades');
    } else {
      meta.textContent = '';
    }
  }
}

// The status-changed event: newer than any poll still on its way.
export function applyStatusEvent(status) {
  state.events += 1;
  applyStatus(status);
}

export function refreshStatus() {
  const asked = ++state.polls;
  const eventsBefore = state.events;
  return getOverlayStatus().then((status) => {
    if (asked < state.shown || state.events !== eventsBefore) return;
    state.shown = asked;
    applyStatus(status);
  }, () => {});
}
