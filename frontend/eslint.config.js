// The front end's linter: JavaScript's and TypeScript's recommended rules, the rules of hooks, no
// import circles (a module that reaches itself again through its imports, dynamic ones included)
// and the folder rule: shared elements and formats import no screen, and no page imports another.
// Warnings fail `npm run lint` as errors do.

import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const SCREENS = ['./src/app', './src/pages', './src/setup', './src/data', './src/demo'];

function folderRule() {
  const pages = readdirSync(new URL('./src/pages', import.meta.url), { withFileTypes: true }).filter((e) => e.isDirectory());
  return [
    { target: './src/ui', from: SCREENS, message: 'shared elements know no screen' },
    { target: './src/lib', from: SCREENS, message: 'shared formats know no screen' },
    ...pages.map(({ name }) => ({
      target: `./src/pages/${name}`,
      from: './src/pages',
      except: [`./${name}`],
      message: 'a page reaches another one through the frame, or what they share moves out of src/pages',
    })),
  ];
}

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat['recommended-latest'],
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.mjs', '.json'] })],
    },
    rules: {
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-restricted-paths': ['error', { zones: folderRule() }],
    },
  },
  {
    files: ['scripts/**/*.mjs', '*.config.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
  {
    // The browser tests run in node and hand functions to the page, which run there.
    files: ['e2e/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // Unused arguments and caught errors named with a leading underscore are deliberate.
    rules: {
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
    },
  },
);
