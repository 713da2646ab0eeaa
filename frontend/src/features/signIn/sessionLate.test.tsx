// Sign-in, token refresh and sign-out when the answers they wait for come
// late, out of order or fail: whatever the order, a signed-out session stays
// signed out (nothing goes back into the keychain, the slice is not signed
// in again), a flow the user left changes nothing, and a newer session is
// not set back by an older answer.

import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { encodeJwt } from '../../../test/fakes/fakeIdentityProvider';
import { salesProject } from '../../../test/fakes/fakeProjects';
import { useRequestGate, type HeldRequest, type HoldRule } from '../../../test/fakes/requestGate';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { signedInState } from '../../../test/signedInState';
import { selectIdentity } from '../../app/identity';
import { createInitialState, createStore } from '../../app/store';
import { track } from '../../clients/analytics';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { config } from '../../config';
import { projectsApi } from '../projects';
import AiProxySetupPage from './AiProxySetupPage';
import LoginPage from './LoginPage';
import { useAnalyticsIdentity } from './analyticsIdentity';
import { setRequiresAiProviderSetup, setTessalBastionUrls, type AuthMethod } from './authSlice';
import { exchangeCodeForToken, signInWithWorkOS } from './cloudSignIn';
import { refreshUserToken } from './refresh';
import { AuthSessionInitializer } from './session';
import { signOut } from './signOut';
import { teamsApi } from './teamsEndpoints';

const service = useMemoryService();
const gate = useRequestGate(service);

const IDP = `https://${config.identityProviderApiHost}`;
const SERVER = 'https://tb.example.com';
const later = (seconds: number) => Math.floor(Date.now() / 1000) + seconds;
let shell: FakeShellControl;
// Tokens handed out so far, to tell each answer's tokens apart.
let issued: number;
// What the realm answers a device-code poll now.
let approval: 'pending' | 'approved' | 'refused';

const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';
const DEVICE = {
  device_code: 'd1',
  user_code: 'WDJB-MJHT',
  verification_uri_complete: 'https://auth-tb.example.com/device?user_code=WDJB-MJHT',
  expires_in: 600,
  interval: 5,
};
const cloudUser = (id: string) => ({ object: 'user', id, email: `${id}@example.org` });
const json = (url: string, status: number, body: unknown) => ({
  status,
  statusText: '',
  url,
  headers: [['content-type', 'application/json']] as [string, string][],
  body: btoa(JSON.stringify(body)),
});

beforeEach(() => {
  issued = 0;
  shell = installFakeBridge(window as unknown as Record<string, unknown>, { scopes: { identityProviderApi: IDP } });
  // The identity provider: a refresh renews the session's user, a code
  // signs in the user it was issued to ("user_2").
  shell.setHttpHandler(async (request) => {
    if (request.method === 'GET') return json(request.url, 200, {});
    const body = JSON.parse(atob(request.body ?? '')) as { grant_type: string };
    const id = body.grant_type === 'authorization_code' ? 'user_2' : 'user_1';
    issued++;
    return json(request.url, 200, {
      user: cloudUser(id),
      access_token: encodeJwt({ sub: id, sid: `session-${id}`, exp: later(3600) }),
      refresh_token: `${id}-r${issued}`,
    });
  });
  // The platform's realm, through the backend's relay.
  approval = 'pending';
  service.corvane.setRelay((url, params) => {
    if (url.endsWith('/logout')) return { error: 'Failed to parse response', status_code: 204 };
    if (url.endsWith('/auth/device')) return DEVICE;
    if (params.grant_type === DEVICE_GRANT && approval === 'pending') {
      return { error: 'authorization_pending', status_code: 400 };
    }
    if (params.grant_type === DEVICE_GRANT && approval === 'refused') return { error: 'expired_token' };
    issued++;
    return {
      access_token: encodeJwt({ azp: 'tessal', sub: 'g1', email: 'g@tb.example.com', exp: later(3600) }),
      refresh_token: `${params.grant_type}-r${issued}`,
    };
  });
});

