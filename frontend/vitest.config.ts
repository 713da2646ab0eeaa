import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { buildSettingsFromEnvironment } from './build-settings.ts';

export default defineConfig({
  plugins: [react()],
  define: {
    __VELMORA_BUILD_SETTINGS__: JSON.stringify(buildSettingsFromEnvironment()),
    __VELMORA_ANALYTICS_SDK__: 'false',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
    testTimeout: 20000,
  },
});
