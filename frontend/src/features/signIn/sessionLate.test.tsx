// Sign-in, token refresh and sign-out when the answers they wait for come
// late, out of order or fail: whatever the order, a signed-out session stays
// signed out (nothing goes back into the keychain, the slice is not signed
// in again), a flow the user left changes nothing, and a newer session is
// not set back by an older answer.

import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { encodeJwt } from '../../../test/fakes/fakeIdentityProvider';
import { useRequestGate, type HeldRequest, type HoldRule } from '../../../test/fakes/requestGate';
import { settle, useMemoryService } from '../../../test/renderPage';
import { signedInState } from '../../../test/signedInState';
import { createStore } from '../../app/store';
import { config } from '../../config';
import { setTessalBastionUrls, type AuthMethod } from './authSlice';
import { exchangeCodeForToken, signInWithWorkOS } from './cloudSignIn';
import { refreshUserToken } from './refresh';
import { signOut } from './signOut';

const service = useMemoryService();
const gate = useRequestGate(service);

const IDP = `https://${config.identityProviderApiHost}`;
const SERVER = 'https://tb.example.com';
const later = (seconds: number) => Math.floor(Date.now() / 1000) + seconds;
let shell: FakeShellControl;
// Tokens handed out so far, to tell each answer's tokens apart.
let issued: number;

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
  service.corvane.setRelay((url, params) => {
    if (url.endsWith('/logout')) return { error: 'Failed to parse response', status_code: 204 };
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

describe('a refresh under way when the user signs out', () => {
  it.each(cases)('%s, held %s, %s after the sign-out: the user stays signed out', async (method, step, end) => {
    signedIn(method);
    const rule = REFRESH_STEPS[step]!(method);
    const refreshing = service.store.dispatch(refreshUserToken()).catch(() => undefined);
    const held = await rule.next();
    const signingOut = service.store.dispatch(signOut());
    await settle();
    await ENDS[end]!(held);
    // The refresh's retries, had it any left.
    await settle(1000, 10);
    await Promise.all([signingOut, refreshing]);
    expect(service.corvane.tokens).toEqual({});
    expect(auth()).toMatchObject({ status: 'unauthenticated', user: null, error: null, authMethod: null });
    expect(service.store.services.authMemory.get('authToken')).toBeNull();
    expect(service.analytics.names()).not.toContain('token_refresh_success');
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