const NO_SOCKET = class {} as unknown as typeof WebSocket;
const auth = () => service.store.getState().auth;

// A user of the method signed in, with both tokens in the keychain.
function signedIn(method: AuthMethod) {
  service.store.close();
  const state = signedInState(method);
  state.auth.clientId = 'client_TEST';
  service.store = createStore(state, { corvane: service.corvane.client, WebSocket: NO_SOCKET });
  if (method === 'TESSAL_BASTION') {
    service.store.dispatch(setTessalBastionUrls({ tessalBastionUrl: SERVER, aiProviderUrl: null }));
  }
  const access = encodeJwt({
    sub: 'user_1',
    sid: 'session-user_1',
    azp: method === 'TESSAL_BASTION' ? 'tessal' : 'web',
  });
  service.corvane.tokens = { refresh_token: 'r1', access_token: access };
  service.store.services.authMemory.set('authToken', access);
}

// Where a refresh can be caught on its way.
const REFRESH_STEPS: Record<string, (method: AuthMethod) => HoldRule> = {
  'reading the stored token': () => gate.hold('GET', '/auth/refresh-token', { times: 1 }),
  'at the identity server': (method) =>
    method === 'VELMORA_CLOUD'
      ? gate.hold('POST', '/user_management/authenticate', { times: 1 })
      : gate.hold('POST', '/auth/keycloak-proxy', {
          times: 1,
          where: (r) => r.json<{ params: Record<string, string> }>().params.grant_type === 'refresh_token',
        }),
  // The keychain meets the write only when it is released.
  'storing the new tokens': () => gate.hold('POST', '/auth/refresh-token', { times: 1, answer: 'release' }),
  'storing the new access token': () => gate.hold('POST', '/auth/access-token', { times: 1, answer: 'release' }),
};

type End = (request: HeldRequest) => Promise<void>;
const ENDS: Record<string, End> = {
  answered: (r) => r.release(),
  'failed (500)': (r) => r.fail(500),
  'failed (network)': (r) => r.fail('network'),
};

const cases = (['VELMORA_CLOUD', 'TESSAL_BASTION'] as const).flatMap((method) =>
  Object.keys(REFRESH_STEPS).flatMap((step) => Object.keys(ENDS).map((end) => [method, step, end] as const)),
);


// The cloud sign-in's page, once opened. Its PKCE verifier's digest is the
// platform's own work, not a timer's: on a busy machine it takes longer than
// a settle's fake time.
async function authorizationOpened(): Promise<URL> {
  return vi.waitFor(() => {
    const [url] = shell.callsOf('plugin:opener|open_url').map((c) => new URL((c.args as { url: string }).url));
    if (url === undefined) throw new Error('the authorization page has not been opened yet');
    return url;
  });
}

describe('a refresh under way when the user signs out', () => {
  it.each(cases)('%s, held %s, %s after the sign-out: the user stays signed out', async (method, step, end) => {
    signedIn(method);
    const rule = REFRESH_STEPS[step]!(method);
    const refreshing = service.store.dispatch(refreshUserToken()).catch(() => undefined);
    const held = await rule.next();
    const signingOut = service.store.dispatch(signOut());
    const settingsWrites = service.api.requestsTo('PATCH', '/ai-studio/settings').length;
    await settle();
    await ENDS[end]!(held);
    // The refresh's retries, had it any left.
    await settle(1000, 10);
    await Promise.all([signingOut, refreshing]);
    expect(service.corvane.tokens).toEqual({});
    expect(auth()).toMatchObject({ status: 'unauthenticated', user: null, error: null, authMethod: null });
    expect(service.store.services.authMemory.get('authToken')).toBeNull();
    expect(service.analytics.names()).not.toContain('token_refresh_success');
    // Nor the platform's address into the settings the next user starts with.
    expect(service.api.requestsTo('PATCH', '/ai-studio/settings')).toHaveLength(settingsWrites);
  });

  it.each(Object.keys(ENDS))(
    'a cloud refresh %s after the sign-out and the next user signed in leaves that user signed in',
    async (end) => {
      signedIn('VELMORA_CLOUD');
      const rule = REFRESH_STEPS['at the identity server']!('VELMORA_CLOUD');
      const refreshing = service.store.dispatch(refreshUserToken()).catch(() => undefined);
      const held = await rule.next();
      await service.store.dispatch(signOut());
      await service.store.dispatch(signInWithWorkOS());
      await service.store.dispatch(exchangeCodeForToken('code-2'));
      expect(auth().user?.id).toBe('user_2');
      const next = { ...service.corvane.tokens };
      await ENDS[end]!(held);
      await settle(1000, 10);
      await refreshing;
      expect(auth()).toMatchObject({ status: 'authenticated', authMethod: 'VELMORA_CLOUD', error: null });
      expect(auth().user?.id).toBe('user_2');
      expect(service.corvane.tokens).toEqual(next);
    },
  );
});

