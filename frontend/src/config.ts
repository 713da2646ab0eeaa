// Every outside address, identifier and key the front end uses, fixed when
// the bundle is built. Only the browser tests' bundle (mode "e2e") reads
// replacements from a global the test page sets, so that the tests can point
// the app at fakes on loopback ports; the production bundle has no such path.

import type { BuildSettings } from '../build-settings';

export type AppConfig = BuildSettings;

const E2E_OVERRIDES_GLOBAL = '__VELMORA_E2E_CONFIG__';

function withTestOverrides(settings: AppConfig): AppConfig {
  const overrides = (globalThis as Record<string, unknown>)[E2E_OVERRIDES_GLOBAL];
  if (overrides === null || typeof overrides !== 'object') return settings;
  return { ...settings, ...(overrides as Partial<AppConfig>) };
}

export const config: AppConfig =
  import.meta.env.MODE === 'e2e' ? withTestOverrides(__VELMORA_BUILD_SETTINGS__) : __VELMORA_BUILD_SETTINGS__;
