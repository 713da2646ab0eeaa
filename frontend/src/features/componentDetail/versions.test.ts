import { describe, expect, it } from 'vitest';
import { guardSteps, restoreTooltip, versionAge, versionLabel } from './versions';

describe('leaving an older version', () => {
  const pending = { app: 'component-details', path: ['line_chart'], componentKey: 'line_chart' };

  it.each([
    ['stay', [{ type: 'drop-pending' }]],
    [
      'discard',
      [
        { type: 'clear-version-preview' },
        {
          type: 'go',
          target: 'component-details/line_chart',
          selection: { clearProject: false, clearComponent: false, selectComponent: 'line_chart' },
        },
      ],
    ],
    [
      'restore',
      [
        { type: 'restore-version', versionId: 'v2' },
        {
          type: 'go',
          target: 'component-details/line_chart',
          selection: { clearProject: false, clearComponent: false, selectComponent: 'line_chart' },
        },
      ],
    ],
  ] as const)('%s', (choice, steps) => {
    expect(guardSteps(choice, pending, 'v2')).toEqual(steps);
  });

  it.each([
    ['projects', { clearProject: true, clearComponent: true, selectComponent: null }],
    ['user-settings', { clearProject: true, clearComponent: true, selectComponent: null }],
    ['project-details', { clearProject: false, clearComponent: true, selectComponent: null }],
    ['suggestions', { clearProject: false, clearComponent: true, selectComponent: null }],
    ['data-views', { clearProject: false, clearComponent: false, selectComponent: null }],
  ])('going to %s changes the selection so', (app, selection) => {
    const [, go] = guardSteps('discard', { app, path: [] }, 'v2');
    expect(go).toEqual({ type: 'go', target: app, selection });
  });
});

describe('version labels', () => {
  it('V2 of a component whose newest is V5 restores as V6', () => {
    expect(versionLabel(1)).toBe('V2');
    expect(restoreTooltip(4)).toBe('This will be restored and editable as V6');
  });

  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each([
    ['2026-03-10T11:59:30Z', 'just now'],
    ['2026-03-10T11:01:00Z', '59m ago'],
    ['2026-03-10T11:00:00Z', '1h ago'],
    ['2026-03-09T12:00:01Z', '23h ago'],
    ['2026-03-04T12:00:00Z', '6d ago'],
  ])('%s is %s', (at, age) => {
    expect(versionAge(at, now)).toBe(age);
  });

  it('a week or more shows the date', () => {
    expect(versionAge('2026-03-03T12:00:00Z', now, 'en-US')).toBe('3/3/2026');
  });
});