describe('a refresh asked for while the sign-out runs', () => {
  // The sign-out's deletion of the stored refresh token is on its way; what
  // asks for a refresh then: a request sent before the sign-out and refused
  // for want of a session, or a trigger of the session just left (its timer
  // or focus handler, the request guard).
  const TRIGGERS: Record<string, () => Promise<void>> = {
    'a request refused with 401': async () => undefined,
    'a trigger of the session left': async () => void service.store.dispatch(refreshUserToken()).catch(() => undefined),
  };

  it.each(Object.keys(TRIGGERS))('%s: the user stays signed out', async (trigger) => {
    signedIn('VELMORA_CLOUD');
    service.api.studio.state.projects.push(structuredClone(salesProject));
    const tasks = gate.hold('GET', '/ai-studio/projects/:id/tasks', { times: 1 });
    const reading = service.store.dispatch(
      projectsApi.endpoints.getActiveTasks.initiate({ projectId: salesProject.project_id }),
    );
    const request = await tasks.next();
    const deletion = gate.hold('DELETE', '/auth/refresh-token', { times: 1, answer: 'release' });
    const idp = gate.hold('POST', '/user_management/authenticate');
    const signingOut = service.store.dispatch(signOut()).catch(() => undefined);
    const deleting = await deletion.next();
    if (trigger === 'a request refused with 401') await request.fail(401, 'Not authenticated');
    else await TRIGGERS[trigger]!();
    await settle();
    await deleting.release();
    await settle();
    await signingOut;
    // The identity server answers whatever reached it, after the sign-out.
    for (const held of idp.pending()) await held.release();
    await settle(1000, 10);
    if (request.state === 'held') await request.release();
    await reading;
    reading.unsubscribe();
    expect(auth()).toMatchObject({ status: 'unauthenticated', user: null, authMethod: null });
    expect(service.corvane.tokens).toEqual({});
    expect(service.store.services.authMemory.get('authToken')).toBeNull();
    expect(service.analytics.names()).not.toContain('token_refresh_success');
  });
});

let user: ReturnType<typeof userEvent.setup>;

// The login page with the application root's analytics identity: after a
// start that found no session, or (`restoring`) while the session
// initializer restores the stored one.
function openLoginPage({ restoring = false } = {}) {
  service.store.close();
  const initial = createInitialState();
  const state = {
    ...initial,
    app: { ...initial.app, initialization: { status: 'success' as const, error: null } },
    auth: { ...initial.auth, clientId: 'client_TEST', status: restoring ? initial.auth.status : 'unauthenticated' },
  };
  service.store = createStore(state, { corvane: service.corvane.client, WebSocket: NO_SOCKET });
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  renderInStore(
    service.store,
    <>
      {restoring ? <AuthSessionInitializer /> : null}
      <AnalyticsIdentity />
      <LoginPage />
    </>,
  );
}

async function startDeviceSignIn() {
  await user.click(screen.getByRole('button', { name: 'Login with Tessal Bastion' }));
  await user.type(screen.getByLabelText('Your Tessal Bastion URL'), 'tb.example.com');
  await user.click(screen.getByRole('button', { name: 'Login to Tessal Bastion' }));
}

