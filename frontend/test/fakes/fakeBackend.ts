// Loopback fakes of the backend's HTTP API (health, tokens, relay, projects,
// teams) and of the Python service's health check, answering as the real
// ones do, CORS included. Started by each test on a free port.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { answeredPreflight, withCors } from './cors';

export interface FakeServer {
  port: number;
  url: string;
  close(): Promise<void>;
}

export interface FakeTeam {
  id: string;
  external_id: string;
  name: string;
  description: string | null;
  role: string;
}

export interface FakeBackend extends FakeServer {
  tokens: { access_token?: string; refresh_token?: string };
  projects: unknown[];
  // user id -> teams and selection
  users: Record<string, { teams: FakeTeam[]; selected_team_id: string | null }>;
  requests: { method: string; path: string; headers: IncomingMessage['headers']; body: string }[];
  // Makes the keychain fail, as a locked one would.
  keychainFailure: string | null;
  // Hosts the relay reaches on loopback instead: "auth-tb.example.test" ->
  // "http://127.0.0.1:<port>" (the fake identity provider).
  relayHosts: Record<string, string>;
}

type Handler = (request: IncomingMessage, body: string, response: ServerResponse) => void | Promise<void>;

function isLoopbackHost(host: string): boolean {
  return /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?$/i.test(host);
}

export function sendJson(response: ServerResponse, status: number, value: unknown): void {
  const text = JSON.stringify(value);
  response.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  response.end(text);
}

