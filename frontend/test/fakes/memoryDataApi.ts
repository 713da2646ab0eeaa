// The fake service's project routes and the backend's project list behind
// a stubbed fetch, for page tests on fake timers. Every request is logged.

import { vi } from 'vitest';
import { compile, type LoggedRequest, type RouteHandler, type ScriptedAnswer } from './fakeDataApi';
import { emptyStudio, installProjectRoutes, type FakeStudio } from './fakeProjects';

export interface MemoryDataApi {
  studio: FakeStudio;
  requests: LoggedRequest[];
  // Live events the routes sent.
  events: unknown[];
  route(method: string, pattern: string, handler: RouteHandler): void;
  requestsTo(method: string, path: string): LoggedRequest[];
}

async function bodyText(body: BodyInit | null | undefined): Promise<string> {
  if (body === null || body === undefined) return '';
  if (typeof body === 'string') return body;
  return new Response(body).text();
}

// A fetch() call's request as the log keeps it (the request gate matches
// requests by it too).
export async function readRequest(input: RequestInfo | URL, init: RequestInit = {}): Promise<LoggedRequest> {
  const request = input instanceof Request ? input : null;
  const url = new URL(request ? request.url : String(input));
  const headers: Record<string, string> = {};
  new Headers(request?.headers ?? init.headers).forEach((value, name) => (headers[name] = value));
  let body: string;
  if (request) body = await request.clone().text();
  else if (init.body instanceof FormData) {
    // The multipart boundary is chosen when the body is serialised.
    const serialised = new Response(init.body);
    headers['content-type'] = serialised.headers.get('content-type') ?? '';
    body = await serialised.text();
  } else body = await bodyText(init.body);
  return {
    method: (request?.method ?? init.method ?? 'GET').toUpperCase(),
    path: url.pathname,
    query: url.search,
    headers,
    body,
  };
}

export function stubDataApi(): MemoryDataApi {
  const routes: { method: string; match: ReturnType<typeof compile>; handler: RouteHandler }[] = [];
  const api: MemoryDataApi = {
    studio: undefined as unknown as FakeStudio,
    requests: [],
    events: [],
    route(method, pattern, handler) {
      routes.unshift({ method, match: compile(pattern), handler });
    },
    requestsTo: (method, path) => api.requests.filter((r) => r.method === method && r.path === path),
  };
  api.studio = installProjectRoutes(api.route, (event) => api.events.push(event), emptyStudio());
  api.route('GET', '/api/projects', () => ({ body: api.studio.state.projects }));
  api.route('POST', '/ai-studio/settings/test-tool-calls', () => ({ body: { success: true } }));

  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
      const logged = await readRequest(input, init);
      api.requests.push(logged);
      let answer: ScriptedAnswer = { status: 404, body: { detail: 'Not Found' } };
      for (const route of routes) {
        const params = route.method === logged.method ? route.match(logged.path) : null;
        if (params) {
          answer = await route.handler(logged, params);
          break;
        }
      }
      return new Response(answer.raw ?? JSON.stringify(answer.body ?? {}), {
        status: answer.status ?? 200,
        headers: { 'content-type': 'application/json' },
      });
    }),
  );
  return api;
}