async function cloudUserSignsIn() {
  await act(() => service.store.dispatch(signInWithWorkOS()));
  await act(() => service.store.dispatch(exchangeCodeForToken('code-2')).catch(() => undefined));
}

describe('a sign-in the user left', () => {
  const devicePolls = () => service.corvane.relayed.filter((r) => r.params.grant_type === DEVICE_GRANT).length;
  // Events the left platform sign-in reported of itself after the button.
  const platformEvents = () =>
    service.analytics.events.filter(
      (e) => e.properties?.auth_method === 'TESSAL_BASTION' && e.name !== 'login_button_clicked',
    );

  const since = {
    'a cloud user signed in since': cloudUserSignsIn,
    'nobody signed in since': async () => undefined,
  };
  const endings = {
    'times out': 'pending',
    'is approved': 'approved',
    'is refused': 'refused',
  } as const;

  it.each(
    Object.keys(since).flatMap((after) =>
      Object.keys(endings).map((ending) => [ending, after] as [keyof typeof endings, keyof typeof since]),
    ),
  )(
    'a device sign-in left by "Back to main login" while it polls, that %s, with %s, changes nothing',
    async (ending, after) => {
      openLoginPage();
      const poll = gate.hold('POST', '/auth/keycloak-proxy', {
        times: 1,
        answer: 'release',
        where: (r) => r.json<{ params: Record<string, string> }>().params.grant_type === DEVICE_GRANT,
      });
      await startDeviceSignIn();
      const held = await poll.next();
      await user.click(screen.getByRole('button', { name: 'Back to main login' }));
      await since[after]();
      const expected = structuredClone(auth());
      const keychain = { ...service.corvane.tokens };
      approval = endings[ending];
      await held.release();
      // Past the code's life.
      await act(() => vi.advanceTimersByTimeAsync(700_000));
      expect(auth()).toEqual(expected);
      expect(service.corvane.tokens).toEqual(keychain);
      expect(devicePolls()).toBe(1);
      expect(platformEvents()).toEqual([]);
    },
  );

  it('a session restore left by "Retry Login" leaves the user who signed in since signed in', async () => {
    service.corvane.tokens = { refresh_token: 'r1' };
    const restore = gate.hold('POST', '/user_management/authenticate', { times: 1 });
    openLoginPage({ restoring: true });
    const held = await restore.next();
    await user.click(screen.getByRole('button', { name: 'Retry Login' }));
    await cloudUserSignsIn();
    const expected = structuredClone(auth());
    const keychain = { ...service.corvane.tokens };
    await held.release();
    await settle(1000, 5);
    expect(expected.user?.id).toBe('user_2');
    expect(auth()).toEqual(expected);
    expect(service.corvane.tokens).toEqual(keychain);
  });

  // The keychain's answer to the restore is late (a locked keychain waits
  // for its unlock prompt); meanwhile the user left the restore and began
  // a sign-in of their own.
  const STORED: Record<string, () => string> = {
    'a cloud session': () => 'r1',
    'a platform session': () => encodeJwt({ azp: 'tessal', sub: 'g0' }),
  };
  const SIGN_INS: Record<string, () => Promise<void>> = {
    'a device sign-in': async () => {
      await startDeviceSignIn();
      await act(() => vi.advanceTimersByTimeAsync(1000));
    },
    'a cloud sign-in': async () => {
      await user.click(screen.getByRole('button', { name: 'Login to get started' }));
      await authorizationOpened();
    },
  };
  it.each(
    Object.keys(STORED).flatMap((stored) =>
      Object.keys(SIGN_INS).flatMap((signIn) =>
        ['answered', 'failed (500)'].map((end) => [stored, signIn, end] as const),
      ),
    ),
  )(
    'a restore of %s left by "Retry Login" for %s, its keychain read %s, changes nothing',
    async (stored, signIn, end) => {
      service.corvane.tokens = { refresh_token: STORED[stored]!() };
      service.api.route('GET', '/ai-studio/settings', () => ({
        body: { tb_client_url: SERVER, custom_ai_provider_url: '' },
      }));
      const read = gate.hold('GET', '/auth/refresh-token', { times: 1 });
      openLoginPage({ restoring: true });
      const held = await read.next();
      await user.click(screen.getByRole('button', { name: 'Retry Login' }));
      await SIGN_INS[signIn]!();
      const expected = structuredClone(auth());
      const keychain = { ...service.corvane.tokens };
      const optOut = service.analytics.state.optOut;
      if (end === 'answered') await held.release();
      else await held.fail(500, 'Keyring error: Failed to read refresh token: the item is locked');
      await settle(1000, 5);
      expect(auth()).toEqual(expected);
      expect(service.corvane.tokens).toEqual(keychain);
      expect(service.analytics.state.optOut).toBe(optOut);
      expect(issued).toBe(0);
    },
  );

  it('a device sign-in left while its code was asked for opens no browser and busies no page', async () => {
    openLoginPage();
    const authorization = gate.hold('POST', '/auth/keycloak-proxy', {
      times: 1,
      where: (r) => r.json<{ url: string }>().url.endsWith('/auth/device'),
    });
    await startDeviceSignIn();
    const held = await authorization.next();
    await user.click(screen.getByRole('button', { name: 'Back to main login' }));
    await held.release();
    await act(() => vi.advanceTimersByTimeAsync(700_000));
    expect(screen.getByRole('button', { name: 'Login to get started' }).hasAttribute('disabled')).toBe(false);
    expect(screen.queryByRole('status')).toBeNull();
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([]);
    expect([auth().status, auth().error, devicePolls()]).toEqual(['unauthenticated', null, 0]);
  });

  it.each([
    ['a platform user signed in since', true],
    ['nobody signed in since', false],
  ])('the code of a cloud sign-in left by "Retry Login" arriving with %s changes nothing', async (_name, platform) => {
    openLoginPage();
    await user.click(screen.getByRole('button', { name: 'Login to get started' }));
    const authorize = await authorizationOpened();
    await user.click(screen.getByRole('button', { name: 'Retry Login' }));
    if (platform) {
      approval = 'approved';
      await startDeviceSignIn();
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(auth()).toMatchObject({ status: 'authenticated', authMethod: 'TESSAL_BASTION' });
    }
    const expected = structuredClone(auth());
    const keychain = { ...service.corvane.tokens };
    const reported = service.analytics.events.length;
    shell.emit('oauth://url', `http://localhost:61234/?code=code-2&state=${authorize.searchParams.get('state')}`);
    await settle();
    expect(auth()).toEqual(expected);
    expect(service.corvane.tokens).toEqual(keychain);
    expect(service.analytics.events.slice(reported)).toEqual([]);
  });
});

