// ESLint's flat configuration for the project's JavaScript: the page's
// modules (ui/), the page, window and end-to-end tests (tests/) and the
// benchmarks' scripts (bench/). scripts/lint runs it from the repository's
// root with --config, so the patterns below are relative to the root.
//
// The recommended rules, plus a few that catch real faults in this code:
// an unused variable or import, a comparison with == other than against
// null (the page compares payload values that may be null, 0 or ''), and a
// binding that is never reassigned left as let.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: ['**/node_modules/**', 'build/**', 'ui/main.js.map'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
    },
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'prefer-const': 'error',
    },
  },
  {
    // The page runs in the web view.
    files: ['ui/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    // Tests and benchmarks run in Node.js.
    files: ['tests/**/*.js', 'tests/**/*.mjs', 'bench/**/*.js', 'bench/**/*.mjs', 'ui/build.mjs',
      'scripts/**/*.mjs'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // The page and window tests hand functions to the browser to run there
    // (page.evaluate and the like), so they see the browser's names too.
    files: ['tests/page/**/*.js', 'tests/window/**/*.js', 'tests/e2e/**/*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
