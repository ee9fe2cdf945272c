/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Files are embedded into the executable, so the build must be the same for the same
// sources: no source maps, no build stamps, content-hashed names under /assets/.
export default defineConfig({
  plugins: [react()],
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
    // A ceiling for a stuck test, not a speed goal: on two busy cores a heavy render or a
    // long table of cases may take many times what it takes on a quiet machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
