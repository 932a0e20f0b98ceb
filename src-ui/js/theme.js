// Themes and value units on the overlay root.
import { state } from './state.js';
import { dom } from './dom.js';
import { VALID_THEMES, THEME_MIGRATION, migrateTheme, normalizeMode } from '../shared/themes.js';

export { VALID_THEMES, THEME_MIGRATION, migrateTheme, normalizeMode };

function store(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // storage unavailable: the choice lasts for this run only
  }
}

export function rebuildOverlayClasses() {
  const root = dom.root;
  if (!root) return;
  const prev = Array.from(root.classList);
  const verdict = prev.find((c) => c.startsWith('verdict-'));
  const compressed = prev.includes('layout-compressed');
  const classes = ['overlay', `mode-${state.valueMode}`];
  if (state.currentTheme !== 'obsidian') classes.push(`theme-${state.currentTheme}`);
  if (verdict) classes.push(verdict);
  if (compressed) classes.push('layout-compressed');
  root.className = classes.join(' ');
}

export function applyTheme(theme) {
  state.currentTheme = migrateTheme(theme);
  store('overlayTheme', state.currentTheme);
  rebuildOverlayClasses();
}

export function applyMode(mode) {
  state.valueMode = normalizeMode(mode);
  store('valueMode', state.valueMode);
  if (dom.modeToggle) dom.modeToggle.className = `mode-toggle ${state.valueMode}`;
  rebuildOverlayClasses();
  if (dom.detail) {
    dom.detail.classList.remove('mode-rp', 'mode-frost');
    dom.detail.classList.add(`mode-${state.valueMode}`);
  }
}
