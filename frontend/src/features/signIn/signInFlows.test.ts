import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeHttpRequest, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { encodeJwt } from '../../../test/fakes/fakeIdentityProvider';
import { memoryCorvane, type MemoryCorvane } from '../../../test/fakes/memoryCorvane';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { DataApiClient } from '../../clients/dataApiClient';
import { config } from '../../config';
import { projectsApi } from '../projects';
import { OPENER_REFUSED_EVENT } from '../../ui/openExternal';
import { exchangeCodeForToken, signInWithWorkOS } from './cloudSignIn';
import { signInWithKeycloak } from './platformSignIn';
import { refreshUserToken } from './refresh';
import { signOut } from './signOut';
import { createInitialState, createStore, type AppStore, type RootState } from '../../app/store';
import type { AuthState, UserProfile } from './authSlice';

const IDP = `https://${config.identityProviderApiHost}`;
const fetchMock = vi.fn<typeof fetch>();
let fake: FakeShellControl;
let backend: MemoryCorvane;
let analytics: ReturnType<typeof recordAnalytics>;
let store: AppStore;
let idp: (request: FakeHttpRequest, body: Record<string, unknown>) => { status: number; body: unknown };
const idpCalls: Record<string, unknown>[] = [];

const s256 = (text: string) => createHash('sha256').update(text).digest('base64url');
const later = (seconds: number) => Math.floor(Date.now() / 1000) + seconds;
const cloudAnswer = (refresh = 'r-next') => ({
  user: { object: 'user', id: 'user_1', email: 'ada@example.org', first_name: 'Ada', last_name: null },
  access_token: encodeJwt({ sub: 'user_1', sid: 'session_9', exp: later(3600) }),
  refresh_token: refresh,
});
const user = { object: 'user', id: 'user_1', email: 'ada@example.org' } as UserProfile;

function makeStore(auth: Partial<AuthState> = {}) {
  const initial = createInitialState();
  const state: RootState = {
    ...initial,
    app: { ...initial.app, initialization: { status: 'success', error: null } },
    auth: { ...initial.auth, clientId: 'client_TEST', ...auth },
  };
  store = createStore(state, { corvane: backend.client });
  return store;
}

function signedIn(method: 'VELMORA_CLOUD' | 'TESSAL_BASTION', expiresInS = 3600) {
  return makeStore({
    status: 'authenticated',
    user,
    authMethod: method,
    tokenExpiresAt: Date.now() + expiresInS * 1000,
    tessalBastionUrl: method === 'TESSAL_BASTION' ? 'https://tb.example.com' : null,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2025, 0, 1) });
  fake = installFakeBridge(window as unknown as Record<string, unknown>, { scopes: { identityProviderApi: IDP } });
  idpCalls.length = 0;
  idp = () => ({ status: 500, body: {} });
  fake.setHttpHandler(async (request) => {
    const body = request.body ? (JSON.parse(atob(request.body)) as Record<string, unknown>) : {};
    idpCalls.push({ url: request.url, method: request.method, ...body });
    const answer = idp(request, body);
    return {
      status: answer.status,
      statusText: '',
      url: request.url,
      headers: [['content-type', 'application/json']],
      body: btoa(JSON.stringify(answer.body)),
    };
  });
  backend = memoryCorvane();
  analytics = recordAnalytics();
  vi.stubGlobal('fetch', fetchMock);
  fetchMock.mockImplementation(async () => new Response('{}'));
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  store?.close();
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

const auth = () => store.getState().auth;
// How an action ended: "fulfilled", or the message it was rejected with.
const rejection = (promise: Promise<unknown> & { unwrap?: () => Promise<unknown> }) =>
  (promise.unwrap ? promise.unwrap() : promise).then(
    () => 'fulfilled',
    (error: { message?: string }) => error.message,
  );

