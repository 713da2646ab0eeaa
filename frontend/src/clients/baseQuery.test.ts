import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DataApiClient } from './dataApiClient';
import { createInitialState, createStore, type AppStore, type RootState } from '../app/store';
import { componentsApi } from '../features/editors';
import { projectsApi } from '../features/projects';
import { settingsApi } from '../features/signIn';
import type { UserProfile } from '../features/signIn';

const fetchMock = vi.fn<typeof fetch>();
const user = { object: 'user', id: 'u1', email: 'u1@example.org' } as UserProfile;
let store: AppStore;
let refreshes: number;
let refreshOutcome: () => Promise<unknown>;

function makeStore(
  overrides: { initialization?: RootState['app']['initialization']; expiresAt?: number; receivedAt?: number } = {},
) {
  const initial = createInitialState();
  const state: RootState = {
    ...initial,
    app: {
      ...initial.app,
      initialization: overrides.initialization ?? { status: 'success', error: null },
      appVersion: '0.0.60',
    },
  };
  state.auth = {
    ...initial.auth,
    status: 'authenticated',
    user,
    authMethod: 'VELMORA_CLOUD',
    tokenExpiresAt: overrides.expiresAt ?? Date.now() + 3_600_000,
    tokenReceivedAt: overrides.receivedAt ?? null,
  };
  store = createStore(state, {
    refreshSession: () => {
      refreshes++;
      return refreshOutcome();
    },
  });
  return store;
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const outline = () => store.dispatch(projectsApi.endpoints.getProjectOutline.initiate({ projectId: 'p1' }));
const generate = () => store.dispatch(projectsApi.endpoints.generateApp.initiate({ projectId: 'p1' }));

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  vi.stubGlobal('fetch', fetchMock);
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  refreshes = 0;
  refreshOutcome = () => Promise.resolve({});
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  store?.close();
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

describe('readiness', () => {
  it('waits while the service starts, then sends', async () => {
    fetchMock.mockResolvedValue(json(200, { outline: [] }));
    makeStore({ initialization: { status: 'loading', error: null } });
    const request = outline();
    await vi.advanceTimersByTimeAsync(1400);
    expect(fetchMock).not.toHaveBeenCalled();
    store.dispatch({ type: 'app/waitForBackend/fulfilled' });
    await vi.advanceTimersByTimeAsync(500);
    expect((await request).data).toEqual({ outline: [] });
  });

  it.each([
    ['fails', 'error', 'Backend failed to initialize. Please restart the application.'],
    ['never answers', 'loading', 'Backend initialization timeout. Please restart the application.'],
  ] as const)('answers 503 when the service %s', async (_name, status, text) => {
    makeStore({ initialization: { status: 'loading', error: null } });
    const request = outline();
    if (status === 'error') store.dispatch({ type: 'app/waitForBackend/rejected', payload: { message: 'x' } });
    await vi.advanceTimersByTimeAsync(60_500);
    expect((await request).error).toEqual({ status: 503, data: text });
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('answers', () => {
  it('sends the identity headers with an endpoint header winning, and reads a 204 as null', async () => {
    fetchMock.mockResolvedValue(new Response(null, { status: 204 }));
    makeStore();
    const result = await store.dispatch(settingsApi.endpoints.initSession.initiate({ user_id: 'someone-else' }));
    expect(result).toEqual({ data: null });
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:9000/auth/session');
    const headers = init!.headers as Record<string, string>;
    expect(Object.keys(headers)).toHaveLength(12);
    expect(headers).toMatchObject({
      'X-User-Id': 'someone-else',
      'X-User-Email': 'u1@example.org',
      'X-App-Version': '0.0.60',
    });
  });

  it.each([
    ['detail', 404, { detail: 'Project not found' }, 'Project not found'],
    ['message', 409, { message: 'Busy' }, 'Busy'],
    ['neither', 500, {}, 'Unknown error'],
    ['a list detail', 422, { detail: [{ loc: ['body'] }] }, '[{"loc":["body"]}]'],
  ])('turns an error status with %s into {status, text}', async (_name, status, body, text) => {
    fetchMock.mockResolvedValue(json(status, body));
    makeStore();
    expect((await outline()).error).toEqual({ status, data: text });
    expect(refreshes).toBe(0);
  });
});

describe('authentication errors', () => {
  it('refreshes once and repeats a request refused with 401, of any method', async () => {
    fetchMock
      .mockResolvedValueOnce(json(401, { detail: 'Not authenticated' }))
      .mockResolvedValue(json(200, { task_id: 't1' }));
    makeStore();
    expect((await generate()).data).toEqual({ task_id: 't1' });
    expect([refreshes, fetchMock.mock.calls.length]).toEqual([1, 2]);
    expect(fetchMock.mock.calls[1]![1]!.body).toBe('{}');
  });

  it.each([
    ['a 400 reading "invalid"', 'GET', 400, 'invalid prompt', 1],
    ['a 400 reading "invalid"', 'POST', 400, 'invalid prompt', 1],
    ['the service\'s "Not authenticated" under 403', 'GET', 403, 'Not authenticated', 2],
    ['the service\'s "Not authenticated" under 403', 'POST', 403, 'Not authenticated', 2],
  ])('on %s, a %s is sent %i time(s)', async (_name, method, status, detail, sends) => {
    fetchMock.mockResolvedValueOnce(json(status, { detail })).mockResolvedValue(json(200, { ok: true }));
    makeStore();
    const result = method === 'GET' ? await outline() : await generate();
    expect(fetchMock).toHaveBeenCalledTimes(sends);
    expect(refreshes).toBe(sends - 1);
    expect(result).toMatchObject(sends === 2 ? { data: { ok: true } } : { error: { status, data: detail } });
  });

  it.each([
    ['the refresh fails', () => Promise.reject(new Error('No refresh token available')), json(200, {})],
    ['the repeat does not answer JSON', () => Promise.resolve({}), new Response('<html>', { status: 200 })],
  ])('ends as an expired session when %s', async (_name, outcome, second) => {
    refreshOutcome = outcome;
    fetchMock.mockResolvedValueOnce(json(401, { detail: 'Not authenticated' })).mockResolvedValue(second);
    makeStore();
    expect((await outline()).error).toEqual({ status: 401, data: 'Your session has expired. Please sign in again.' });
  });

  it('refreshes a token about to expire before sending, and gives up when that fails', async () => {
    fetchMock.mockResolvedValue(json(200, {}));
    makeStore({ expiresAt: Date.now() + 100_000 });
    await outline();
    expect([refreshes, fetchMock.mock.calls.length]).toEqual([1, 1]);
    refreshOutcome = () => Promise.reject(new Error('offline'));
    makeStore({ expiresAt: Date.now() + 100_000 });
    expect((await outline()).error).toEqual({ status: 500, data: 'Unknown error' });
    expect(console.warn).toHaveBeenCalledWith('Token refresh failed during API request guard:', expect.any(Error));
  });
});

describe('the token guard of a short-lived token', () => {
  // A token of 120 s is within the lead time from its arrival on: it is
  // refreshed once the shortest refresh timer has passed, not before every
  // request, and at once when the machine slept past that.
  it.each([
    ['that has just arrived is not', 0, 120_000, 0],
    ['that arrived 9 s ago is not', 9_000, 111_000, 0],
    ['that arrived 10 s ago is', 10_000, 110_000, 1],
    ['that expired while the machine slept is', 3_600_000, -3_480_000, 1],
  ])('a token %s refreshed before the request', async (_name, age, expiresIn, expected) => {
    fetchMock.mockResolvedValue(json(200, {}));
    makeStore({ receivedAt: Date.now() - age, expiresAt: Date.now() + expiresIn });
    await outline();
    expect(refreshes).toBe(expected);
  });
});

describe('dropped connections', () => {
  it.each([
    ['WebKit', 'Load failed'],
    ['Chromium', 'Failed to fetch'],
  ])('a long-running request dropped in %s ends without data, and its invalidations run', async (_engine, text) => {
    makeStore();
    fetchMock.mockResolvedValue(json(200, { component: { prompt: 'p' } }));
    const watched = store.dispatch(
      componentsApi.endpoints.getComponent.initiate({ projectId: 'p1', componentKey: 'k' }),
    );
    await watched;
    fetchMock.mockReset();
    fetchMock.mockRejectedValueOnce(new TypeError(text)).mockResolvedValue(json(200, { component: { prompt: 'q' } }));
    const sync = await store.dispatch(
      componentsApi.endpoints.syncComponentPrompt.initiate({ projectId: 'p1', componentKey: 'k' }),
    );
    expect(sync).toEqual({ data: undefined });
    await vi.advanceTimersByTimeAsync(10);
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual([
      'http://127.0.0.1:9000/ai-studio/projects/p1/components/k/prompt/sync',
      'http://127.0.0.1:9000/ai-studio/projects/p1/components/k',
    ]);
    watched.unsubscribe();
  });

  it('any other dropped request fails with the text', async () => {
    fetchMock.mockRejectedValue(new TypeError('Load failed'));
    makeStore();
    expect((await generate()).error).toEqual({ status: 500, data: 'Load failed' });
  });
});
