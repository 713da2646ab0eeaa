import { defineConfig } from 'vitest/config';
import { slowStartForks } from './test/slowStartPool.ts';
import { SLOW_WAIT_MS } from './test/waits.ts';

// Browser tests: one Chromium for the whole run (started by the global
// set-up), the e2e bundle served from loopback, files one after another.
// Waits for the page follow the slow-machine wait; a test's limit is a few
// of them.
export default defineConfig({
  test: {
    // Worker processes whose start may take as long as the machine needs.
    pool: slowStartForks(),
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    setupFiles: ['e2e/failureArtifacts.ts'],
    fileParallelism: false,
    testTimeout: SLOW_WAIT_MS * 6,
    hookTimeout: SLOW_WAIT_MS * 6,
    expect: { poll: { timeout: SLOW_WAIT_MS } },
  },
});