describe('cloud sign-in', () => {
  it('opens the authorization page, then signs in once although both paths deliver the code', async () => {
    makeStore();
    await store.dispatch(signInWithWorkOS());
    expect(auth().status).toBe('awaiting-user');
    const [opened] = fake.callsOf('plugin:opener|open_url').map((c) => new URL((c.args as { url: string }).url));
    expect(`${opened!.origin}${opened!.pathname}`).toBe(`${IDP}/user_management/authorize`);
    const verifier = store.services.authMemory.get('authCodeVerifier')!;
    expect([...opened!.searchParams]).toEqual([
      ['client_id', 'client_TEST'],
      ['redirect_uri', `https://${config.cloudHost}/studio/redirect`],
      ['response_type', 'code'],
      ['provider', 'authkit'],
      ['code_challenge', s256(verifier)],
      ['code_challenge_method', 'S256'],
      ['state', expect.stringMatching(/^[\w-]{43}$/)],
    ]);
    const state = opened!.searchParams.get('state')!;
    expect(fake.callsOf('plugin:oauth|start').map((c) => c.args)).toEqual([{ config: { ports: [61234], state } }]);
    expect(JSON.parse(String(fetchMock.mock.calls[0]![1]!.body))).toEqual({
      tb_client_url: '',
      custom_ai_provider_url: '',
    });

    let spent = false;
    idp = (_request, body) => {
      if (spent || body.code !== 'abc' || body.code_verifier !== verifier)
        return { status: 400, body: { error: 'invalid_grant' } };
      spent = true;
      return { status: 200, body: cloudAnswer() };
    };
    // A redirect without the sign-in's state, or with another one, is no
    // redirect of this sign-in: its code is never exchanged.
    fake.emit('oauth://url', 'http://localhost:61234/?code=forged');
    fake.emit('oauth://url', 'http://localhost:61234/?code=forged&state=guess');
    await vi.advanceTimersByTimeAsync(0);
    expect(idpCalls.filter((c) => c.grant_type === 'authorization_code')).toHaveLength(0);
    fake.emit('oauth://url', `http://localhost:61234/?code=abc&state=${state}`);
    await store.dispatch(exchangeCodeForToken('abc'));
    await vi.advanceTimersByTimeAsync(0);
    expect(idpCalls.filter((c) => c.grant_type === 'authorization_code')).toHaveLength(1);
    expect(auth()).toMatchObject({ status: 'authenticated', authMethod: 'VELMORA_CLOUD', error: null });
    expect(auth().user).toMatchObject({ id: 'user_1', firstName: 'Ada', lastName: null });
    expect(backend.tokens.refresh_token).toBe('r-next');
    expect(analytics.names().filter((n) => n.startsWith('login_'))).toEqual(['login_success']);
    expect(store.services.authMemory.get('authCodeVerifier')).toBeNull();
  });

  it.each([
    [
      'the code is refused',
      () => ({ status: 400, body: { error_description: 'Invalid code' } }),
      'Authentication with authorization code failed. Please try signing in again.',
    ],
    [
      'the token has no expiry',
      () => ({ status: 200, body: { ...cloudAnswer(), access_token: encodeJwt({ sub: 'x' }) } }),
      'Failed to calculate token expiration time. Please try signing in again.',
    ],
  ])('fails when %s', async (_name, answer, message) => {
    makeStore();
    await store.dispatch(signInWithWorkOS());
    idp = answer;
    expect(await rejection(store.dispatch(exchangeCodeForToken('abc')))).toBe(message);
    expect(auth()).toMatchObject({ status: 'error', error: message, user: null });
    expect(analytics.names()).toContain('login_failed');
  });

  it('ends the sign-in with the shell\'s reason when the redirect server cannot listen, and opens no browser', async () => {
    const reason =
      'cannot receive the sign-in in this application: another program listens on [::1]:61234, where the browser returns to it. Close that program and sign in again.';
    fake.setAnswer('plugin:oauth|start', { reject: reason });
    makeStore();
    expect(await rejection(store.dispatch(signInWithWorkOS()))).toBe(`Failed to initialize WorkOS sign-in: ${reason}`);
    expect(auth()).toMatchObject({ status: 'error', error: `Failed to initialize WorkOS sign-in: ${reason}` });
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0);
    expect(fake.listenerCount('oauth://url')).toBe(0);
    expect(analytics.names()).toContain('login_failed');
  });

  it('fails a sign-in whose tokens cannot be kept, and one without its verifier', async () => {
    makeStore();
    expect(await rejection(store.dispatch(exchangeCodeForToken('abc')))).toBe(
      'Code verifier not found. Please restart the sign-in process.',
    );
    await store.dispatch(signInWithWorkOS());
    idp = () => ({ status: 200, body: cloudAnswer() });
    backend.client.storeRefreshToken = () => Promise.reject(new Error('HTTP 500: Keyring error: locked'));
    expect(await rejection(store.dispatch(exchangeCodeForToken('abc')))).toBe(
      'Authentication completed but failed to store credentials securely. Please check your system permissions and try again. Error: HTTP 500: Keyring error: locked',
    );
  });
});

