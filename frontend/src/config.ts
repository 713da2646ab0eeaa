// Every outside address, identifier and key the front end uses, fixed when
// the bundle is built. Only the browser tests' bundle (mode "e2e") reads
// replacements from a global the test page sets, so that the tests can point
// the app at fakes on loopback ports; the production bundle has no such path.

import type { BuildSettings } from '../build-settings';
import type { FlagVariant } from './clients/analytics';

export type AppConfig = BuildSettings;

const E2E_OVERRIDES_GLOBAL = '__VELMORA_E2E_CONFIG__';
// The overrides' field that holds experiment flags rather than a setting.
const FLAGS_FIELD = 'flags';

function testOverrides(): Record<string, unknown> | null {
  const overrides = (globalThis as Record<string, unknown>)[E2E_OVERRIDES_GLOBAL];
  return overrides !== null && typeof overrides === 'object' ? (overrides as Record<string, unknown>) : null;
}

export function withTestOverrides(settings: AppConfig): AppConfig {
  const overrides = testOverrides();
  if (!overrides) return settings;
  const { [FLAGS_FIELD]: _flags, ...rest } = overrides;
  return { ...settings, ...(rest as Partial<AppConfig>) };
}

// The variants a test page names for the bundle without an experiment
// service (`flags: {"<key>": "<value>"}`): the desktop walk cannot reach into
// the page before it signs in, as the browser tests do. Null when the page
// names none, which leaves the experiment client absent and every flag off.
export function testFlagVariants(): Record<string, FlagVariant> | null {
  const flags = testOverrides()?.[FLAGS_FIELD];
  if (flags === null || typeof flags !== 'object') return null;
  const variants: Record<string, FlagVariant> = {};
  for (const [key, value] of Object.entries(flags as Record<string, unknown>)) {
    if (typeof value === 'string') variants[key] = { key: value, value };
  }
  return variants;
}

export const config: AppConfig =
  import.meta.env.MODE === 'e2e' ? withTestOverrides(__VELMORA_BUILD_SETTINGS__) : __VELMORA_BUILD_SETTINGS__;
