// The test bundle's page overrides: settings replace the built ones, the
// flags field becomes experiment variants and never a setting.

import { afterEach, describe, expect, it } from 'vitest';
import { testFlagVariants, withTestOverrides, type AppConfig } from './config';

const built = { cloudHost: 'cloud.built.example', cloudClientId: 'built' } as AppConfig;
const global = globalThis as Record<string, unknown>;

afterEach(() => {
  delete global.__VELMORA_E2E_CONFIG__;
});

describe('test page overrides', () => {
  it.each([
    { page: undefined, settings: built, variants: null },
    { page: null, settings: built, variants: null },
    {
      page: { cloudHost: 'cloud.example.test', flags: { 'enable-pdf-export': 'on', 'enable-teams': 7 } },
      settings: { ...built, cloudHost: 'cloud.example.test' },
      variants: { 'enable-pdf-export': { key: 'on', value: 'on' } },
    },
    { page: { flags: 'on' }, settings: built, variants: null },
  ])('page config $page', ({ page, settings, variants }) => {
    if (page !== undefined) global.__VELMORA_E2E_CONFIG__ = page;
    expect(withTestOverrides(built)).toEqual(settings);
    expect(testFlagVariants()).toEqual(variants);
  });
});
