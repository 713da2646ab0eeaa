import { act, render } from '@testing-library/react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { encodeJwt } from '../../../test/fakes/fakeIdentityProvider';
import { memoryCorvane, type MemoryCorvane } from '../../../test/fakes/memoryCorvane';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { createCorvaneHttpClient } from '../../clients/corvaneHttpClient';
import { DataApiClient } from '../../clients/dataApiClient';
import { config } from '../../config';
import { createInitialState, createStore, type AppStore, type RootState } from '../../app/store';
import { markStartupStopped, saveBackendConnectionInfo } from '../../app/appSlice';
import { setAuthenticated, type AuthState, type UserProfile } from './authSlice';
import { AuthSessionInitializer } from './session';
import { projectsApi } from '../projects';

const IDP = `https://${config.identityProviderApiHost}`;
const fetchMock = vi.fn<typeof fetch>();
let fake: FakeShellControl;
let backend: MemoryCorvane;
let store: AppStore;
let settings: Record<string, unknown>;
let cloudRefreshes: number;
// How long the access tokens the identity provider hands out live.
let tokenLifetimeS: number;
const later = (seconds: number) => Math.floor(Date.now() / 1000) + seconds;
const platformTokens = () => ({
  access_token: encodeJwt({ azp: 'tessal', sub: 'g1', email: 'g@tb.example.com', exp: later(3600) }),
  refresh_token: encodeJwt({ azp: 'tessal', n: Math.random() }),
});

function makeStore(auth: Partial<AuthState> = {}, withAddress = true) {
  const initial = createInitialState();
  const state: RootState = { ...initial, auth: { ...initial.auth, clientId: 'client_TEST', ...auth } };
  store = createStore(state, { corvane: backend.client });
  if (withAddress) store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
  return store;
}

async function mount() {
  render(
    <Provider store={store}>
      <AuthSessionInitializer />
    </Provider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
}
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const auth = () => store.getState().auth;

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2025, 0, 1) });
  fake = installFakeBridge(window as unknown as Record<string, unknown>, { scopes: { identityProviderApi: IDP } });
  cloudRefreshes = 0;
  tokenLifetimeS = 3600;
  fake.setHttpHandler(async (request) => {
    cloudRefreshes++;
    const body = {
      user: { object: 'user', id: 'user_1', email: 'ada@example.org' },
      access_token: encodeJwt({ sub: 'user_1', exp: later(tokenLifetimeS) }),
      refresh_token: `r${cloudRefreshes + 1}`,
    };
    return { status: 200, statusText: '', url: request.url, headers: [], body: btoa(JSON.stringify(body)) };
  });
  backend = memoryCorvane();
  backend.setRelay(() => platformTokens());
  recordAnalytics();
  settings = { tb_client_url: '', custom_ai_provider_url: '' };
  vi.stubGlobal('fetch', fetchMock);
  fetchMock.mockImplementation(
    async (url) =>
      new Response(JSON.stringify(String(url).endsWith('/ai-studio/settings') ? settings : { status: 'ok' })),
  );
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  store.close();
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

