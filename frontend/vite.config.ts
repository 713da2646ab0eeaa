import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { buildSettingsFromEnvironment } from './build-settings.ts';

// `vite build` writes the bundle the desktop embeds (dist/); `--mode e2e`
// writes the browser tests' bundle (dist-e2e/), the only one that accepts
// test overrides of its settings.
export default defineConfig(({ mode }) => ({
  plugins: [react()],
  base: '/',
  define: {
    __VELMORA_BUILD_SETTINGS__: JSON.stringify(buildSettingsFromEnvironment()),
    // The analytics SDK is bundled only where it will send: a build with a
    // key, not the browser tests' bundle.
    __VELMORA_ANALYTICS_SDK__: JSON.stringify(mode !== 'e2e' && buildSettingsFromEnvironment().analyticsApiKey !== ''),
  },
  build: {
    target: 'es2022',
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1024,
    // The messenger host page is served apart, on an origin of its own.
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        'messenger-host': resolve(import.meta.dirname, 'messenger-host.html'),
        // The browser tests' host of the preview frame.
        ...(mode === 'e2e' ? { 'preview-host': resolve(import.meta.dirname, 'e2e/preview-host.html') } : {}),
      },
    },
  },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  preview: { port: 1420, strictPort: true },
}));
