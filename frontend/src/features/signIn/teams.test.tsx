import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryCorvane } from '../../../test/fakes/memoryCorvane';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { eventSpanAttributes, setEventSpanSink, track } from '../../clients/analytics';
import { DataApiClient } from '../../clients/dataApiClient';
import { isFlagOn } from '../../clients/flags';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { useAnalyticsIdentity } from './analyticsIdentity';
import { settingsApi } from './settingsEndpoints';
import { createStore, type AppStore } from '../../app/store';
import { selectIdentity } from '../../app/identity';
import { teamsApi } from './teamsEndpoints';
import type { AuthMethod } from './authSlice';
import { ALL_PROJECTS, CREATOR_ROLE_NEEDED, projectCreationPermission, SELECT_A_TEAM, useTeamSelection } from './teams';
import { signedInState } from '../../../test/signedInState';

const fetchMock = vi.fn<typeof fetch>();
let store: AppStore;
let analytics: ReturnType<typeof recordAnalytics>;
const team = (id: string, role: string) => ({
  id,
  external_id: `ext-${id}`,
  name: `Team ${id}`,
  description: null,
  role,
});
let teamsAnswer: { teams: ReturnType<typeof team>[]; selected_team_id: string | null };
let sessionAnswers: number[];

function makeStore(method: AuthMethod = 'VELMORA_CLOUD') {
  const state = signedInState(method);
  store = createStore(state, { corvane: memoryCorvane().client });
  return store;
}

const wrapper = ({ children }: { children: ReactNode }) => <Provider store={store}>{children}</Provider>;
// The store tells subscribers about cache changes on the next animation
// frame, which fake timers hold back: 20 ms lets it through.
const sessionStarts = () => fetchMock.mock.calls.filter(([url]) => String(url).endsWith('/auth/session')).length;

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2025, 0, 1) });
  analytics = recordAnalytics();
  analytics.variants = { 'ff-enable-teams-ui': { value: 'on' } };
  teamsAnswer = { teams: [team('t1', 'creator'), team('t2', 'viewer')], selected_team_id: 't2' };
  sessionAnswers = [500, 500, 200];
  vi.stubGlobal('fetch', fetchMock);
  fetchMock.mockImplementation(async (url, init) => {
    const path = new URL(String(url)).pathname;
    if (path === '/auth/session') return new Response('{}', { status: sessionAnswers.shift() ?? 200 });
    if (path === '/api/teams') return new Response(JSON.stringify(teamsAnswer));
    if (path === '/api/teams/select') {
      teamsAnswer.selected_team_id = JSON.parse(String(init!.body)).team_id;
      return new Response(null, { status: 204 });
    }
    return new Response('{}');
  });
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  store?.close();
  setEventSpanSink(null);
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

describe('project creation', () => {
  it.each([
    [false, ALL_PROJECTS, null, { allowed: true }],
    [true, ALL_PROJECTS, null, { allowed: false, reason: SELECT_A_TEAM }],
    [true, 't1', team('t1', 'creator'), { allowed: true }],
    [true, 't2', team('t2', 'viewer'), { allowed: false, reason: CREATOR_ROLE_NEEDED }],
  ])('teams on: %s, selected %s', (enabled, selected, chosen, permission) => {
    expect(projectCreationPermission(enabled, selected, chosen)).toEqual(permission);
  });
});