describe('the session restore', () => {
  it.each([
    ['an opaque token', 'opaque-refresh', {}, 'authenticated', 'VELMORA_CLOUD'],
    ['a JWT of another client', encodeJwt({ azp: 'web' }), {}, 'authenticated', 'VELMORA_CLOUD'],
    [
      'a platform JWT with its server in the settings',
      encodeJwt({ azp: 'tessal' }),
      { tb_client_url: 'https://tb.example.com' },
      'authenticated',
      'TESSAL_BASTION',
    ],
    ['a platform JWT without a server', encodeJwt({ azp: 'tessal' }), {}, 'unauthenticated', null],
    ['a token that does not decode', 'x.%%%.y', {}, 'unauthenticated', null],
    ['nothing stored', null, {}, 'unauthenticated', null],
  ])('with %s ends %s', async (_name, stored, storedSettings, status, method) => {
    if (stored) backend.tokens.refresh_token = stored;
    Object.assign(settings, storedSettings);
    makeStore();
    await mount();
    await advance(3000);
    expect([auth().status, auth().authMethod]).toEqual([status, method]);
    if (method === 'TESSAL_BASTION') {
      expect(auth().tessalBastionUrl).toBe('https://tb.example.com');
      expect(backend.relayed[0]!.url).toBe(
        'https://auth-tb.example.com/auth/realms/tessal/protocol/openid-connect/token',
      );
    }
  });

  it('signs nobody in when the backend is not up', async () => {
    backend.healthy = false;
    backend.tokens.refresh_token = 'opaque';
    makeStore();
    await mount();
    expect(auth().status).toBe('unauthenticated');
    expect(cloudRefreshes).toBe(0);
  });

  // The backend's HTTP port is published only once the start-up's update
  // check is over (at most 5 s) and the backend listens, which the start-up
  // waits for through 30 health checks 500 ms apart.
  it.each([
    ['at once', 0, 'authenticated'],
    ['after a slow update host', 5_000, 'authenticated'],
    ['just before the start-up would give up on the backend', 19_500, 'authenticated'],
    ['after the start-up gave up on the backend', 25_000, 'unauthenticated'],
  ])('waits for a backend port published %s', async (_name, publishedAfterMs, status) => {
    const backendRequests: string[] = [];
    fetchMock.mockImplementation(async (input, init) => {
      const url = new URL(String(input));
      if (url.host !== '127.0.0.1:8080') return new Response(JSON.stringify({ status: 'ok' }));
      backendRequests.push(`${init?.method ?? 'GET'} ${url.pathname}`);
      const answer = url.pathname === '/auth/refresh-token' ? { status: 'success', token: 'opaque' } : {};
      return new Response(JSON.stringify(answer));
    });
    store = createStore(createInitialState(), { corvane: createCorvaneHttpClient() });
    store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
    await mount();
    if (publishedAfterMs > 0) await advance(publishedAfterMs);
    fake.setAnswer('get_corvane_http_port', { resolve: 8080 });
    await advance(3000);
    expect(auth().status).toBe(status);
    expect(backendRequests.includes('GET /health')).toBe(status === 'authenticated');
  });

  it('stops asking for the backend port once the start-up has stopped for good', async () => {
    backend.tokens.refresh_token = 'opaque';
    fake.setAnswer('get_corvane_http_port', { reject: 'Corvane HTTP port not available' });
    store = createStore(createInitialState(), { corvane: createCorvaneHttpClient() });
    await mount();
    await advance(1000);
    store.dispatch(markStartupStopped());
    await advance(100);
    const asked = fake.callsOf('get_corvane_http_port').length;
    await advance(30_000);
    expect(fake.callsOf('get_corvane_http_port')).toHaveLength(asked);
    expect(asked).toBeLessThan(15);
    expect(auth().status).toBe('unauthenticated');
  });

  it('resumes a platform session after a start slower than the settings wait', async () => {
    backend.tokens.refresh_token = encodeJwt({ azp: 'tessal' });
    settings.tb_client_url = 'https://tb.example.com';
    makeStore({}, false);
    await mount();
    await advance(61_000);
    expect(auth().status).toBe('loading');
    store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
    await advance(3000);
    expect([store.getState().app.initialization.status, auth().status, auth().authMethod]).toEqual([
      'success',
      'authenticated',
      'TESSAL_BASTION',
    ]);
  });
});

// A sign-in after the start (and its first requests), as the sign-in page
// makes it.
async function signInNow(expiresInS: number) {
  await advance(3000);
  backend.tokens.refresh_token = 'r1';
  store.dispatch({ type: 'auth/setAuthMethod', payload: 'VELMORA_CLOUD' });
  store.dispatch(
    setAuthenticated({
      user: { id: 'user_1', email: 'ada@example.org' } as UserProfile,
      tokenExpiresAt: Date.now() + expiresInS * 1000,
    }),
  );
  await advance(0);
}

