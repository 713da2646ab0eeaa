import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The preview frame's agent: one self-contained script beside the bundle
// (dist/frame-agent.js, dist-e2e/ for the browser tests), which the shell
// reads from the embedded files and adds to the preview frames. Built after
// the page bundle, into the same folder.
export default defineConfig(({ mode }) => ({
  build: {
    target: 'es2020',
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: false,
    minify: true,
    lib: {
      entry: resolve(import.meta.dirname, 'src/features/workspace/embedded/frame-agent.bundle.ts'),
      formats: ['iife'],
      // Required for the format; the entry exports nothing, so no global is made.
      name: 'velmoraFrameAgent',
      fileName: () => 'frame-agent.js',
    },
  },
}));