describe('team selection', () => {
  it('starts the session once, after failures waiting 1 then 2 s, then lists and selects teams', async () => {
    makeStore();
    const { result } = renderHook(() => useTeamSelection(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(sessionStarts()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(979));
    expect(sessionStarts()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sessionStarts()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(sessionStarts()).toBe(3);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(sessionStarts()).toBe(3);

    expect(result.current).toMatchObject({ enabled: true, selectedTeamId: 't2', label: 'Team t2', showSelector: true });
    expect(result.current.permission).toEqual({ allowed: false, reason: CREATOR_ROLE_NEEDED });
    expect(result.current.options.at(-1)).toEqual({
      value: 'all',
      label: 'All Projects',
      description: 'View all projects',
    });
    expect(buildIdentityHeaders(selectIdentity(store.getState()))['X-Velmora-Cloud-Team-Id']).toBe('ext-t2');

    await act(() => result.current.select(ALL_PROJECTS));
    await act(() => vi.advanceTimersByTimeAsync(20));
    const select = fetchMock.mock.calls.find(([url]) => String(url).endsWith('/api/teams/select'))!;
    expect(JSON.parse(String(select[1]!.body))).toEqual({ team_id: null, user_id: 'u1' });
    expect(analytics.events.at(-1)).toEqual({
      name: 'teams_team_selected',
      properties: { team_id: null, is_all_projects: true },
    });
    expect(result.current.label).toBe('All Projects');
  });

  it('stays off for a platform user', async () => {
    makeStore('TESSAL_BASTION');
    const { result } = renderHook(() => useTeamSelection(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect([result.current.enabled, sessionStarts()]).toEqual([false, 0]);
    expect(result.current.permission).toEqual({ allowed: true });
  });
});

describe('analytics', () => {
  it.each([
    ['on', true],
    ['true', true],
    ['ON', false],
    ['1', false],
    [undefined, false],
  ])('a variant %j switches a flag on: %s', (value, on) => {
    expect(isFlagOn(value === undefined ? undefined : { value })).toBe(on);
  });

  it('leaves a span per event, objects as JSON text', () => {
    const spans: [string, Record<string, string>][] = [];
    setEventSpanSink((name, attributes) => spans.push([name, attributes]));
    track('login_screen_shown', { is_session_timeout: false, a: { b: 1 }, n: null });
    expect(spans).toEqual([
      [
        'amplitude.login_screen_shown',
        {
          'event.name': 'login_screen_shown',
          'event.source': 'amplitude',
          'event.is_session_timeout': 'false',
          'event.a': '{"b":1}',
          'event.n': 'null',
        },
      ],
    ]);
    expect(eventSpanAttributes('x')).toEqual({ 'event.name': 'x', 'event.source': 'amplitude' });
  });

  it('identifies a cloud user with the selected team, and drops the team for all projects', async () => {
    makeStore();
    renderHook(() => useAnalyticsIdentity(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(analytics.state).toMatchObject({ userId: 'u1', optOut: false });
    await act(() => store.dispatch(teamsApi.endpoints.listTeams.initiate()));
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(analytics.state.groups).toEqual({ velmoraCloudTeamId: 'ext-t2' });
    track('suggestions_viewed');
    teamsAnswer.selected_team_id = null;
    await act(() => store.dispatch(teamsApi.endpoints.listTeams.initiate(undefined, { forceRefetch: true })));
    await act(() => vi.advanceTimersByTimeAsync(20));
    track('suggestions_viewed');
    expect(analytics.sent.map((e) => e.eventProperties.velmoraCloudTeamId)).toEqual(['ext-t2', undefined]);
    expect(analytics.calls.find((c) => c.operation === 'identify')!.args[0]).toEqual({
      firstName: 'Ada',
      lastName: '',
      email: 'u1@example.org',
      auth_id: 'u1',
    });
  });

  it('sends nothing for a platform user, and reports the end of a session', async () => {
    makeStore('TESSAL_BASTION');
    renderHook(() => useAnalyticsIdentity(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(20));
    track('page_view', { page: 'projects' });
    expect([analytics.state.optOut, analytics.sent]).toEqual([true, []]);
    await act(() => void store.dispatch({ type: 'auth/setUnauthenticated' }));
    expect(analytics.events.at(-1)).toEqual({ name: 'session_expired', properties: { auth_method: 'TESSAL_BASTION' } });
    expect(analytics.state.optOut).toBe(false);
    expect(settingsApi.endpoints.getFeatureFlags.select({ userId: 'u1' })(store.getState()).data).toBeUndefined();
  });
});