describe('a sign-out left by "Retry Login"', () => {
  // Where the sign-out can be caught on its way: the realm's logout, or the
  // keychain (a locked one waits for its unlock prompt) as it deletes.
  const STEPS: [AuthMethod, string, () => HoldRule][] = [
    [
      'TESSAL_BASTION',
      "at the realm's logout",
      () =>
        gate.hold('POST', '/auth/keycloak-proxy', {
          times: 1,
          where: (r) => r.json<{ url: string }>().url.endsWith('/logout'),
        }),
    ],
    ...(['VELMORA_CLOUD', 'TESSAL_BASTION'] as const).flatMap((method) =>
      (['refresh', 'access'] as const).map((token): [AuthMethod, string, () => HoldRule] => [
        method,
        `deleting the stored ${token} token`,
        () => gate.hold('DELETE', `/auth/${token}-token`, { times: 1, answer: 'release' }),
      ]),
    ),
  ];

  const SINCE = { 'a cloud user signs in since': true, 'nobody signs in since': false };
  it.each(
    STEPS.flatMap(([method, step, hold]) =>
      Object.entries(SINCE).map(([since, next]) => [method, step, since, next, hold] as const),
    ),
  )('%s, held %s, %s: the session is the one the user has now', async (method, _step, _since, next, hold) => {
    signedIn(method);
    user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
    renderInStore(service.store, <LoginPage />);
    const rule = hold();
    const signingOut = service.store.dispatch(signOut()).catch(() => undefined);
    const held = await rule.next();
    await settle();
    await user.click(screen.getByRole('button', { name: 'Retry Login' }));
    // Under way beside the sign-out (outside act(): the test answers the
    // sign-out's request meanwhile).
    const signingIn = next
      ? (async () => {
          await service.store.dispatch(signInWithWorkOS());
          await service.store.dispatch(exchangeCodeForToken('code-2')).catch(() => undefined);
        })()
      : Promise.resolve();
    await settle();
    await held.release();
    await settle();
    await Promise.all([signingOut, signingIn]);
    await settle();
    if (next) {
      expect(auth()).toMatchObject({ status: 'authenticated', authMethod: 'VELMORA_CLOUD', error: null });
      expect(auth().user?.id).toBe('user_2');
      expect(service.corvane.tokens.refresh_token).toMatch(/^user_2-/);
      expect(service.store.services.authMemory.get('authToken')).toBe(service.corvane.tokens.access_token);
    } else {
      expect(auth()).toMatchObject({ status: 'unauthenticated', user: null, authMethod: null });
      expect(service.corvane.tokens).toEqual({});
      expect(service.store.services.authMemory.get('authToken')).toBeNull();
    }
  });
});

