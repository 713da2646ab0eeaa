// A loopback fake of both identity servers.
//
// Cloud: authorize keeps the S256 challenge and redirects with a code;
// authenticate exchanges a code only with the verifier of that challenge,
// and rotates refresh tokens, refusing a used one with invalid_grant.
//
// Platform realm (reached through the backend's relay): device
// authorization, a token path whose device answers the test scripts
// ("authorization_pending", "slow_down", then the tokens), JWTs issued to
// the client "tessal", rotating refresh tokens and a logout answering 204.

import { createHash, randomBytes } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { listen, sendJson, type FakeServer } from './fakeBackend';

export type DeviceStep = 'authorization_pending' | 'slow_down' | 'approve' | 'expired_token';

export interface FakeIdentityProvider extends FakeServer {
  // Cloud
  clientId: string;
  codes: Map<string, { challenge: string; used: boolean; redirectUri: string }>;
  cloudUser: Record<string, unknown>;
  accessLifetimeS: number;
  refreshes: { method: 'cloud' | 'platform'; token: string; at: number }[];
  logouts: { path: string; query: string; form: Record<string, string> }[];
  // Platform
  deviceSteps: DeviceStep[];
  devicePolls: number[];
  deviceAuthorization: { interval: number; expires_in: number };
  platformClaims: Record<string, unknown>;
  // Follows an authorize URL as a browser would and answers the code.
  authorize(url: string): Promise<string>;
  // Issues a refresh token of either method, as if a sign-in happened.
  issueRefreshToken(method: 'cloud' | 'platform'): string;
}

