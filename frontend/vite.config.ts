import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Relative references: the page is served from the shell's own scheme as well as from a test server.
  base: './',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Everything is a file of its own; nothing is inlined as a data address or an inline script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // One chunk for the whole page (the demo and the self-test apart): it loads from the binary,
    // never over a network, so the size warning's advice does not apply until it passes this.
    chunkSizeWarningLimit: 640,
  },
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.mjs'],
    environment: 'node',
  },
});
