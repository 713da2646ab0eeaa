// A loopback fake of the application's Python service: CORS and
// pre-flights as a browser needs them, a readiness switch behind /health,
// the live-event socket /ws with a push hook, the trace relay
// /otelproxy/v1/traces, a route table over seeded state, a request log, and
// scripted answers (status, body, delay, dropped connection). It can be
// stopped and started again on the same port, as a restarting service is.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import { installDataViewRoutes, type FakeDataViews } from './fakeDataViews';
import { emptyStudio, installProjectRoutes, type FakeStudio, type StudioState } from './fakeProjects';
import { answeredPreflight, withCors } from './cors';

export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  headers: IncomingMessage['headers'];
  body: string;
}

export interface ScriptedAnswer {
  status?: number;
  // JSON value sent as the body; `raw` sends text as it is.
  body?: unknown;
  raw?: string;
  delayMs?: number;
  // Closes the connection without an answer.
  drop?: boolean;
}

export type RouteHandler = (
  request: LoggedRequest,
  params: Record<string, string>,
) => ScriptedAnswer | Promise<ScriptedAnswer>;

export interface Message {
  id: string;
  role: string;
  content: string;
  created_at: string;
  [field: string]: unknown;
}

export interface DataApiState {
  settings: Record<string, unknown>;
  eulaAccepted: boolean;
  conversations: Record<string, Message[]>;
  aiProviderTest: { success: boolean; message: string };
  aiToolCallsTest: { success: boolean; message: string };
  studio: StudioState;
}

export interface FakeDataApi {
  port: number;
  url: string;
  ready: boolean;
  state: DataApiState;
  requests: LoggedRequest[];
  traces: LoggedRequest[];
  // Answer for requests no route takes.
  fallback: ScriptedAnswer;
  // Socket connections made so far, and those open now.
  socketConnections: number;
  openSockets(): number;
  route(method: string, pattern: string, handler: RouteHandler): void;
  // The next answers to METHOD path (exact path), in turn.
  script(method: string, path: string, ...answers: ScriptedAnswer[]): void;
  push(event: unknown): void;
  requestsTo(method: string, path: string): LoggedRequest[];
  // Projects, tasks and components: their routes answer only when the
  // seed brought a studio state; otherwise such paths get the fallback.
  studio: FakeStudio;
  // Data views, their conversations' artifacts and stored credentials.
  dataViews: FakeDataViews;
  stop(): Promise<void>;
  start(): Promise<void>;
  close(): Promise<void>;
}

export function compile(pattern: string): (path: string) => Record<string, string> | null {
  const names: string[] = [];
  const source = pattern.replace(/:(\w+)/g, (_m, name: string) => {
    names.push(name);
    return '([^/]+)';
  });
  const regex = new RegExp(`^${source}$`);
  return (path) => {
    const match = regex.exec(path);
    if (!match) return null;
    return Object.fromEntries(names.map((name, i) => [name, decodeURIComponent(match[i + 1]!)]));
  };
}

