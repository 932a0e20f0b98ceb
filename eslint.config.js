// Lint of the pages and their tests: a small rule set that catches real slips
// (a misspelt or unused name, a loose comparison, page state leaking onto the
// window object). Vendored files (the chart library and fonts from
// node_modules) are not ours and are not linted.
import globals from 'globals';

// Page state lives in modules; the window object carries only the bridge
// objects, which the bridge scripts (the shims and the bridge core) define.
const noWindowMembers = {
  selector: "AssignmentExpression > MemberExpression.left[object.name='window']",
  message: 'Keep page state in a module: only the bridge scripts put members on window.',
};

const rules = {
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none', ignoreRestSiblings: true }],
  'no-undef': 'error',
  // `x == null` (null or undefined) is the one loose comparison the pages use.
  eqeqeq: ['error', 'always', { null: 'ignore' }],
  'no-implicit-globals': 'error',
  'no-restricted-syntax': ['error', noWindowMembers],
};

export default [
  { ignores: ['node_modules/**', 'build/**', 'build-*/**', 'tests/ui/output/**'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    // Page modules: the dashboard, the overlay scripts and the DOM-free shared modules.
    files: ['src-ui/**/*.js'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.browser, ApexCharts: 'readonly' },
    },
    rules,
  },
  {
    // Classic scripts: the bridge core, the per-window bridges and the updater screen.
    files: ['src-ui/shared/bridge-core.js', 'src-ui/*-shim.js', 'src-ui/updater/updater.js'],
    languageOptions: { sourceType: 'script' },
  },
  {
    files: ['src-ui/shared/bridge-core.js', 'src-ui/*-shim.js'],
    rules: { 'no-restricted-syntax': 'off' },
  },
  {
    // Page tests run in node and send functions into the page, so both sets of names apply.
    files: ['tests/ui/**/*.mjs', 'tests/ui/**/*.js'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { ...rules, 'no-restricted-syntax': 'off' },
  },
  {
    files: ['eslint.config.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
  },
];
