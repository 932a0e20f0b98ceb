// Theme names and value units shared by the overlay and the dashboard. DOM-free.

export const VALID_THEMES = Object.freeze(['obsidian', 'frost', 'rose', 'emerald']);

// Older theme names and the theme each became.
export const THEME_MIGRATION = Object.freeze({
  black: 'obsidian',
  purple: 'obsidian',
  blue: 'frost',
  pink: 'rose',
  red: 'rose',
  green: 'emerald',
  orange: 'emerald',
});

// A valid theme name for any stored name; anything unknown is obsidian.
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
