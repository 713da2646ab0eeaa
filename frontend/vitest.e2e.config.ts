import { defineConfig } from 'vitest/config';

// Browser tests: one Chromium for the whole run (started by the global
// set-up), the e2e bundle served from loopback, files one after another.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