describe('keeping the token fresh', () => {
  it.each([
    ['100 s', 10_000, 100],
    ['185 s', 10_000, 185],
    ['10 minutes', 420_000, 600],
  ])('refreshes a token that expires in %s after %i ms', async (_name, wait, seconds) => {
    makeStore();
    await mount();
    await signInNow(seconds);
    if (wait > 0) {
      await advance(wait - 1);
      expect(cloudRefreshes).toBe(0);
    }
    await advance(1);
    expect(cloudRefreshes).toBe(1);
  });

  // Tokens that live no longer than the lead time are within it as they
  // arrive: each is refreshed after the shortest timer, not at once, which
  // would refresh every new token without pause.
  it.each([60, 120, 180, 185])(
    'keeps an idle session with tokens of %i s signed in for 10 minutes',
    async (lifetime) => {
      tokenLifetimeS = lifetime;
      makeStore();
      await mount();
      await signInNow(lifetime);
      for (let second = 0; second < 600; second++) {
        await advance(1000);
        expect([auth().status, auth().tokenExpiresAt! > Date.now()]).toEqual(['authenticated', true]);
      }
      expect(cloudRefreshes).toBeGreaterThanOrEqual(Math.floor(600 / lifetime));
      // Never more often than the shortest timer allows.
      expect(cloudRefreshes).toBeLessThanOrEqual(60);
    },
  );

  // The request guard refreshes a token whose refresh is due before the
  // request goes: a token that lives no longer than the lead time is due
  // after the shortest timer, as for the timer, not before every request.
  it.each([10, 120, 179, 181])(
    'refreshes tokens of %i s no more often on a page polling every 3 s than in an idle session',
    async (lifetime) => {
      tokenLifetimeS = lifetime;
      makeStore();
      render(
        <Provider store={store}>
          <AuthSessionInitializer />
          <TasksPoll />
        </Provider>,
      );
      await advance(0);
      await signInNow(lifetime);
      const before = { refreshes: cloudRefreshes, polls: taskPolls() };
      await advance(60_000);
      expect(auth().status).toBe('authenticated');
      expect(taskPolls() - before.polls).toBeGreaterThanOrEqual(19);
      // One refresh per shortest timer at most.
      expect(cloudRefreshes - before.refreshes).toBeLessThanOrEqual(6);
    },
  );

  it('refreshes on focus only a token about to expire', async () => {
    makeStore();
    await mount();
    await signInNow(3600);
    window.dispatchEvent(new Event('focus'));
    await advance(0);
    expect(cloudRefreshes).toBe(0);
    // The machine slept past the timer's moment: no timer ran.
    vi.setSystemTime(Date.now() + 3_500_000);
    window.dispatchEvent(new Event('focus'));
    await advance(0);
    expect(cloudRefreshes).toBe(1);
  });
});

const taskPolls = () =>
  fetchMock.mock.calls.filter(([url]) => String(url).endsWith('/ai-studio/projects/p1/tasks')).length;

function TasksPoll() {
  projectsApi.endpoints.getActiveTasks.useQuery({ projectId: 'p1' }, { pollingInterval: 3000 });
  return null;
}

describe('deep links', () => {
  it.each([
    ['signed out, with a code', false, 'velmora-studio://auth?code=abc', 1],
    ['signed in, with a code', true, 'velmora-studio://auth?code=abc', 0],
    ['signed out, without a code', false, 'velmora-studio://open', 0],
  ])('%s', async (_name, signedIn, url, exchanges) => {
    makeStore();
    store.services.authMemory.set('authCodeVerifier', 'v');
    await mount();
    await advance(3000);
    if (signedIn) await signInNow(3600);
    const before = cloudRefreshes;
    fake.emit('deep-link://new-url', [url]);
    await advance(0);
    expect(cloudRefreshes - before).toBe(exchanges);
  });
});
