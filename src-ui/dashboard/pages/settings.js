// Settings page: every setting as a control that stores its change at once,
// the theme switch the frame uses, and the "Check", "Wipe" and "View" buttons.
// The stored dashboard zoom is applied once when the dashboard opens.
import { $, bridgeMethod, registerPage, logWarn, errText, setValueMode, showPage } from '../frame.js';
import { showUpdateBanner, reportUpdateProblem, clearUpdateProblem } from '../banners.js';
import {
  migrateDashboardTheme, themeClass, storedIntervalLabel, slidingIntervalLabel,
} from './settings-rules.js';

export { migrateDashboardTheme };

const getSettings = bridgeMethod('getSettings');
const setSetting = bridgeMethod('setSetting');
const zoomDashboard = bridgeMethod('zoomDashboard');
const checkForUpdate = bridgeMethod('checkForUpdate');
const wipeUserData = bridgeMethod('wipeUserData');

const SWITCHES = ['autoUpdate', 'launchAtStartup', 'showPill', 'showTradeQuality', 'autoScroll', 'scrollOnRefresh'];
const ON_UNLESS_FALSE = new Set(['autoScroll', 'scrollOnRefresh']);
const CHECK_RESET_MS = 3000;

const CAPTURE_CONFIRM = 'Enabling Capture Window will significantly increase CPU usage.\n\n' +
  'Debug screenshots and item crops will be saved every capture frame. Only enable this when you need to debug detection issues.\n\n' +
  'Enable Capture Window?';
const WIPE_CONFIRM = 'Delete all downloaded assets, values and history? Settings will be kept and the app will restart.';

let loadGeneration = 0;

export function applyDashboardTheme(theme) {
  const cls = themeClass(theme);
  document.documentElement.className = cls;
  return migrateDashboardTheme(theme);
}

function store(key, value) {
  setSetting(key, value).catch((err) => logWarn('storing ' + key, err));
}

function markSwatch(theme) {
  for (const s of document.querySelectorAll('#setting-overlayTheme .theme-swatch')) {
    s.classList.toggle('active', s.dataset.theme === theme);
  }
}

export async function loadSettings() {
  const gen = ++loadGeneration;
  let s;
  try {
    s = await getSettings();
  } catch (err) {
    logWarn('settings', err);
    return;
  }
  if (gen !== loadGeneration || !s || typeof s !== 'object') return;
  for (const key of SWITCHES) {
    $('setting-' + key).checked = ON_UNLESS_FALSE.has(key) ? s[key] !== false : !!s[key];
  }
  $('setting-captureWindow').checked = !!s.captureWindow;
  $('setting-defaultValueMode').value = s.defaultValueMode;
  if (s.defaultValueMode !== 'rp' && s.defaultValueMode !== 'frost') $('setting-defaultValueMode').selectedIndex = -1;
  $('setting-overlayLayout').value = s.overlayLayout === 'compressed' ? 'compressed' : 'vertical';
  $('setting-overlayOpacity').value = String(s.overlayOpacity);
  $('opacity-value').textContent = String(s.overlayOpacity) + '%';
  const zoom = s.dashboardZoom || 100;
  $('setting-dashboardZoom').value = String(zoom);
  $('zoom-value').textContent = zoom + '%';
  $('setting-captureInterval').value = String(s.captureInterval || 0.25);
  $('capture-interval-value').textContent = storedIntervalLabel(s.captureInterval);
  const theme = migrateDashboardTheme(s.overlayTheme || 'obsidian');
  markSwatch(theme);
  applyDashboardTheme(theme);
}

async function onCheck() {
  const btn = $('settings-check-update-btn');
  if (btn.disabled) return;
  btn.disabled = true;
  btn.textContent = 'Checking...';
  try {
    const r = await checkForUpdate();
    if (r && r.available === true) {
      btn.textContent = 'v' + String(r.version) + ' available';
      clearUpdateProblem();
      showUpdateBanner(r);
    } else if (r && r.error) {
      btn.textContent = 'Failed';
      reportUpdateProblem('Update check failed', String(r.error));
    } else {
      btn.textContent = 'Up to date';
      clearUpdateProblem();
    }
  } catch (err) {
    logWarn('update check', err);
    btn.textContent = 'Check failed';
    reportUpdateProblem('Update check failed', errText(err));
  }
  setTimeout(() => {
    btn.textContent = 'Check';
    btn.disabled = false;
  }, CHECK_RESET_MS);
}