describe('a sign-out whose keychain deletion fails', () => {
  // What a locked keychain whose unlock prompt was dismissed answers.
  const LOCKED = (token: string) =>
    `Keyring error: Failed to delete ${token} token: Secret Service delete failed: the item is locked`;
  const notice = () => screen.queryByTestId('tokens-left');
  const tryAgain = () => screen.getByRole('button', { name: 'Try again' });

  async function signOutWith(failing: ('refresh' | 'access')[], how: 500 | 'network') {
    signedIn('TESSAL_BASTION');
    user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
    renderInStore(service.store, <LoginPage />);
    const rules = failing.map((token) => gate.hold('DELETE', `/auth/${token}-token`, { times: 1, answer: 'release' }));
    const signingOut = service.store.dispatch(signOut()).catch(() => undefined);
    for (const [i, rule] of rules.entries()) await (await rule.next()).fail(how, LOCKED(failing[i]!));
    await signingOut;
    await settle();
  }

  it.each<[string, ('refresh' | 'access')[], 500 | 'network', string[]]>([
    [
      'the refresh token',
      ['refresh'],
      500,
      [LOCKED('refresh'), 'The stored sign-in could sign you in again at the next start.'],
    ],
    [
      'both tokens',
      ['refresh', 'access'],
      500,
      [LOCKED('refresh'), 'The stored sign-in could sign you in again at the next start.'],
    ],
    ['the access token', ['access'], 500, [LOCKED('access'), 'It stays there until the next sign-in.']],
    [
      'the refresh token, the backend out of reach,',
      ['refresh'],
      'network',
      ['the backend did not answer', 'The stored sign-in could sign you in again at the next start.'],
    ],
  ])('that leaves %s in the keychain signs out and tells so on the login page', async (_name, failing, how, texts) => {
    await signOutWith(failing, how);
    expect(auth()).toMatchObject({ status: 'unauthenticated', user: null, authMethod: null });
    expect(service.store.services.authMemory.get('authToken')).toBeNull();
    expect(notice()?.getAttribute('role')).toBe('alert');
    for (const text of texts) expect(notice()?.textContent).toContain(text);
    expect(tryAgain().hasAttribute('disabled')).toBe(false);
  });

  it.each<[string, 'release' | 500, boolean]>([
    ['deletes them, the notice goes', 'release', false],
    ['meets the locked keychain again, the notice stays', 500, true],
  ])('"Try again" is off until its answer; when it %s', async (_name, end, stays) => {
    await signOutWith(['refresh'], 500);
    const again = gate.hold('DELETE', '/auth/refresh-token', { times: 1, answer: 'release' });
    await user.click(tryAgain());
    const held = await again.next();
    expect(tryAgain().hasAttribute('disabled')).toBe(true);
    await user.click(tryAgain());
    if (end === 'release') await held.release();
    else await held.fail(500, LOCKED('refresh'));
    await settle();
    expect(again.held).toHaveLength(1);
    expect(notice() !== null).toBe(stays);
    if (stays) expect(tryAgain().hasAttribute('disabled')).toBe(false);
    expect(service.corvane.tokens.refresh_token !== undefined).toBe(stays);
  });

  it('a sign-in that deletes the tokens at its start ends the notice', async () => {
    await signOutWith(['refresh'], 500);
    expect(notice()).not.toBeNull();
    await user.click(screen.getByRole('button', { name: 'Login to get started' }));
    await settle();
    expect(service.corvane.tokens.refresh_token).toBeUndefined();
    expect(notice()).toBeNull();
  });
});

