// SPDX-License-Identifier: MIT
// ESLint's recommended rules over the page's scripts and their tests
// (.ci/lint runs it: npx eslint web/).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  {
    // The page's classic scripts, run in the page, the worker and Node.
    files: ['*.js'],
    ignores: ['eslint.config.js'],
    languageOptions: {
      sourceType: 'script',
      globals: {
        ...globals.browser,
        ...globals.worker,
        // What the page's scripts and imgweb.js make global for each other.
        createImgModule: 'readonly',
        GemPng: 'readonly',
        GemRasters: 'readonly',
        GemSettle: 'readonly',
      },
    },
  },
  {
    files: ['eslint.config.js', '**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node } },
  },
  {
    // Linked into the module (--pre-js), beside Emscripten's runtime, whose
    // code calls it.
    files: ['settle.js'],
    languageOptions: { globals: { Asyncify: 'readonly' } },
    rules: { 'no-unused-vars': ['error', { varsIgnorePattern: '^settle$' }] },
  },
  {
    // Its page.evaluate callbacks run in the browser.
    files: ['tests/browser_test.mjs'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
