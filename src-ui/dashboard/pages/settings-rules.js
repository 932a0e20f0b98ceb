// Settings page rules that need no DOM: theme names and slider labels.
import { migrateTheme } from '../../shared/themes.js';

export function migrateDashboardTheme(theme) {
  return migrateTheme(theme);
}

// The root element's class for a theme: none for obsidian.
export function themeClass(theme) {
  const t = migrateDashboardTheme(theme);
  return t === 'obsidian' ? '' : 'theme-' + t;
}

// Label of a stored capture interval: its shortest decimal form ("0.1s").
export function storedIntervalLabel(v) {
  const n = typeof v === 'number' && Number.isFinite(v) && v ? v : 0.25;
  return String(n) + 's';
}

// Label while the slider moves: two decimals ("0.10s").
export function slidingIntervalLabel(v) {
  const n = Number.parseFloat(v);
  return (Number.isFinite(n) ? n : 0.25).toFixed(2) + 's';
}

export function initials(name) {
  return typeof name === 'string' ? name.slice(0, 2).toUpperCase() : '';
}
