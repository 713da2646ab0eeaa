import { describe, expect, it } from 'vitest';
import { dataSourceBarState, type BarInputs } from './dataSourceBar';

const ready: BarInputs = {
  page: 'data-view-detail',
  selectedComponentKey: null,
  dataViewsEnabled: true,
  readinessLoading: false,
  projectReady: true,
  dataView: { id: 'dv1', artifact_id: 'a1' },
  updating: false,
  generating: false,
  updateError: null,
  artifact: { id: 'a2', name: 'Orders', has_credentials_configured: true, execution_status: 'success' },
};

type Case = [string, Partial<BarInputs>, number, string | null, string | null];

describe('dataSourceBarState', () => {
  it.each<Case>([
    [
      'the old data component with the switch on',
      { page: 'component-details', selectedComponentKey: 'data', readinessLoading: true },
      1,
      "Switch to the new data chat experience to make edits to your app's data source",
      'Switch to chat',
    ],
    ['the readiness loading', { readinessLoading: true }, 2, null, null],
    [
      'no data view',
      { dataView: null, page: 'component-details', selectedComponentKey: 'data', dataViewsEnabled: false },
      2,
      null,
      null,
    ],
    [
      'an update running',
      { updating: true, artifact: null },
      3,
      'Updating your app, this may take a moment...',
      'Generating...',
    ],
    [
      'an app generation running',
      { generating: true },
      3,
      'Updating your app, this may take a moment...',
      'Generating...',
    ],
    [
      'no artifact',
      { artifact: null, updateError: { message: 'x' } },
      4,
      'Your app requires data to generate',
      'Continue',
    ],
    [
      'a failed update with its message',
      { updateError: { message: 'boom' } },
      5,
      'Failed to generate app. boom',
      'Retry',
    ],
    ['a failed update without one', { updateError: {} }, 5, 'Failed to generate app. Please try again.', 'Retry'],
    [
      'the artifact in use, on the detail page',
      { dataView: { id: 'dv1', artifact_id: 'a2' }, artifact: { id: 'a2', name: 'Orders' } },
      6,
      'Your app is currently using the Orders data source.',
      null,
    ],
    [
      'the artifact in use, elsewhere',
      { page: 'suggestions', dataView: { id: 'dv1', artifact_id: 'a2' } },
      6,
      null,
      null,
    ],
    [
      'credentials missing',
      { artifact: { id: 'a2', name: 'Orders', has_credentials_configured: false, execution_status: 'success' } },
      7,
      'Your data source requires credentials to run the generated code.',
      'Continue',
    ],
    [
      'validation pending',
      { artifact: { id: 'a2', name: 'Orders', has_credentials_configured: true, execution_status: 'pending' } },
      8,
      'Validating your data source...',
      'Continue',
    ],
    [
      'validation failed without an error',
      { artifact: { id: 'a2', name: 'O', has_credentials_configured: true, execution_status: 'failed' } },
      8,
      'Data source validation failed: Unknown error',
      'Continue',
    ],
    [
      'validation failed',
      {
        artifact: {
          id: 'a2',
          name: 'O',
          has_credentials_configured: true,
          execution_status: 'failed',
          execution_error: 'no table',
        },
      },
      8,
      'Data source validation failed: no table',
      'Continue',
    ],
    [
      'validation not started',
      { artifact: { id: 'a2', name: 'O', has_credentials_configured: true } },
      8,
      'Your data source is being validated',
      'Continue',
    ],
    ['another artifact, ready, detail page', {}, 9, 'Update your app to use Orders as your data source.', 'Update'],
    ['another artifact, ready, elsewhere', { page: 'project-details' }, 9, null, null],
    ['not ready', { projectReady: false, page: 'project-details' }, 10, 'Use Orders as your data source.', 'Continue'],
    [
      'not ready with the artifact in use',
      { projectReady: false, dataView: { id: 'dv1', artifact_id: 'a2' } },
      10,
      'Use Orders as your data source.',
      'Continue',
    ],
  ])('%s: rule %i', (_name, change, rule, message, label) => {
    const state = dataSourceBarState({ ...ready, ...change });
    expect([state.rule, state.message, state.action?.label ?? null]).toEqual([rule, message, label]);
  });

  it('offers only the actions that can run', () => {
    const enabled = (change: Partial<BarInputs>) =>
      dataSourceBarState({ ...ready, ...change }).action?.disabled === false;
    expect(enabled({})).toBe(true);
    expect(enabled({ projectReady: false })).toBe(true);
    expect(enabled({ updateError: {} })).toBe(true);
    expect(enabled({ updating: true })).toBe(false);
    expect(enabled({ artifact: null })).toBe(false);
    expect(dataSourceBarState({ ...ready, updateError: {} }).alert).toBe(true);
  });
});
