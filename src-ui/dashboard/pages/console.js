// Console page: the app log, live from the "log-entry" event (the frame
// subscribes and calls appendLogEntry), with copy and clear.
import { $, bridgeMethod, registerPage, logWarn, formatTime, safeClassToken } from '../frame.js';
import { variantColorClass } from '../../shared/variants.js';

const getLogs = bridgeMethod('getLogs');
const clearLogs = bridgeMethod('clearLogs');
const copyLogs = bridgeMethod('copyLogs');

const CONSOLE_MAX_LINES = 2000;
const CONSOLE_BOTTOM_SLACK_PX = 40;

// autoScroll: the console follows new lines while it is scrolled to the bottom.
export const consoleState = { autoScroll: true };

let _logsGeneration = 0;

function renderTradeItem(text) {
  const frag = document.createDocumentFragment();
  const m = /^(>\s*)(.+?)(?:\s*\[([^\]]*)\])?$/s.exec(text);
  const span = (cls, t) => {
    const s = document.createElement('span');
    if (cls) s.className = cls;
    s.textContent = t;
    return s;
  };
  if (!m) {
    frag.appendChild(span('', text));
    return frag;
  }
  frag.appendChild(span('trade-arrow', m[1]));
  frag.appendChild(span('trade-name', m[2]));
  if (m[3] !== undefined) {
    const tag = span('trade-variant', m[3]);
    tag.classList.add(variantColorClass(m[3]));
    frag.appendChild(tag);
  }
  return frag;
}

function createLogElement(entry) {
  const e = entry || {};
  const message = e.message == null ? '' : String(e.message);
  const trimmed = message.trim();
  const line = document.createElement('div');
  line.className = 'log-line';
  if (e.level === 'error') line.classList.add('error');
  if (/^(you|them):$/i.test(trimmed)) line.classList.add('trade-header');
  const isItem = /^\s*>\s/.test(message);
  if (isItem) line.classList.add('trade-item');

  const time = document.createElement('span');
  time.className = 'log-time';
  time.textContent = formatTime(e.timestamp);
  const source = document.createElement('span');
  source.className = 'log-source';
  const token = safeClassToken(e.source);
  if (token) source.classList.add(token);
  source.textContent = '[' + (e.source == null ? '' : String(e.source)) + ']';
  const msg = document.createElement('span');
  msg.className = 'log-msg';
  if (isItem) msg.appendChild(renderTradeItem(trimmed));
  else msg.textContent = message;
  line.append(time, source, msg);
  return line;
}

function consoleEmptyLine() {
  const el = document.createElement('div');
  el.className = 'console-empty';
  el.textContent = 'No log entries yet';
  return el;
}

// Entries that arrive while the list is being loaded: kept here and added after the
// loaded list unless the list holds them already.
let _arrivedDuringLoad = null;

function entryKey(e) {
  const x = e || {};
  return [x.timestamp, x.source, x.level, x.message].map((v) => String(v)).join('\u0000');
}

export async function loadLogs() {
  const gen = ++_logsGeneration;
  _arrivedDuringLoad = [];
  let entries;
  try {
    entries = await getLogs();
  } catch (err) {
    if (gen === _logsGeneration) {
      const arrived = _arrivedDuringLoad || [];
      _arrivedDuringLoad = null;
      for (const e of arrived) appendLogEntry(e);
    }
    throw err;
  }
  if (gen !== _logsGeneration) return;
  const arrived = _arrivedDuringLoad || [];
  _arrivedDuringLoad = null;
  const box = $('console-output');
  const list = Array.isArray(entries) ? entries.slice() : [];
  const held = new Map();
  for (const e of list) held.set(entryKey(e), (held.get(entryKey(e)) || 0) + 1);
  for (const e of arrived) {
    const k = entryKey(e);
    if (held.get(k) > 0) held.set(k, held.get(k) - 1);
    else list.push(e);
  }
  if (list.length === 0) {
    box.replaceChildren(consoleEmptyLine());
    return;
  }
  const frag = document.createDocumentFragment();
  for (const entry of list.slice(-CONSOLE_MAX_LINES)) frag.appendChild(createLogElement(entry));
  box.replaceChildren(frag);
  box.scrollTop = box.scrollHeight;
  consoleState.autoScroll = true;
}

export function appendLogEntry(entry) {
  if (_arrivedDuringLoad) {
    _arrivedDuringLoad.push(entry);
    return;
  }
  const box = $('console-output');
  if (!box) return;
  const empty = box.querySelector('.console-empty');
  if (empty) empty.remove();
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < CONSOLE_BOTTOM_SLACK_PX;
  consoleState.autoScroll = atBottom;
  box.appendChild(createLogElement(entry));
  while (box.childElementCount > CONSOLE_MAX_LINES) box.firstElementChild.remove();
  if (atBottom) box.scrollTop = box.scrollHeight;
}

function wireConsole() {
  $('copy-logs-btn').addEventListener('click', () => {
    copyLogs().catch((err) => logWarn('copy logs', err));
  });
  $('clear-logs-btn').addEventListener('click', async () => {
    try {
      await clearLogs();
    } catch (err) {
      logWarn('clear logs', err);
      return;
    }
    _logsGeneration++;
    _arrivedDuringLoad = null;
    $('console-output').replaceChildren();
  });
}

// The page's section.
const markup = `
<div class="page-header">
  <h1>Console</h1>
  <div class="page-actions">
    <button class="btn btn-ghost btn-sm" id="copy-logs-btn" type="button">Copy</button>
    <button class="btn btn-ghost btn-sm" id="clear-logs-btn" type="button">Clear</button>
  </div>
</div>
<div class="page-body console-body" id="console-body">
  <div class="console" id="console-output"></div>
</div>
`;

registerPage('console', {
  markup,
  setup: wireConsole,
  enter: loadLogs,
  appendLogEntry,
});