describe('token refresh', () => {
  it('gives three triggers at once one upstream refresh and keeps the user signed in', async () => {
    backend.tokens.refresh_token = 'r1';
    let current = 'r1';
    idp = (_request, body) => {
      if (body.refresh_token !== current)
        return { status: 400, body: { error: 'invalid_grant', error_description: 'used' } };
      current = `r${Number(current.slice(1)) + 1}`;
      return { status: 200, body: cloudAnswer(current) };
    };
    fetchMock.mockImplementation(async () => new Response('{"ok":true}'));
    signedIn('VELMORA_CLOUD', 100);
    const results = await Promise.all([
      store.dispatch(refreshUserToken()),
      store.dispatch(projectsApi.endpoints.getProjectOutline.initiate({ projectId: 'p1' })),
      store.dispatch(projectsApi.endpoints.getActiveTasks.initiate({ projectId: 'p1' })),
    ]);
    expect(idpCalls.filter((c) => c.grant_type === 'refresh_token')).toHaveLength(1);
    expect(results.slice(1).map((r) => (r as { data?: unknown }).data)).toEqual([{ ok: true }, { ok: true }]);
    expect(auth().status).toBe('authenticated');
    expect(backend.tokens.refresh_token).toBe('r2');
    expect(analytics.names()).toEqual(['token_refresh_success']);
  });

  const refused = { status: 400, body: { error: 'invalid_grant', error_description: 'Refresh token already used' } };
  it.each([
    ['a refused token', () => refused, 'WorkOS token refresh failed: Refresh token already used', true],
    [
      'a 400 without description',
      () => ({ status: 400, body: {} }),
      'WorkOS token refresh failed: Token refresh failed',
      false,
    ],
    [
      'an ended session',
      () => ({ status: 400, body: { error_description: 'Session has already ended.' } }),
      'WorkOS token refresh failed. Please sign in again.',
      true,
    ],
    [
      'an answer without tokens',
      () => ({ status: 200, body: { user: {} } }),
      'Token refresh succeeded but no refresh token was returned. Please sign in again.',
      true,
    ],
  ])('after %s ends signed out, clearing the stored tokens: %s', async (_name, answer, message, cleared) => {
    backend.tokens = { refresh_token: 'r1', access_token: 'a1' };
    idp = answer;
    signedIn('VELMORA_CLOUD');
    const outcome = rejection(store.dispatch(refreshUserToken()));
    await vi.advanceTimersByTimeAsync(7000);
    expect(await outcome).toBe(message);
    expect(auth()).toMatchObject({ status: 'unauthenticated', error: message, user: null, authMethod: null });
    expect(backend.tokens.refresh_token === undefined).toBe(cleared);
  });

  it.each([
    [
      'a refused token',
      { error: 'invalid_grant' },
      'Keycloak token refresh failed: Token refresh failed: invalid_grant',
      true,
    ],
    [
      'a server that cannot be reached',
      { error: 'Failed to parse response', status_code: 502 },
      'Keycloak token refresh failed: Token refresh failed: Failed to parse response',
      false,
    ],
  ])('the platform refresh after %s', async (_name, data, message, cleared) => {
    backend.tokens = { refresh_token: 'r1' };
    backend.setRelay(() => data);
    signedIn('TESSAL_BASTION');
    const outcome = rejection(store.dispatch(refreshUserToken()));
    await vi.advanceTimersByTimeAsync(7000);
    expect(await outcome).toBe(message);
    expect(backend.relayed).toHaveLength(4);
    expect(backend.relayed[0]!.url).toBe(
      'https://auth-tb.example.com/auth/realms/tessal/protocol/openid-connect/token',
    );
    expect(backend.tokens.refresh_token === undefined).toBe(cleared);
  });

  it('needs a stored refresh token', async () => {
    signedIn('VELMORA_CLOUD');
    expect(await rejection(store.dispatch(refreshUserToken()))).toBe(
      'No refresh token available. Please sign in again.',
    );
    expect(idpCalls).toHaveLength(0);
  });
});