async function onWipe() {
  const btn = $('settings-wipe-data-btn');
  if (btn.disabled || !window.confirm(WIPE_CONFIRM)) return;
  const problem = $('settings-wipe-error');
  problem.classList.add('hidden');
  btn.disabled = true;
  btn.textContent = 'Wiping...';
  try {
    await wipeUserData();
  } catch (err) {
    // The app restarts on success; a failure is shown and the button works again.
    problem.textContent = 'Wipe failed: ' + errText(err);
    problem.classList.remove('hidden');
    btn.textContent = 'Wipe';
    btn.disabled = false;
  }
}

async function applyStoredZoom() {
  const s = await getSettings();
  const z = s && s.dashboardZoom;
  if (typeof z === 'number' && Number.isFinite(z) && z >= 50 && z <= 150 && z !== 100) await zoomDashboard(z);
}

export function setupSettings() {
  for (const key of SWITCHES) {
    const el = $('setting-' + key);
    el.addEventListener('change', () => store(key, el.checked));
  }
  const capture = $('setting-captureWindow');
  capture.addEventListener('change', () => {
    if (capture.checked && !window.confirm(CAPTURE_CONFIRM)) {
      capture.checked = false;
      return;
    }
    store('captureWindow', capture.checked);
  });
  const mode = $('setting-defaultValueMode');
  mode.addEventListener('change', () => {
    setValueMode(mode.value);
    store('defaultValueMode', mode.value);
  });
  const layout = $('setting-overlayLayout');
  layout.addEventListener('change', () => store('overlayLayout', layout.value));
  const opacity = $('setting-overlayOpacity');
  opacity.addEventListener('input', () => { $('opacity-value').textContent = opacity.value + '%'; });
  opacity.addEventListener('change', () => store('overlayOpacity', Number.parseInt(opacity.value, 10)));
  const zoom = $('setting-dashboardZoom');
  zoom.addEventListener('input', () => { $('zoom-value').textContent = zoom.value + '%'; });
  zoom.addEventListener('change', () => {
    const level = Number.parseInt(zoom.value, 10);
    zoomDashboard(level).catch((err) => logWarn('zoom', err)).finally(() => store('dashboardZoom', level));
  });
  const interval = $('setting-captureInterval');
  interval.addEventListener('input', () => { $('capture-interval-value').textContent = slidingIntervalLabel(interval.value); });
  interval.addEventListener('change', () => store('captureInterval', Number.parseFloat(interval.value)));
  $('setting-overlayTheme').addEventListener('click', (e) => {
    const swatch = e.target instanceof Element ? e.target.closest('.theme-swatch') : null;
    if (!swatch) return;
    const theme = migrateDashboardTheme(swatch.dataset.theme);
    markSwatch(theme);
    applyDashboardTheme(theme);
    store('overlayTheme', theme);
  });
  $('settings-check-update-btn').addEventListener('click', () => { onCheck(); });
  $('settings-wipe-data-btn').addEventListener('click', () => { onWipe(); });
  $('open-versions-btn').addEventListener('click', () => showPage('versions'));
  applyStoredZoom().catch((err) => logWarn('stored zoom', err));
}

