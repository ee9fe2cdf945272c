/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// A panel the registry (src/app/panels.ts) lists as not built yet loads from
// "placeholder:<Name>": a module of its own, with the chunk name its real module will
// have, that draws the registry's placeholder. So every panel keeps its own lazy chunk,
// fetched on first show or in the background, before and after the real module lands.
function placeholderModules(): Plugin {
  const prefix = 'placeholder:';
  const resolved = '\0placeholder/';
  const renderer = fileURLToPath(new URL('./src/app/placeholderPanel.tsx', import.meta.url));
  return {
    name: 'lodestone-placeholders',
    enforce: 'pre',
    resolveId(id) {
      return id.startsWith(prefix) ? `${resolved}${id.slice(prefix.length)}.js` : null;
    },
    load(id) {
      if (!id.startsWith(resolved)) return null;
      const name = id.slice(resolved.length, -'.js'.length);
      return `import { placeholderPanel } from ${JSON.stringify(renderer)};\nexport default placeholderPanel(${JSON.stringify(name)});\n`;
    },
  };
}

// Files are embedded into the executable, so the build must be the same for the same
// sources: no source maps, no build stamps, content-hashed names under /assets/.
export default defineConfig({
  plugins: [placeholderModules(), react()],
  base: '/',
  // The script worker is a module worker: one packaged chunk, loaded by URL.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