// `port` 0 takes any free one.
export async function listen(handler: Handler, port = 0): Promise<FakeServer & { server: Server }> {
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      withCors(request, response);
      if (answeredPreflight(request, response, 200)) return;
      Promise.resolve(handler(request, Buffer.concat(chunks).toString('utf8'), response)).catch((error: unknown) => {
        if (!response.headersSent) sendJson(response, 500, { error: String(error) });
      });
    });
  });
  // A port that is taken fails the start rather than leave it waiting.
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const bound = (server.address() as AddressInfo).port;
  return {
    server,
    port: bound,
    url: `http://127.0.0.1:${bound}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

const TOKEN_TEXTS = {
  access_token: {
    label: 'access token',
    stored: 'Access token stored successfully',
    deleted: 'Access token deleted successfully',
    none: 'No access token to delete',
  },
  refresh_token: {
    label: 'refresh token',
    stored: 'Refresh token stored successfully',
    deleted: 'Refresh token deleted successfully',
    none: 'No refresh token to delete',
  },
} as const;

async function relay(body: string, response: ServerResponse, relayHosts: Record<string, string>): Promise<void> {
  let request: { url?: unknown; params?: unknown };
  try {
    request = JSON.parse(body) as typeof request;
  } catch (error) {
    response
      .writeHead(400, { 'content-type': 'text/plain; charset=utf-8' })
      .end(`Failed to parse the request body as JSON: ${String(error)}`);
    return;
  }
  if (request.params === null || typeof request.params !== 'object' || Array.isArray(request.params)) {
    sendJson(response, 500, { error: 'Serialization error: Params must be an object' });
    return;
  }
  const form = new URLSearchParams();
  for (const [key, value] of Object.entries(request.params as Record<string, unknown>)) {
    if (typeof value === 'string') form.append(key, value);
  }
  let target: URL;
  try {
    target = new URL(String(request.url));
  } catch (error) {
    sendJson(response, 500, { error: `Network error: Request failed: ${String(error)}` });
    return;
  }
  const mapped = relayHosts[target.host];
  if (mapped) target = new URL(target.pathname + target.search, mapped);
  // The fake never leaves the machine.
  if (!isLoopbackHost(target.host)) {
    sendJson(response, 500, { error: `Network error: Request failed: ${target.host} is not a loopback host` });
    return;
  }
  try {
    const upstream = await fetch(target, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: form.toString(),
    });
    const text = await upstream.text();
    try {
      sendJson(response, 200, { data: JSON.parse(text) });
    } catch {
      sendJson(response, 200, { data: { error: 'Failed to parse response', status_code: upstream.status } });
    }
  } catch (error) {
    sendJson(response, 500, { error: `Network error: Request failed: ${String(error)}` });
  }
}

export async function startFakeBackend(): Promise<FakeBackend> {
  const state = {
    tokens: {} as FakeBackend['tokens'],
    projects: [] as unknown[],
    users: {} as FakeBackend['users'],
    requests: [] as FakeBackend['requests'],
    keychainFailure: null as string | null,
    relayHosts: {} as Record<string, string>,
  };

  const tokenRoute = (
    account: 'access_token' | 'refresh_token',
    method: string,
    body: string,
    response: ServerResponse,
  ) => {
    const texts = TOKEN_TEXTS[account];
    if (state.keychainFailure !== null) {
      const verb = method === 'POST' ? 'store' : method === 'DELETE' ? 'delete' : 'get';
      sendJson(response, 500, { error: `Keyring error: Failed to ${verb} ${texts.label}: ${state.keychainFailure}` });
      return;
    }
    if (method === 'POST') {
      let token: unknown;
      try {
        token = (JSON.parse(body) as { token?: unknown }).token;
      } catch {
        token = undefined;
      }
      if (typeof token !== 'string') {
        response
          .writeHead(422, { 'content-type': 'text/plain; charset=utf-8' })
          .end('Failed to deserialize the JSON body into the target type: missing field `token`');
        return;
      }
      state.tokens[account] = token;
      sendJson(response, 200, { status: 'success', message: texts.stored });
    } else if (method === 'GET') {
      const token = state.tokens[account];
      if (token === undefined) sendJson(response, 500, { error: `Keyring error: No ${texts.label} found` });
      else sendJson(response, 200, { status: 'success', token });
    } else if (method === 'DELETE') {
      const had = state.tokens[account] !== undefined;
      delete state.tokens[account];
      sendJson(response, 200, { status: 'success', message: had ? texts.deleted : texts.none });
    } else {
      response.writeHead(405).end();
    }
  };

  const server = await listen(async (request, body, response) => {
    const path = new URL(request.url ?? '/', 'http://fake').pathname;
    const method = request.method ?? 'GET';
    state.requests.push({ method, path, headers: request.headers, body });
    const header = (name: string) => String(request.headers[name] ?? '');
    const cloudUser = header('x-auth-method') === 'VELMORA_CLOUD' ? header('x-user-id') : '';
    if (path === '/health' && method === 'GET')
      return sendJson(response, 200, { service: 'corvane-http', status: 'ok' });
    if (path === '/auth/access-token') return tokenRoute('access_token', method, body, response);
    if (path === '/auth/refresh-token') return tokenRoute('refresh_token', method, body, response);
    if (path === '/auth/keycloak-proxy' && method === 'POST') return relay(body, response, state.relayHosts);
    if (path === '/api/projects' && method === 'GET') return sendJson(response, 200, state.projects);
    if (path === '/api/teams' && method === 'GET') {
      const user = cloudUser ? state.users[cloudUser] : undefined;
      if (!user) return sendJson(response, 200, { teams: [], selected_team_id: null, user_id: null });
      return sendJson(response, 200, {
        teams: user.teams,
        selected_team_id: user.selected_team_id,
        user_id: cloudUser,
      });
    }
    if (path === '/api/teams/select' && method === 'POST') {
      if (header('x-auth-method') !== 'VELMORA_CLOUD') {
        return sendJson(response, 403, { error: 'Teams are only available for Velmora Cloud users' });
      }
      const request = JSON.parse(body) as { user_id: string; team_id: string | null };
      const user = state.users[request.user_id];
      if (!user) return sendJson(response, 404, { error: `User not found: ${request.user_id}` });
      if (request.team_id !== null && !user.teams.some((t) => t.id === request.team_id)) {
        return sendJson(response, 403, { error: `User is not a member of team: ${request.team_id}` });
      }
      user.selected_team_id = request.team_id;
      response.writeHead(204).end();
      return;
    }
    response.writeHead(404).end();
  });

  return Object.assign(state, { port: server.port, url: server.url, close: server.close });
}