// The page's section.
const markup = `
<div class="page-header">
  <h1>Settings</h1>
  <div class="page-actions"></div>
</div>
<div class="page-body settings-body"><div class="settings-group"><div class="settings-group-title">General</div><div class="settings-card"><div class="setting-row"><div class="setting-info"><div class="setting-name">Auto Update</div><div class="setting-desc" id="setting-autoUpdate-desc">Automatically check for new versions</div></div><label class="toggle"><input type="checkbox" id="setting-autoUpdate"><span class="toggle-slider toggle-track"></span></label></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Launch at Startup</div><div class="setting-desc" id="setting-launchAtStartup-desc">Start when you log in</div></div><label class="toggle"><input type="checkbox" id="setting-launchAtStartup"><span class="toggle-slider toggle-track"></span></label></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Dashboard Zoom</div><div class="setting-desc">Scale the dashboard UI</div></div><div class="range-wrap"><input type="range" class="range" id="setting-dashboardZoom" min="50" max="150" step="10" value="100"><span class="range-value" id="zoom-value">100%</span></div></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Theme</div><div class="setting-desc">Color theme for the app</div></div><div class="theme-picker" id="setting-overlayTheme"><button class="theme-swatch active" type="button" data-theme="obsidian" title="Obsidian"><span class="swatch-color swatch-obsidian"></span></button><button class="theme-swatch" type="button" data-theme="frost" title="Frost"><span class="swatch-color swatch-frost"></span></button><button class="theme-swatch" type="button" data-theme="rose" title="Rose"><span class="swatch-color swatch-rose"></span></button><button class="theme-swatch" type="button" data-theme="emerald" title="Emerald"><span class="swatch-color swatch-emerald"></span></button></div></div></div></div><div class="settings-group"><div class="settings-group-title">Overlay</div><div class="settings-card"><div class="setting-row"><div class="setting-info"><div class="setting-name">Show Status Pill</div><div class="setting-desc" id="setting-showPill-desc">Display &quot;Watching...&quot; indicator when idle</div></div><label class="toggle"><input type="checkbox" id="setting-showPill"><span class="toggle-slider toggle-track"></span></label></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Show Trade Quality Badge</div><div class="setting-desc" id="setting-showTradeQuality-desc">Good / OK / Uneven / Junk label in the verdict banner, derived from the Herfindahl-Hirschman Index (HHI) concentration score</div></div><label class="toggle"><input type="checkbox" id="setting-showTradeQuality"><span class="toggle-slider toggle-track"></span></label></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Default Value Mode</div><div class="setting-desc">Value format shown in the overlay</div></div><select class="select" id="setting-defaultValueMode"><option value="rp">Ride Potion</option><option value="frost">Frost Dragon</option></select></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Overlay Opacity</div><div class="setting-desc">Background opacity of the overlay card</div></div><div class="range-wrap"><input type="range" class="range" id="setting-overlayOpacity" min="50" max="100" step="1" value="92"><span class="range-value" id="opacity-value">92%</span></div></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Layout</div><div class="setting-desc">Item display style in the overlay</div></div><select class="select" id="setting-overlayLayout"><option value="vertical">Vertical</option><option value="compressed">Compressed</option></select></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Auto Scroll</div><div class="setting-desc" id="setting-autoScroll-desc">Automatically scroll trade windows to reveal all items</div></div><label class="toggle"><input type="checkbox" id="setting-autoScroll"><span class="toggle-slider toggle-track"></span></label></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Scroll on Manual Refresh</div><div class="setting-desc" id="setting-scrollOnRefresh-desc">Scroll trade windows when using the rescan button</div></div><label class="toggle"><input type="checkbox" id="setting-scrollOnRefresh"><span class="toggle-slider toggle-track"></span></label></div></div></div><div class="settings-group"><div class="settings-group-title">Backend</div><div class="settings-card"><div class="setting-row"><div class="setting-info"><div class="setting-name">Capture Interval</div><div class="setting-desc">How often the screen is captured (lower = faster detection)</div></div><div class="range-wrap"><input type="range" class="range" id="setting-captureInterval" min="0.10" max="1.00" step="0.05" value="0.25"><span class="range-value" id="capture-interval-value">0.25s</span></div></div><div class="setting-divider"></div><div class="setting-row"><div class="setting-info"><div class="setting-name">Capture Window</div><div class="setting-desc" id="setting-captureWindow-desc">Save debug screenshots and item crops for the Capture tab. Significantly increases CPU usage when enabled.</div></div><label class="toggle"><input type="checkbox" id="setting-captureWindow"><span class="toggle-slider toggle-track"></span></label></div></div></div><div class="settings-group"><div class="settings-group-title">Updates</div><div class="settings-card"><div class="setting-row"><div class="setting-info"><div class="setting-name">Software Update</div><div class="setting-desc">Check for a new version of VESKO</div></div><button class="btn btn-ghost btn-sm" id="settings-check-update-btn" type="button">Check</button></div></div></div><div class="settings-group"><div class="settings-group-title">Data</div><div class="settings-card"><div class="setting-row"><div class="setting-info"><div class="setting-name">Wipe All Data</div><div class="setting-desc">Delete downloaded assets, values, history and caches. Settings are preserved. App will restart.</div></div><button class="btn btn-ghost btn-sm" id="settings-wipe-data-btn" type="button">Wipe</button></div><div class="setting-error hidden" id="settings-wipe-error"></div></div></div><div class="settings-group"><div class="settings-group-title">About</div><div class="settings-card"><div class="setting-row"><div class="setting-info"><div class="setting-name">Version History</div><div class="setting-desc">View all releases and changelogs</div></div><button class="btn btn-ghost btn-sm" id="open-versions-btn" type="button">View</button></div></div></div></div>
`;

registerPage('settings', {
  markup,
  setup: setupSettings,
  enter: () => loadSettings(),
  loadSettings,
  applyDashboardTheme,
  migrateDashboardTheme,
});