function AnalyticsIdentity() {
  useAnalyticsIdentity();
  return null;
}

describe("a hosting-platform user's analytics events", () => {
  const CLOUD_CLICK = { name: 'login_button_clicked', eventProperties: { auth_method: 'VELMORA_CLOUD' } };
  const SHOWN = { name: 'login_screen_shown', eventProperties: { is_session_timeout: false } };
  const trySignInWithTheCloud = () => user.click(screen.getByRole('button', { name: 'Login to get started' }));

  it.each<[string, () => Promise<void>, unknown[], boolean]>([
    [
      'signs in on the login page',
      async () => {
        approval = 'approved';
        openLoginPage();
        await startDeviceSignIn();
        await act(() => vi.advanceTimersByTimeAsync(5000));
        expect(auth().status).toBe('authenticated');
      },
      [SHOWN],
      true,
    ],
    [
      'is refused on the login page, then tries the cloud',
      async () => {
        approval = 'refused';
        openLoginPage();
        await startDeviceSignIn();
        await act(() => vi.advanceTimersByTimeAsync(5000));
        expect(auth().status).toBe('error');
        await user.click(screen.getByRole('button', { name: 'Back to main login' }));
        await trySignInWithTheCloud();
      },
      [SHOWN, CLOUD_CLICK],
      false,
    ],
    [
      'leaves the device sign-in for the cloud',
      async () => {
        openLoginPage();
        await startDeviceSignIn();
        await act(() => vi.advanceTimersByTimeAsync(5000));
        await user.click(screen.getByRole('button', { name: 'Back to main login' }));
        await trySignInWithTheCloud();
      },
      [SHOWN, CLOUD_CLICK],
      false,
    ],
    [
      'signs out',
      async () => {
        signedIn('TESSAL_BASTION');
        renderInStore(service.store, <AnalyticsIdentity />);
        await settle();
        track('logout_button_clicked');
        await act(() => service.store.dispatch(signOut()));
        await settle();
      },
      [],
      false,
    ],
    [
      'is signed out by a refused refresh',
      async () => {
        signedIn('TESSAL_BASTION');
        renderInStore(service.store, <AnalyticsIdentity />);
        await settle();
        service.corvane.setRelay(() => ({ error: 'invalid_grant' }));
        const refreshing = service.store.dispatch(refreshUserToken()).catch(() => undefined);
        await settle(1000, 10);
        await refreshing;
        expect(auth().status).toBe('unauthenticated');
      },
      [],
      false,
    ],
  ])('who %s sends nothing', async (_name, run, sent, optedOut) => {
    await run();
    expect(service.analytics.sent).toEqual(sent);
    expect(service.analytics.state.optOut).toBe(optedOut);
  });
});

