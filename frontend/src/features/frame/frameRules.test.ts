import { describe, expect, it } from 'vitest';
import { displayName, menuEntries, pageNavigation, showsSidebar, windowTitle } from './frameRules';

describe('menuEntries', () => {
  const base = { app: 'projects', userSettingsEnabled: false, liveChatEnabled: false, messengerBooted: false };
  const labels = (overrides: Partial<typeof base>) =>
    menuEntries({ ...base, ...overrides }).filter((e) => e !== 'divider');

  it.each([
    ['"Projects" only away from the projects page', { app: 'suggestions' }, 'projects', true],
    ['no "Projects" on the projects page', {}, 'projects', false],
    ['"User Settings" with its flag', { userSettingsEnabled: true }, 'user-settings', true],
    ['no "User Settings" without it', {}, 'user-settings', false],
    [
      '"Live Support" once the flag is on and the messenger has booted',
      { liveChatEnabled: true, messengerBooted: true },
      'live-support',
      true,
    ],
    ['no "Live Support" before the boot settles', { liveChatEnabled: true }, 'live-support', false],
    ['no "Live Support" with the flag off', { messengerBooted: true }, 'live-support', false],
  ] as const)('%s', (_name, overrides, entry, shown) => {
    expect(labels(overrides).includes(entry)).toBe(shown);
  });

  it('keeps the order and separates the groups', () => {
    expect(
      menuEntries({
        ...base,
        app: 'user-settings',
        userSettingsEnabled: true,
        liveChatEnabled: true,
        messengerBooted: true,
      }),
    ).toEqual([
      'projects',
      'divider',
      'account',
      'published-apps',
      'user-settings',
      'divider',
      'tips',
      'documentation',
      'example-apps',
      'divider',
      'live-support',
      'faqs',
      'community',
      'roadmap',
      'changelog',
      'feedback',
      'about',
      'divider',
      'logout',
    ]);
  });
});

describe('page areas', () => {
  it.each([
    ['projects', null, false, { kind: 'team-selector' }],
    ['project-setup', null, false, { kind: 'team-selector' }],
    ['user-settings', null, false, { kind: 'user-settings' }],
    ['project-details', null, true, { kind: 'project-tabs', active: 'App' }],
    ['component-details', 'data', false, { kind: 'project-tabs', active: 'Data' }],
    ['component-details', 'chart-1', true, { kind: 'project-tabs', active: 'App' }],
    ['component-details', null, false, { kind: 'project-tabs', active: 'App' }],
    ['suggestions', null, false, { kind: 'project-tabs', active: 'Explore' }],
    ['data-view-detail', null, false, { kind: 'project-tabs', active: 'Data' }],
    ['data-views', null, false, { kind: 'none' }],
  ])('%s with component %s: sidebar %s, navigation %o', (app, key, sidebar, navigation) => {
    const place = { app, selectedComponentKey: key };
    expect(showsSidebar(place)).toBe(sidebar);
    expect(pageNavigation(place)).toEqual(navigation);
  });
});

describe('names and titles', () => {
  it.each([
    [{ name: 'Full Name', firstName: 'Ada', email: 'a@x.test' }, 'Full Name'],
    [{ name: '', firstName: 'Ada', email: 'a@x.test' }, 'Ada'],
    [{ firstName: null, preferredUsername: 'ada_l', email: 'a@x.test' }, 'ada_l'],
    [{ firstName: null, email: 'a@x.test' }, 'a@x.test'],
  ])('display name of %o is %s', (user, expected) => expect(displayName(user)).toBe(expected));

  it.each([
    [true, 'Team A', 'Velmora Studio - Team A'],
    [true, null, 'Velmora Studio'],
    [false, 'Team A', 'Velmora Studio'],
  ])('teams %s, team %s: %s', (enabled, team, expected) => expect(windowTitle(enabled, team)).toBe(expected));
});
