import { availableParallelism } from 'node:os';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { buildSettingsFromEnvironment } from './build-settings.ts';
import { slowStartForks } from './test/slowStartPool.ts';
import { SLOW_WAIT_MS } from './test/waits.ts';

export default defineConfig({
  plugins: [react()],
  define: {
    __VELMORA_BUILD_SETTINGS__: JSON.stringify(buildSettingsFromEnvironment()),
    __VELMORA_ANALYTICS_SDK__: 'false',
  },
  test: {
    // Worker processes whose start may take as long as the machine needs.
    pool: slowStartForks(),
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
    // One worker per core this process may run on (taskset, cgroups and
    // --maxWorkers narrow it), not one fewer: on two cores that halves the run.
    maxWorkers: Math.max(1, availableParallelism()),
    // A test's own waits for the machine come first, then its limit.
    testTimeout: SLOW_WAIT_MS + 30_000,
    expect: { poll: { timeout: SLOW_WAIT_MS } },
  },
});