describe('hosting-platform sign-in', () => {
  type Poll = Record<string, unknown>;
  const tokens = () => ({
    access_token: encodeJwt({ azp: 'tessal', sub: 'g1', email: 'grace@tb.example.com', exp: later(300) }),
    refresh_token: encodeJwt({ azp: 'tessal', typ: 'Refresh' }),
  });
  function realm(device: Poll, polls: (n: number) => Poll) {
    const pollTimes: number[] = [];
    backend.setRelay((url) => {
      if (url.endsWith('/auth/device')) return device;
      pollTimes.push(Date.now());
      return polls(pollTimes.length);
    });
    return pollTimes;
  }
  const deviceAnswer = (expires_in: number, interval: number) => ({
    device_code: 'd1',
    verification_uri_complete: 'https://auth-tb.example.com/device?code=ABCD',
    expires_in,
    interval,
  });
  const pending = { error: 'authorization_pending', error_description: 'waiting' };

  async function signIn(limitMs: number) {
    makeStore({ tessalBastionUrl: 'https://tb.example.com' });
    const started = Date.now();
    const outcome = rejection(store.dispatch(signInWithKeycloak()));
    await vi.advanceTimersByTimeAsync(limitMs);
    return { result: await outcome, started };
  }

  it.each([
    ['polls every 5 s for as long as the code lives', deviceAnswer(600, 5), () => pending, 120, 5000],
    ['does not poll a code that expires before the first interval', deviceAnswer(3, 5), () => pending, 0, 0],
  ])('%s, then times out', async (_name, device, polls, count, spacing) => {
    const times = realm(device, polls);
    const { result, started } = await signIn(700_000);
    expect(result).toBe('Sign-in timed out. Please complete the authentication in your browser and try again.');
    expect(times).toHaveLength(count);
    if (count > 0) {
      expect(times[0]! - started).toBe(spacing);
      expect(times.every((t, i) => i === 0 || t - times[i - 1]! === spacing)).toBe(true);
    }
  });

  it('waits 5 s longer after slow_down and signs in on approval', async () => {
    const times = realm(deviceAnswer(600, 5), (n) => (n === 1 ? { error: 'slow_down' } : n === 2 ? pending : tokens()));
    const { result, started } = await signIn(60_000);
    expect(result).toBe('fulfilled');
    expect(times.map((t) => t - started)).toEqual([5000, 15000, 25000]);
    expect(auth()).toMatchObject({
      status: 'authenticated',
      authMethod: 'TESSAL_BASTION',
      requiresAiProviderSetup: true,
    });
    expect(auth().user).toMatchObject({ id: 'g1', email: 'grace@tb.example.com', profilePictureUrl: null });
    expect(fake.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([
      { url: 'https://auth-tb.example.com/device?code=ABCD' },
    ]);
    expect(backend.relayed[0]).toMatchObject({
      url: 'https://auth-tb.example.com/auth/realms/tessal/protocol/openid-connect/auth/device',
      params: { client_id: 'tessal', scope: 'openid offline_access' },
    });
    expect(backend.relayed[1]!.params).toEqual({
      client_id: 'tessal',
      grant_type: 'urn:ietf:params:oauth:grant-type:device_code',
      device_code: 'd1',
    });
    expect(analytics.names()).toContain('login_success');
  });

  // The code can be approved from any browser, and the login page offers
  // its page again: a browser that did not open ends nothing, and says so.
  it('goes on waiting for the approval when the browser cannot be opened, and says why', async () => {
    const reason = 'no application is set up to open it (xdg-open exited with status 3)';
    fake.setAnswer('plugin:opener|open_url', { reject: reason });
    const refusals: unknown[] = [];
    const listener = (event: Event) => refusals.push((event as CustomEvent).detail);
    window.addEventListener(OPENER_REFUSED_EVENT, listener);
    try {
      realm(deviceAnswer(600, 5), (n) => (n === 1 ? pending : tokens()));
      const { result } = await signIn(20_000);
      expect(result).toBe('fulfilled');
      expect(refusals).toEqual([{ target: 'https://auth-tb.example.com/device?code=ABCD', reason }]);
      expect(auth().status).toBe('authenticated');
    } finally {
      window.removeEventListener(OPENER_REFUSED_EVENT, listener);
    }
  });

  it.each([
    ['the code expired', { error: 'expired_token' }, 'Device token exchange failed: expired_token'],
    ['the answer was not JSON', { error: 'Failed to parse response', status_code: 400 }, 'Device token error'],
  ])('ends the sign-in when %s', async (_name, answer, logged) => {
    realm(deviceAnswer(600, 5), () => answer);
    const { result } = await signIn(10_000);
    expect(result).toBe('Tessal Bastion connection failed: Unable to connect to Tessal Bastion.');
    expect(console.error).toHaveBeenCalledWith('Error exchanging device code for tokens:', new Error(logged));
    expect(auth().status).toBe('error');
  });

  it('names a server without the realm after four tries', async () => {
    backend.setRelay(() => ({ error: 'Not Found' }));
    const { result } = await signIn(10_000);
    expect(result).toBe(
      'Tessal Bastion connection failed: Unable to connect to the specified server. Please check the URL.',
    );
    expect(backend.relayed).toHaveLength(4);
  });
});

describe('sign-out', () => {
  it.each([
    ['the realm ends the session', { error: 'Failed to parse response', status_code: 204 }, 'fulfilled'],
    [
      'the realm refuses',
      { error: 'invalid_grant', error_description: 'Session not active' },
      'Keycloak logout failed: Session not active',
    ],
  ])('of a platform user, when %s, clears the session', async (_name, answer, outcome) => {
    backend.tokens = { refresh_token: 'r1', access_token: 'a1' };
    backend.setRelay(() => answer);
    signedIn('TESSAL_BASTION');
    store.services.authMemory.set('authToken', 'a1');
    expect(await rejection(store.dispatch(signOut()))).toBe(outcome);
    expect(backend.relayed).toEqual([
      {
        url: 'https://auth-tb.example.com/auth/realms/tessal/protocol/openid-connect/logout',
        params: { client_id: 'tessal', refresh_token: 'r1' },
        headers: expect.objectContaining({ 'X-Auth-Method': 'TESSAL_BASTION' }),
      },
    ]);
    expect(backend.tokens).toEqual({});
    expect(auth()).toMatchObject({ status: 'unauthenticated', user: null });
    expect(store.services.authMemory.get('authToken')).toBeNull();
    expect(analytics.calls.map((c) => c.operation).slice(-2)).toEqual(['reset', 'setOptOut']);
  });

  it('ends the cloud session at the identity provider without waiting for it', async () => {
    signedIn('VELMORA_CLOUD');
    store.services.authMemory.set('authToken', encodeJwt({ sid: 'session_9' }));
    idp = () => ({ status: 200, body: {} });
    await store.dispatch(signOut());
    await vi.advanceTimersByTimeAsync(0);
    expect(idpCalls).toEqual([{ url: `${IDP}/user_management/sessions/logout?session_id=session_9`, method: 'GET' }]);
    expect(store.getState().routing.app).toBe('projects');
  });
});

describe('a sign-in clears the previous session from the keychain', () => {
  const startCloud = async () => {
    makeStore();
    await store.dispatch(signInWithWorkOS());
  };
  const startPlatform = async () => {
    backend.setRelay(() => ({ error: 'Not Found' }));
    makeStore({ tessalBastionUrl: 'https://tb.example.com' });
    const outcome = store.dispatch(signInWithKeycloak());
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
  };
  const keyringError = new Error('HTTP 500: Keyring error: No refresh token found');

  describe.each([
    ['cloud', startCloud],
    ['hosting-platform', startPlatform],
  ])('%s', (_flow, start) => {
    it.each<[string, ('deleteRefreshToken' | 'deleteAccessToken')[], Record<string, string>]>([
      ['neither delete fails', [], {}],
      ['the refresh token cannot be deleted', ['deleteRefreshToken'], { refresh_token: 'r-old' }],
      ['the access token cannot be deleted', ['deleteAccessToken'], { access_token: 'a-old' }],
      [
        'neither can be deleted',
        ['deleteRefreshToken', 'deleteAccessToken'],
        { refresh_token: 'r-old', access_token: 'a-old' },
      ],
    ])('deletes each token on its own when %s', async (_name, failing, left) => {
      backend.tokens = { refresh_token: 'r-old', access_token: 'a-old' };
      for (const operation of failing) vi.spyOn(backend.client, operation).mockRejectedValue(keyringError);
      const refresh = vi.spyOn(backend.client, 'deleteRefreshToken');
      const access = vi.spyOn(backend.client, 'deleteAccessToken');
      await start();
      expect([refresh.mock.calls.length, access.mock.calls.length]).toEqual([1, 1]);
      expect(backend.tokens).toEqual(left);
      const logged = vi.mocked(console.debug).mock.calls.filter(([text]) => text === 'No existing tokens to clear:');
      expect(logged).toEqual(failing.map(() => ['No existing tokens to clear:', keyringError]));
    });
  });
});

describe('the end of a signed-in session', () => {
  const expired = () => analytics.events.filter((e) => e.name === 'session_expired');

  it.each<[string, 'VELMORA_CLOUD' | 'TESSAL_BASTION', () => Promise<unknown>, boolean]>([
    ['a cloud sign-out', 'VELMORA_CLOUD', () => store.dispatch(signOut()), true],
    [
      'a platform sign-out that the realm refuses',
      'TESSAL_BASTION',
      () => {
        backend.setRelay(() => ({ error: 'invalid_grant', error_description: 'Session not active' }));
        return store.dispatch(signOut());
      },
      true,
    ],
    [
      'a refresh the identity provider refuses',
      'VELMORA_CLOUD',
      () => {
        backend.tokens.refresh_token = 'r1';
        idp = () => ({ status: 400, body: { error: 'invalid_grant', error_description: 'used' } });
        return store.dispatch(refreshUserToken());
      },
      true,
    ],
    ['a sign-in started while signed in', 'VELMORA_CLOUD', () => store.dispatch(signInWithWorkOS()), false],
  ])('is reported when %s ends it, once', async (_name, method, run, reported) => {
    signedIn(method);
    store.services.authMemory.set('authToken', 'a1');
    // How each ends is told elsewhere; only the report counts here.
    const outcome = run().catch(() => undefined);
    await vi.advanceTimersByTimeAsync(7000);
    await outcome;
    expect(expired()).toEqual(reported ? [{ name: 'session_expired', properties: { auth_method: method } }] : []);
  });
});
