// Themes and value units on the overlay root.
import { state } from './state.js';
import { dom } from './dom.js';

export const VALID_THEMES = Object.freeze(['obsidian', 'frost', 'rose', 'emerald']);

export const THEME_MIGRATION = Object.freeze({
  black: 'obsidian',
  purple: 'obsidian',
  blue: 'frost',
  pink: 'rose',
  red: 'rose',
  green: 'emerald',
  orange: 'emerald',
});

export function migrateTheme(theme) {
  if (typeof theme !== 'string') return 'obsidian';
  if (VALID_THEMES.includes(theme)) return theme;
  if (Object.prototype.hasOwnProperty.call(THEME_MIGRATION, theme)) return THEME_MIGRATION[theme];
  return 'obsidian';
}

// Any unit other than "rp" is Frost Dragon units.
export function normalizeMode(mode) {
  return mode === 'rp' ? 'rp' : 'frost';
}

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
