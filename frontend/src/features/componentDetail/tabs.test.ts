import { describe, expect, it } from 'vitest';
import { availableTabs, busyTabs, resolveTab, descriptionSections } from './tabs';

describe('tabs of a component', () => {
  it.each([
    ['chart', true, ['preview', 'description', 'code', 'logs']],
    ['theme', true, ['preview', 'description', 'code']],
    ['layout', true, ['description', 'code']],
    ['layout', false, ['code']],
  ] as const)('%s with a description %s', (type, described, tabs) => {
    expect(availableTabs(type, described)).toEqual(tabs);
  });

  it.each([
    ['theme opened on the logs shows the preview', 'logs', availableTabs('theme', true), 'preview'],
    ['layout opened on the preview shows the description', 'preview', availableTabs('layout', true), 'description'],
    ['layout without a description shows the code', 'preview', availableTabs('layout', false), 'code'],
    ['layout opened on the logs shows the description', 'logs', availableTabs('layout', true), 'description'],
    ['a chart keeps the logs', 'logs', availableTabs('chart', false), 'logs'],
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
    ['nothing', {}, { preview: false, description: false, code: false }],
    ['generating', { status: 'generating' }, { preview: true, description: true, code: true }],
    ['patching the spec', { status: 'patching_spec' }, { preview: false, description: true, code: false }],
    ['reloading', { reloading: true }, { preview: true, description: false, code: false }],
    ['syncing code', { codeSyncPending: true }, { preview: true, description: true, code: true }],
  ])('%s', (_case, change, expected) => {
    expect(busyTabs({ ...idle, ...change })).toMatchObject(expected);
  });

  it('splits a description at blank lines', () => {
    expect(descriptionSections('a\nb\n\n\nc\n\n')).toEqual(['a\nb', 'c']);
  });
});
