import { describe, expect, it } from 'vitest';
import { availableTabs, busyTabs, resolveTab, specificationSections } from './tabs';

describe('tabs of a component', () => {
  it.each([
    ['chart', true, ['Preview', 'Specification', 'Code', 'Logs']],
    ['theme', true, ['Preview', 'Specification', 'Code']],
    ['layout', true, ['Specification', 'Code']],
    ['layout', false, ['Code']],
  ] as const)('%s with specification %s', (type, spec, tabs) => {
    expect(availableTabs(type, spec)).toEqual(tabs);
  });

  it.each([
    ['theme opened on Logs shows Preview', 'Logs', availableTabs('theme', true), 'Preview'],
    ['layout opened on Preview shows Specification', 'Preview', availableTabs('layout', true), 'Specification'],
    ['layout without specification shows Code', 'Preview', availableTabs('layout', false), 'Code'],
    ['layout opened on Logs shows Specification', 'Logs', availableTabs('layout', true), 'Specification'],
    ['a chart keeps Logs', 'Logs', availableTabs('chart', false), 'Logs'],
  ] as const)('%s', (_case, wanted, tabs, shown) => {
    expect(resolveTab(wanted, [...tabs])).toBe(shown);
  });
});

describe('busy tabs', () => {
  const idle = {
    status: 'complete',
    remixPending: false,
    codeSyncPending: false,
    reloading: false,
    versionPreviewPending: false,
  };
  it.each([
    ['nothing', {}, { Preview: false, Specification: false, Code: false }],
    ['generating', { status: 'generating' }, { Preview: true, Specification: true, Code: true }],
    ['patching the spec', { status: 'patching_spec' }, { Preview: false, Specification: true, Code: false }],
    ['reloading', { reloading: true }, { Preview: true, Specification: false, Code: false }],
    ['syncing code', { codeSyncPending: true }, { Preview: true, Specification: true, Code: true }],
  ])('%s', (_case, change, expected) => {
    expect(busyTabs({ ...idle, ...change })).toMatchObject(expected);
  });

  it('splits a specification at blank lines', () => {
    expect(specificationSections('a\nb\n\n\nc\n\n')).toEqual(['a\nb', 'c']);
  });
});
