// Builds the interface once for the page tests unless UI_DIST already names a build (the
// CMake test passes the one packed into the program).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

export default async function setup() {
  if (process.env.UI_DIST) return;
  const out = mkdtempSync(join(tmpdir(), 'lodestone-ui-dist-'));
  const root = resolve(__dirname, '..');
  await build({
    root,
    configFile: join(root, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true },
  });
  process.env.UI_DIST = out;
  return () => rmSync(out, { recursive: true, force: true });
}