export function encodeJwt(claims: Record<string, unknown>): string {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'RS256', typ: 'JWT' })}.${part(claims)}.${Buffer.from('fake-signature').toString('base64url')}`;
}

const s256 = (verifier: string) => createHash('sha256').update(verifier, 'ascii').digest('base64url');
const opaque = () => randomBytes(18).toString('base64url');

export async function startFakeIdentityProvider(port = 0): Promise<FakeIdentityProvider> {
  const refreshTokens = new Map<string, { method: 'cloud' | 'platform'; used: boolean }>();
  const devices = new Map<string, { steps: DeviceStep[] }>();

  const state = {
    clientId: 'client_01HFAKECLIENT0000000000000',
    codes: new Map<string, { challenge: string; used: boolean; redirectUri: string }>(),
    cloudUser: {
      object: 'user',
      id: 'user_01FAKE',
      email: 'ada@example.org',
      email_verified: true,
      first_name: 'Ada',
      last_name: 'Lovelace',
      profile_picture_url: null,
      created_at: '2024-01-01T00:00:00Z',
      updated_at: '2024-01-01T00:00:00Z',
    } as Record<string, unknown>,
    accessLifetimeS: 3600,
    refreshes: [] as FakeIdentityProvider['refreshes'],
    logouts: [] as FakeIdentityProvider['logouts'],
    deviceSteps: ['approve'] as DeviceStep[],
    devicePolls: [] as number[],
    deviceAuthorization: { interval: 5, expires_in: 600 },
    platformClaims: {
      sub: 'platform-user-1',
      email: 'grace@tb.example.test',
      email_verified: true,
      given_name: 'Grace',
      family_name: 'Hopper',
      preferred_username: 'grace',
      name: 'Grace Hopper',
      resource_access: { tessal: { roles: ['developer'] }, account: { roles: ['view-profile'] } },
    } as Record<string, unknown>,
  };

  const now = () => Math.floor(Date.now() / 1000);
  const issueRefreshToken = (method: 'cloud' | 'platform') => {
    const token =
      method === 'cloud' ? opaque() : encodeJwt({ azp: 'tessal', typ: 'Refresh', jti: opaque(), exp: now() + 86400 });
    refreshTokens.set(token, { method, used: false });
    return token;
  };
  const cloudTokens = () => ({
    user: state.cloudUser,
    access_token: encodeJwt({
      sub: state.cloudUser.id,
      sid: `session_${opaque()}`,
      exp: now() + state.accessLifetimeS,
    }),
    refresh_token: issueRefreshToken('cloud'),
  });
  const platformTokens = () => ({
    access_token: encodeJwt({
      ...state.platformClaims,
      azp: 'tessal',
      sid: 'platform-session-1',
      exp: now() + state.accessLifetimeS,
    }),
    refresh_token: issueRefreshToken('platform'),
    expires_in: state.accessLifetimeS,
    token_type: 'Bearer',
  });

  // Spends a refresh token once; a second use is refused.
  const rotate = (token: string, method: 'cloud' | 'platform'): boolean => {
    const known = refreshTokens.get(token);
    if (!known || known.used || known.method !== method) return false;
    known.used = true;
    state.refreshes.push({ method, token, at: Date.now() });
    return true;
  };

  const cloud = (path: string, url: URL, body: string, response: ServerResponse) => {
    if (path === '/user_management/authorize') {
      const challenge = url.searchParams.get('code_challenge') ?? '';
      const redirectUri = url.searchParams.get('redirect_uri') ?? '';
      if (url.searchParams.get('code_challenge_method') !== 'S256' || challenge === '') {
        return sendJson(response, 400, { error: 'invalid_request', error_description: 'S256 challenge required' });
      }
      if (url.searchParams.get('client_id') !== state.clientId) {
        return sendJson(response, 400, { error: 'invalid_client', error_description: 'Unknown client' });
      }
      const code = opaque();
      state.codes.set(code, { challenge, used: false, redirectUri });
      // The state goes back with the code, as the provider sends it.
      const signInState = url.searchParams.get('state');
      const back = new URLSearchParams({ code, ...(signInState === null ? {} : { state: signInState }) });
      response.writeHead(302, { location: `${redirectUri}?${back.toString()}` }).end();
      return;
    }
    if (path === '/user_management/authenticate') {
      const request = JSON.parse(body || '{}') as Record<string, string | null>;
      if (request.client_id !== state.clientId) {
        return sendJson(response, 401, { error: 'invalid_client', error_description: 'Unknown client' });
      }
      if (request.grant_type === 'authorization_code') {
        const entry = state.codes.get(String(request.code));
        if (!entry || entry.used || s256(String(request.code_verifier ?? '')) !== entry.challenge) {
          return sendJson(response, 400, { error: 'invalid_grant', error_description: 'Invalid authorization code' });
        }
        entry.used = true;
        return sendJson(response, 200, cloudTokens());
      }
      if (request.grant_type === 'refresh_token') {
        if (!rotate(String(request.refresh_token), 'cloud')) {
          return sendJson(response, 400, { error: 'invalid_grant', error_description: 'Refresh token already used' });
        }
        return sendJson(response, 200, cloudTokens());
      }
      return sendJson(response, 400, { error: 'unsupported_grant_type' });
    }
    if (path === '/user_management/sessions/logout') {
      state.logouts.push({ path, query: url.search, form: {} });
      response.writeHead(200, { 'content-type': 'text/html' }).end('<html>signed out</html>');
      return;
    }
    response.writeHead(404).end();
  };

  const realm = (path: string, form: URLSearchParams, response: ServerResponse) => {
    const tail = path.slice('/auth/realms/tessal/protocol/openid-connect/'.length);
    if (form.get('client_id') !== 'tessal') {
      return sendJson(response, 401, { error: 'invalid_client', error_description: 'Invalid client credentials' });
    }
    if (tail === 'auth/device') {
      const deviceCode = opaque();
      devices.set(deviceCode, { steps: [...state.deviceSteps] });
      return sendJson(response, 200, {
        device_code: deviceCode,
        user_code: 'ABCD-EFGH',
        verification_uri: `${server.url}/device`,
        verification_uri_complete: `${server.url}/device?user_code=ABCD-EFGH`,
        ...state.deviceAuthorization,
      });
    }
    if (tail === 'token') {
      const grant = form.get('grant_type');
      if (grant === 'urn:ietf:params:oauth:grant-type:device_code') {
        state.devicePolls.push(Date.now());
        const device = devices.get(form.get('device_code') ?? '');
        if (!device) return sendJson(response, 400, { error: 'invalid_grant', error_description: 'Unknown code' });
        const step = device.steps.length > 1 ? device.steps.shift()! : (device.steps[0] ?? 'approve');
        if (step === 'approve') {
          devices.delete(form.get('device_code') ?? '');
          return sendJson(response, 200, platformTokens());
        }
        return sendJson(response, 400, { error: step, error_description: `Device: ${step}` });
      }
      if (grant === 'refresh_token') {
        if (!rotate(form.get('refresh_token') ?? '', 'platform')) {
          return sendJson(response, 400, { error: 'invalid_grant', error_description: 'Token is not active' });
        }
        return sendJson(response, 200, platformTokens());
      }
      return sendJson(response, 400, { error: 'unsupported_grant_type' });
    }
    if (tail === 'logout') {
      state.logouts.push({ path, query: '', form: Object.fromEntries(form) });
      response.writeHead(204).end();
      return;
    }
    response.writeHead(404).end();
  };

  const server = await listen((request: IncomingMessage, body: string, response: ServerResponse) => {
    const url = new URL(request.url ?? '/', 'http://fake');
    if (url.pathname.startsWith('/user_management/')) return cloud(url.pathname, url, body, response);
    if (url.pathname.startsWith('/auth/realms/tessal/protocol/openid-connect/') && request.method === 'POST') {
      return realm(url.pathname, new URLSearchParams(body), response);
    }
    if (url.pathname === '/device') {
      response.writeHead(200, { 'content-type': 'text/html' }).end('<html>approve</html>');
      return;
    }
    response.writeHead(404).end();
  }, port);

  return Object.assign(state, {
    port: server.port,
    url: server.url,
    close: server.close,
    issueRefreshToken,
    async authorize(authorizeUrl: string): Promise<string> {
      const target = new URL(authorizeUrl);
      const local = new URL(target.pathname + target.search, server.url);
      const answer = await fetch(local, { redirect: 'manual' });
      const location = answer.headers.get('location');
      if (answer.status !== 302 || !location) throw new Error(`authorize refused: ${await answer.text()}`);
      return new URL(location).searchParams.get('code')!;
    },
  });
}