describe('an error answer of the service', () => {
  beforeEach(() => {
    service.api.studio.state.projects.push(structuredClone(salesProject));
  });

  // Only a 401, or the service's own answer for a request without a valid
  // session, means the session needs a new token; other errors that happen
  // to name an "invalid" key, a "token" limit or a "refresh" do not.
  it.each<[number, string, boolean]>([
    [400, 'Invalid API key for the AI provider', false],
    [429, 'Token limit exceeded for this model', false],
    [500, 'Could not refresh the data source', false],
    [403, 'Signature has expired', false],
    [401, 'Not authenticated', true],
    [401, 'Token expired', true],
    [403, 'Not authenticated', true],
  ])('%i "%s" refreshes the token and sends the request again: %s', async (status, reason, refreshes) => {
    signedIn('VELMORA_CLOUD');
    const tasks = gate.hold('GET', '/ai-studio/projects/:id/tasks', { times: 1 });
    const reading = service.store.dispatch(
      projectsApi.endpoints.getActiveTasks.initiate({ projectId: salesProject.project_id }),
    );
    await (await tasks.next()).fail(status, reason);
    await settle();
    const result = await reading;
    reading.unsubscribe();
    expect(issued).toBe(refreshes ? 1 : 0);
    expect(result.error ?? null).toEqual(refreshes ? null : { status, data: reason });
    expect(auth()).toMatchObject({ status: 'authenticated', error: null });
  });

  it('an answer that only reads like one does not sign the user out when the identity provider is out of reach', async () => {
    signedIn('VELMORA_CLOUD');
    const idp = gate.hold('POST', '/user_management/authenticate');
    const tasks = gate.hold('GET', '/ai-studio/projects/:id/tasks', { times: 1 });
    const reading = service.store.dispatch(
      projectsApi.endpoints.getActiveTasks.initiate({ projectId: salesProject.project_id }),
    );
    await (await tasks.next()).fail(400, 'Invalid API key for the AI provider');
    // Every try of a refresh, were there one, finds no identity provider.
    for (let round = 0; round < 20; round++) {
      for (const attempt of idp.pending()) await attempt.fail('network');
      await settle(500);
    }
    await reading;
    reading.unsubscribe();
    expect(idp.held).toHaveLength(0);
    expect(auth()).toMatchObject({ status: 'authenticated', error: null });
  });
});

describe('the requests of a session that has ended', () => {
  it("a teams list answered after the sign-out gives the next user no team of the former user's", async () => {
    signedIn('VELMORA_CLOUD');
    service.api.route('GET', '/api/teams', () => ({
      body: {
        teams: [{ id: 't1', external_id: 'ext-t1', name: 'Ops', description: null, role: 'creator' }],
        selected_team_id: 't1',
      },
    }));
    const teams = gate.hold('GET', '/api/teams', { times: 1 });
    const listing = service.store.dispatch(teamsApi.endpoints.listTeams.initiate());
    const held = await teams.next();
    await act(() => service.store.dispatch(signOut()));
    await cloudUserSignsIn();
    await held.release();
    await settle();
    await listing.catch(() => undefined);
    listing.unsubscribe();
    expect(auth().user?.id).toBe('user_2');
    expect(buildIdentityHeaders(selectIdentity(service.store.getState()))['X-Velmora-Cloud-Team-Id']).toBe('');
  });

  it('an AI proxy test answered after the session ended and the next user signed in writes nothing', async () => {
    signedIn('TESSAL_BASTION');
    service.store.dispatch(setRequiresAiProviderSetup(true));
    service.api.route('POST', '/ai-studio/settings/test-ai-provider', () => ({
      body: { success: true, message: 'ok' },
    }));
    service.api.route('PATCH', '/ai-studio/settings', (request) => ({ body: JSON.parse(request.body) as object }));
    user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
    renderInStore(service.store, <AiProxySetupPage />);
    const test = gate.hold('POST', '/ai-studio/settings/test-ai-provider', { times: 1 });
    await user.click(screen.getByRole('button', { name: 'Test & Complete Setup' }));
    const held = await test.next();
    // The platform session ends (its refresh is refused); a cloud user signs in.
    service.corvane.setRelay(() => ({ error: 'invalid_grant' }));
    const refreshing = service.store.dispatch(refreshUserToken()).catch(() => undefined);
    await settle(1000, 10);
    await refreshing;
    await cloudUserSignsIn();
    const expected = structuredClone(auth());
    const writes = service.api.requestsTo('PATCH', '/ai-studio/settings').length;
    await held.release();
    await settle(1000, 5);
    expect(auth()).toEqual(expected);
    expect(service.api.requestsTo('PATCH', '/ai-studio/settings')).toHaveLength(writes);
  });
});
