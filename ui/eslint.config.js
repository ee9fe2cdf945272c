// Lint for the interface. Besides the usual TypeScript checks it guards the arrows between
// the folders of src/ (ARCHITECTURE.md, "Layout"): a folder imports only from the folders
// below it, so a wrong import fails here instead of growing into a tangle.
import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import prettier from 'eslint-config-prettier';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// ---- arrows between the folders of src/ -------------------------------------------------
// Which folders each folder may import from; everything else under src/ is off limits.
// kit/ and bridge/ sit at the bottom and import no other folder; app/ sits on top and may
// import anything; nothing imports app/ but main.tsx.
const MAY_IMPORT = {
  kit: [],
  bridge: [],
  settings: ['bridge', 'kit'],
  market: ['settings', 'bridge', 'kit'],
  // Alerts follow prices; trading posts its notices through alerts/notify.
  alerts: ['market', 'settings', 'bridge', 'kit'],
  trading: ['alerts', 'market', 'settings', 'bridge', 'kit'],
  journal: ['alerts', 'market', 'settings', 'bridge', 'kit'],
  news: ['alerts', 'market', 'settings', 'bridge', 'kit'],
  ai: ['news', 'alerts', 'market', 'settings', 'bridge', 'kit'],
  // The chart pins the news that concerns its instrument.
  chart: ['news', 'trading', 'alerts', 'market', 'settings', 'bridge', 'kit'],
};
// Folders of folders: each brokers/<name>, panels/<Name> and pages/<Name> is a unit of its
// own that never reaches into a sibling (nor a panel into a page, or back).
const BROKER_MAY_IMPORT = ['trading', 'alerts', 'market', 'settings', 'bridge', 'kit'];
const CONCEPTS = [...Object.keys(MAY_IMPORT), 'brokers'];
const GROUPS = {
  brokers: BROKER_MAY_IMPORT,
  panels: CONCEPTS,
  pages: CONCEPTS,
};
const ALL = [...Object.keys(MAY_IMPORT), ...Object.keys(GROUPS), 'app'];
// Deepest folder level under src/ that the generated file patterns reach.
const MAX_DEPTH = 5;

const list = (names) => names.map((n) => `${n}/`).join(', ');
const ups = (n) => '\\.\\./'.repeat(n);
// An import path that climbs exactly `n` levels and then names `target`.
const climbTo = (n, target) => `^(\\./)?${ups(n)}${target}(/|$)`;

// Files of `unit` (e.g. "market" or "panels/*") whose folder lies `depth` levels under src/.
function filesAt(unit, depth) {
  const extra = depth - unit.split('/').length;
  return [`src/${unit}/${'*/'.repeat(extra)}*.{ts,tsx,js,jsx}`];
}

// The checks for the files of one unit at one depth: static imports and re-exports through
// no-restricted-imports, import() and import types through no-restricted-syntax.
function arrowRules(unit, name, allowed, depth, siblingsOf) {
  const denied = ALL.filter((f) => f !== name && !allowed.includes(f));
  const why =
    (allowed.length
      ? `${name}/ may import only from ${list(allowed)}`
      : `${name}/ is at the bottom and imports no other folder`) +
    ' (one-way arrows between interface folders, see eslint.config.js)';
  const patterns = denied.map((f) => ({
    regex: climbTo(depth, f),
    message: `${name}/ must not import ${f}/: ${why}.`,
  }));
  const anyDenied = [`(\\./)?${ups(depth)}(${denied.join('|')})(/|$)`];
  if (siblingsOf) {
    const sibling = `${siblingsOf}/<Name>`;
    patterns.push({
      regex: `^(\\./)?${ups(depth - 1)}[^./]`,
      message: `a ${sibling} folder must not import a sibling ${siblingsOf}/ folder: reach its own files with ./ and share code through a concept folder below.`,
    });
    anyDenied.push(`(\\./)?${ups(depth - 1)}[^./]`);
  }
  // esquery regexes cannot hold a literal slash.
  const source = `/^(${anyDenied.join('|')})/`.replaceAll('/', '\\x2F').replace(/^\\x2F|\\x2F$/g, '/');
  const syntaxMessage = `This import() reaches a folder out of bounds: ${why}${siblingsOf ? `, never a sibling ${siblingsOf}/ folder` : ''}.`;
  return {
    name: `lodestone/arrows/${unit}/depth-${depth}`,
    files: filesAt(unit, depth),
    rules: {
      'no-restricted-imports': ['error', { patterns }],
      'no-restricted-syntax': [
        'error',
        {
          selector: `ImportExpression[source.value=${source}]`,
          message: syntaxMessage,
        },
        {
          selector: `TSImportType[argument.literal.value=${source}]`,
          message: syntaxMessage,
        },
      ],
    },
  };
}

const arrows = [];
for (const [name, allowed] of Object.entries(MAY_IMPORT)) {
  for (let d = 1; d <= MAX_DEPTH; d++) arrows.push(arrowRules(name, name, allowed, d, null));
}
for (const [group, allowed] of Object.entries(GROUPS)) {
  for (let d = 2; d <= MAX_DEPTH; d++) arrows.push(arrowRules(`${group}/*`, `${group}/<Name>`, allowed, d, group));
}

export default defineConfig(
  globalIgnores(['dist/', 'node_modules/']),

  js.configs.recommended,
  tseslint.configs.recommended,
  {
    name: 'lodestone/base',
    plugins: { 'react-hooks': reactHooks },
    rules: {
      // The two classic hook checks. The plugin's React Compiler checks are left out: the
      // interface is not compiled by it, and they flag the deliberate latest-value ref.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // A leading underscore marks a parameter kept for its place in a signature.
      '@typescript-eslint/no-unused-vars': [
        'error',
        {
          argsIgnorePattern: '^_',
          varsIgnorePattern: '^_',
          caughtErrorsIgnorePattern: '^_',
        },
      ],
    },
  },
  {
    name: 'lodestone/globals/src',
    files: ['src/**'],
    languageOptions: { globals: globals.browser },
  },
  {
    // Page tests and the first-paint benchmark run in node and hand functions to the browser.
    name: 'lodestone/globals/pages',
    files: ['tests/**', 'bench/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    name: 'lodestone/globals/node',
    files: ['scripts/**', '*.{js,mjs,ts}'],
    languageOptions: { globals: globals.node },
  },

  ...arrows,

  // Last, so that no stylistic rule argues with Prettier.
  prettier,
);