// `port`: where it listens (0: any free port), as a service told its port.
export async function startFakeDataApi(seed: Partial<DataApiState> = {}, port = 0): Promise<FakeDataApi> {
  const state: DataApiState = {
    settings: { tb_client_url: '', custom_ai_provider_url: '' },
    eulaAccepted: true,
    conversations: {},
    aiProviderTest: { success: true, message: 'Connection successful' },
    aiToolCallsTest: { success: true, message: 'Tool calls supported' },
    studio: emptyStudio(),
    ...seed,
  };
  const routes: { method: string; match: (path: string) => Record<string, string> | null; handler: RouteHandler }[] =
    [];
  const scripts = new Map<string, ScriptedAnswer[]>();
  const sockets = new Set<Socket>();
  const clients = new Set<WebSocket>();
  let server: Server | null = null;

  const json = (body: unknown, status = 200): ScriptedAnswer => ({ status, body });
  const parse = (body: string): Record<string, unknown> => {
    try {
      return JSON.parse(body) as Record<string, unknown>;
    } catch {
      return {};
    }
  };

  const fake: FakeDataApi = {
    port: 0,
    url: '',
    ready: true,
    state,
    requests: [],
    traces: [],
    fallback: { status: 404, body: { detail: 'Not Found' } },
    socketConnections: 0,
    openSockets: () => clients.size,
    route(method, pattern, handler) {
      routes.unshift({ method, match: compile(pattern), handler });
    },
    script(method, path, ...answers) {
      const key = `${method} ${path}`;
      scripts.set(key, [...(scripts.get(key) ?? []), ...answers]);
    },
    push(event) {
      const text = JSON.stringify(event);
      for (const client of clients) client.send(text);
    },
    requestsTo: (method, path) => fake.requests.filter((r) => r.method === method && r.path === path),
    studio: undefined as unknown as FakeStudio,
    dataViews: undefined as unknown as FakeDataViews,
    async stop() {
      for (const client of clients) client.terminate();
      clients.clear();
      if (!server) return;
      const closing = server;
      server = null;
      for (const socket of sockets) socket.destroy();
      await new Promise<void>((done) => closing.close(() => done()));
    },
    async start() {
      if (server) return;
      server = createServer(handle);
      server.on('connection', (socket) => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
      });
      server.on('upgrade', (request, socket, head) => {
        if (new URL(request.url ?? '/', 'http://fake').pathname !== '/ws') {
          socket.destroy();
          return;
        }
        wss.handleUpgrade(request, socket, head, (client) => {
          fake.socketConnections++;
          clients.add(client);
          client.on('close', () => clients.delete(client));
        });
      });
      await new Promise<void>((done) => server!.listen(port, '127.0.0.1', () => done()));
      port = (server.address() as AddressInfo).port;
      fake.port = port;
      fake.url = `http://127.0.0.1:${port}`;
    },
    close: () => fake.stop(),
  };
  const wss = new WebSocketServer({ noServer: true });

  fake.route('GET', '/health', () => (fake.ready ? json({ status: 'ok' }) : json({ detail: 'Service starting' }, 503)));
  fake.route('GET', '/ai-studio/settings', () => json(state.settings));
  fake.route('PATCH', '/ai-studio/settings', (request) => {
    Object.assign(state.settings, parse(request.body));
    return json(state.settings);
  });
  fake.route('POST', '/ai-studio/settings/test-ai-provider', () => json(state.aiProviderTest));
  fake.route('POST', '/ai-studio/settings/test-tool-calls', () => json(state.aiToolCallsTest));
  const noRoutes = () => undefined;
  fake.studio = installProjectRoutes(seed.studio ? fake.route : noRoutes, fake.push, state.studio);
  fake.route('POST', '/auth/session', (request) => json({ status: 'ok', user_id: request.headers['x-user-id'] ?? '' }));
  fake.route('GET', '/ai-studio/eula/status', () => json({ user_has_accepted: state.eulaAccepted }));
  fake.route('POST', '/ai-studio/eula/accept', () => {
    state.eulaAccepted = true;
    return json({ version: '1.0' });
  });
  fake.route('GET', '/ai-studio/conversations/:id/messages', (_r, { id }) => json(state.conversations[id!] ?? []));
  fake.dataViews = installDataViewRoutes(fake.route, fake.push, state.conversations, () => fake.fallback);
  fake.route('POST', '/otelproxy/v1/traces', (request) => {
    fake.traces.push(request);
    return json({ partialSuccess: {} });
  });

  function send(response: ServerResponse, answer: ScriptedAnswer): void {
    if (answer.drop) {
      response.socket?.destroy();
      return;
    }
    const status = answer.status ?? 200;
    if (status === 204) {
      response.writeHead(204).end();
      return;
    }
    const text = answer.raw ?? JSON.stringify(answer.body ?? {});
    response.writeHead(status, {
      'content-type': answer.raw !== undefined ? 'text/plain; charset=utf-8' : 'application/json',
    });
    response.end(text);
  }

  function handle(request: IncomingMessage, response: ServerResponse): void {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      withCors(request, response);
      if (answeredPreflight(request, response, 204)) return;
      const url = new URL(request.url ?? '/', 'http://fake');
      const logged: LoggedRequest = {
        method: request.method ?? 'GET',
        path: url.pathname,
        query: url.search,
        headers: request.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      fake.requests.push(logged);
      void (async () => {
        const scripted = scripts.get(`${logged.method} ${logged.path}`)?.shift();
        let answer: ScriptedAnswer = fake.fallback;
        if (scripted) {
          answer = scripted;
        } else {
          for (const route of routes) {
            const params = route.method === logged.method ? route.match(logged.path) : null;
            if (params) {
              answer = await route.handler(logged, params);
              break;
            }
          }
        }
        if (answer.delayMs) await new Promise((done) => setTimeout(done, answer.delayMs));
        send(response, answer);
      })().catch((error: unknown) => {
        if (!response.headersSent) send(response, { status: 500, body: { detail: String(error) } });
      });
    });
  }

  await fake.start();
  return fake;
}
