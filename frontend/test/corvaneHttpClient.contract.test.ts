// @vitest-environment node
// The backend HTTP client and the cache's backend endpoints against the fake
// backend and, when it has been built, the real one: the fake must answer
// as the backend does, and the client must read both alike.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createCorvaneHttpClient } from '../src/clients/corvaneHttpClient';
import { createStore } from '../src/app/store';
import { projectsApi } from '../src/features/projects/projectsEndpoints';
import { teamsApi } from '../src/features/signIn/teamsEndpoints';
import { setAuthenticated, setAuthMethod, type UserProfile } from '../src/features/signIn/authSlice';
import { installFakeBridge } from './fakes/fakeBridge';
import { listen, sendJson, startFakeBackend, type FakeServer } from './fakes/fakeBackend';
import { realBackendBinary, startRealBackend } from './fakes/realBackend';

const binary = realBackendBinary();
// The token routes need a Secret Service (the test runner starts one).
const keychainAvailable = Boolean(process.env.DBUS_SESSION_BUS_ADDRESS);

const backends = [
  { name: 'fake backend', start: startFakeBackend, keychain: true },
  ...(binary ? [{ name: 'real corvane', start: () => startRealBackend(binary), keychain: keychainAvailable }] : []),
];

const user = (id: string): UserProfile => ({
  object: 'user',
  id,
  email: `${id}@example.org`,
  emailVerified: true,
  firstName: null,
  lastName: null,
  profilePictureUrl: null,
  createdAt: '',
  updatedAt: '',
});

describe.each(backends)('against the $name', ({ start, keychain }) => {
  let backend: FakeServer;
  let upstream: FakeServer;
  let client: ReturnType<typeof createCorvaneHttpClient>;

  beforeAll(async () => {
    backend = await start();
    upstream = await listen((request, body, response) => {
      if (request.url === '/not-json') {
        response.writeHead(400, { 'content-type': 'text/html' }).end('<html>bad</html>');
        return;
      }
      sendJson(response, 200, { echoed: Object.fromEntries(new URLSearchParams(body)) });
    });
    const fake = installFakeBridge(globalThis as unknown as Record<string, unknown>);
    (globalThis as Record<string, unknown>).window = globalThis;
    fake.setAnswer('get_corvane_http_port', { resolve: backend.port });
    client = createCorvaneHttpClient();
  }, 30000);

  afterAll(async () => {
    await upstream?.close();
    await backend?.close();
    delete (globalThis as Record<string, unknown>).window;
  });

  it('reports the backend healthy at http://127.0.0.1:<port>', async () => {
    expect(await client.baseUrl()).toBe(`http://127.0.0.1:${backend.port}`);
    expect(await client.isHealthy()).toBe(true);
  });

  it.runIf(keychain)('stores, reads and deletes the refresh token; the access token is write-only', async () => {
    await client.deleteRefreshToken();
    await expect(client.getRefreshToken()).rejects.toThrow('HTTP 500: Keyring error: No refresh token found');
    expect(await client.storeRefreshToken('refresh-1')).toEqual({
      status: 'success',
      message: 'Refresh token stored successfully',
    });
    expect(await client.getRefreshToken()).toEqual({ status: 'success', token: 'refresh-1' });
    expect(await client.deleteRefreshToken()).toEqual({
      status: 'success',
      message: 'Refresh token deleted successfully',
    });
    expect(await client.deleteRefreshToken()).toEqual({ status: 'success', message: 'No refresh token to delete' });

    expect(await client.storeAccessToken('access-1')).toEqual({
      status: 'success',
      message: 'Access token stored successfully',
    });
    expect(await client.deleteAccessToken()).toEqual({
      status: 'success',
      message: 'Access token deleted successfully',
    });
    expect(await client.deleteAccessToken()).toEqual({ status: 'success', message: 'No access token to delete' });
  });

  it('relays a form to the identity server and hands back its JSON, or the parse failure', async () => {
    const relayed = await client.keycloakProxy(
      { url: `${upstream.url}/token`, params: { client_id: 'tessal', scope: 'openid offline_access' } },
      { 'X-User-Id': 'u1' },
    );
    expect(relayed).toEqual({ data: { echoed: { client_id: 'tessal', scope: 'openid offline_access' } } });
    expect(await client.keycloakProxy({ url: `${upstream.url}/not-json`, params: {} })).toEqual({
      data: { error: 'Failed to parse response', status_code: 400 },
    });
    await expect(
      client.request('POST', '/auth/keycloak-proxy', { url: `${upstream.url}/token`, params: ['x'] }),
    ).rejects.toThrow('HTTP 500: Serialization error: Params must be an object');
  });

  it('answers the cache endpoints: projects, teams of an unknown user, a refused selection', async () => {
    const store = createStore(undefined, { corvane: client });
    const projects = await store.dispatch(projectsApi.endpoints.getProjectsList.initiate());
    expect(projects.data).toEqual([]);

    const anonymous = await store.dispatch(teamsApi.endpoints.listTeams.initiate());
    expect(anonymous.data).toMatchObject({ teams: [], selected_team_id: null });

    const notCloud = await store.dispatch(teamsApi.endpoints.selectTeam.initiate({ team_id: null, user_id: 'u1' }));
    expect(notCloud).toEqual({
      error: { status: 403, data: '{"error":"Teams are only available for Velmora Cloud users"}' },
    });

    store.dispatch(setAuthMethod('VELMORA_CLOUD'));
    store.dispatch(setAuthenticated({ user: user('nobody'), tokenExpiresAt: null }));
    const unknown = await store.dispatch(teamsApi.endpoints.selectTeam.initiate({ team_id: null, user_id: 'nobody' }));
    expect(unknown).toEqual({ error: { status: 404, data: '{"error":"User not found: nobody"}' } });
  });
});
