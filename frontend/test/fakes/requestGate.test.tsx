// The request gate: a picked request waits for the test on every way a
// page reaches a service, and each way fails as that way really fails;
// answers go in the order the test gives, read when the request came or
// when it is released; the waits run on the fake clock.

import { act } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DataApiClient } from '../../src/clients/dataApiClient';
import { componentsApi } from '../../src/features/editors';
import { projectsApi } from '../../src/features/projects';
import { ShellWrapper } from '../../src/shell/ShellWrapper';
import { useMemoryService } from '../renderPage';
import { installFakeBridge, type FakeShellControl } from './fakeBridge';
import { fakeComponent, salesProject } from './fakeProjects';
import { useRequestGate, type HoldRule, type RequestGate } from './requestGate';

const service = useMemoryService();
const gate = useRequestGate(service);
const IDP = 'https://idp.test';
let shell: FakeShellControl;

beforeEach(() => {
  service.api.studio.state.projects.push(structuredClone(salesProject));
  service.api.studio.addComponents(salesProject.project_id, [fakeComponent('sales', 'chart', 'Sales', 'Bars')]);
  service.corvane.tokens.refresh_token = 'r-stored';
  service.corvane.setRelay(() => ({ access_token: 'a-new' }));
  shell = installFakeBridge(window as unknown as Record<string, unknown>, { scopes: { identityProviderApi: IDP } });
  shell.setHttpHandler(async (request) => ({
    status: 200,
    statusText: 'OK',
    url: request.url,
    headers: [['content-type', 'application/json']],
    body: btoa(JSON.stringify({ access_token: 'a-idp' })),
  }));
});

const PROJECT = salesProject.project_id;
const text = (error: unknown) => (error instanceof Error ? error.message : String(error));
// What the caller was handed, as text.
const cacheResult = (result: { data?: unknown; error?: unknown }) =>
  'error' in result && result.error ? `error ${JSON.stringify(result.error)}` : `data ${JSON.stringify(result.data)}`;

interface Way {
  way: string;
  hold: (gate: RequestGate) => HoldRule;
  send: () => Promise<string>;
  seen: Record<'release' | '500' | 'network', string>;
}

const WAYS: Way[] = [
  {
    way: 'a query of the request cache',
    hold: (g) => g.hold('GET', '/ai-studio/projects/:id/tasks'),
    send: async () =>
      cacheResult(await service.store.dispatch(projectsApi.endpoints.getActiveTasks.initiate({ projectId: PROJECT }))),
    seen: {
      release: 'data {"active_tasks":[]}',
      '500': 'error {"status":500,"data":"Internal Server Error"}',
      network: 'error {"status":500,"data":"Load failed"}',
    },
  },
  {
    // The base request takes a dropped connection here as work that goes on.
    way: 'a long-running mutation of the request cache',
    hold: (g) => g.hold('PUT', '/ai-studio/projects/:id/components/:key/prompt/sync'),
    send: async () =>
      cacheResult(
        await service.store.dispatch(
          componentsApi.endpoints.syncComponentPrompt.initiate({ projectId: PROJECT, componentKey: 'sales' }),
        ),
      ),
    seen: {
      release: 'data {"task_id":"task-1"}',
      '500': 'error {"status":500,"data":"Internal Server Error"}',
      network: 'data undefined',
    },
  },
  {
    way: 'a plain request to the service',
    hold: (g) => g.hold('GET', '/ai-studio/projects/:id'),
    send: async () => {
      const result = await DataApiClient.request<{ name: string }>(`/ai-studio/projects/${PROJECT}`);
      return result.error === undefined ? `name ${result.payload!.name}` : `error ${result.error}`;
    },
    seen: { release: 'name Sales app', '500': 'error Internal Server Error', network: 'error Load failed' },
  },
  {
    way: "the backend's project list through fetch",
    hold: (g) => g.hold('GET', '/api/projects'),
    send: async () => cacheResult(await service.store.dispatch(projectsApi.endpoints.getProjectsList.initiate())),
    seen: {
      release: `data ${JSON.stringify([salesProject])}`,
      '500': 'error {"status":500,"data":"{\\"error\\":\\"Internal Server Error\\"}"}',
      network: 'error {"status":500,"data":"Load failed"}',
    },
  },
  {
    way: "a token read of the backend's keychain",
    hold: (g) => g.hold('GET', '/auth/refresh-token'),
    send: () => service.corvane.client.getRefreshToken().then((a) => `token ${a.token}`, text),
    seen: { release: 'token r-stored', '500': 'HTTP 500: Internal Server Error', network: 'Load failed' },
  },
  {
    way: "a token write to the backend's keychain",
    hold: (g) => g.hold('POST', '/auth/access-token', { where: (r) => r.json<{ token: string }>().token === 'a-1' }),
    send: () =>
      service.corvane.client.storeAccessToken('a-1').then(() => `stored ${service.corvane.tokens.access_token}`, text),
    seen: { release: 'stored a-1', '500': 'HTTP 500: Internal Server Error', network: 'Load failed' },
  },
  {
    way: "the backend's identity-server relay",
    hold: (g) => g.hold('POST', '/auth/keycloak-proxy'),
    send: () =>
      service.corvane.client
        .keycloakProxy<{ access_token: string }>({ url: 'https://auth-tb.example.test/token', params: {} })
        .then((a) => `token ${a.data.access_token}`, text),
    seen: { release: 'token a-new', '500': 'HTTP 500: Internal Server Error', network: 'Load failed' },
  },
  {
    way: "the backend's health",
    hold: (g) => g.hold('GET', '/health', { where: (r) => r.channel === 'backend' }),
    send: () => service.corvane.client.isHealthy().then(String),
    seen: { release: 'true', '500': 'false', network: 'false' },
  },
  {
    way: "the identity provider through the shell's HTTP plugin",
    hold: (g) => g.hold('POST', '/user_management/authenticate'),
    send: () =>
      ShellWrapper.fetch(`${IDP}/user_management/authenticate`, { method: 'POST', body: '{}' }).then(
        async (response) => `${response.status} ${await response.text()}`,
        text,
      ),
    seen: {
      release: '200 {"access_token":"a-idp"}',
      '500': '500 {"error":"server_error","error_description":"Internal Server Error"}',
      network: `error sending request for url (${IDP}/user_management/authenticate)`,
    },
  },
  {
    way: 'a command of the bridge',
    hold: (g) => g.holdCommand('get_device_id'),
    send: () => ShellWrapper.invoke('get_device_id').then(String, text),
    seen: { release: 'fake-device-id', '500': 'get_device_id failed (500)', network: 'get_device_id failed (network)' },
  },
];

describe('a held request, on every way a page reaches a service', () => {
  it.each(WAYS.flatMap((way) => (['release', '500', 'network'] as const).map((action) => ({ ...way, action }))))(
    '$way: waits for the test, then $action hands the page what that way gives',
    async ({ hold, send, action, seen }) => {
      const rule = hold(gate);
      let outcome: string | null = null;
      const sent = send().then((seen) => (outcome = seen));
      const request = await rule.next();
      // Held whatever time passes.
      await act(() => vi.advanceTimersByTimeAsync(120_000));
      expect(outcome).toBeNull();
      expect(gate.pending()).toEqual([request]);
      if (action === 'release') await request.release();
      else await request.fail(action === '500' ? 500 : 'network');
      await sent;
      expect(outcome).toBe(seen[action]);
      expect(request.state).toBe(action === 'release' ? 'released' : 'failed');
      expect(gate.pending()).toEqual([]);
    },
  );
});

const name = async (projectId = PROJECT) => {
  const result = await DataApiClient.request<{ name: string }>(`/ai-studio/projects/${projectId}`);
  return result.payload?.name ?? `error ${result.error}`;
};
const rename = (to: string) =>
  DataApiClient.request(`/ai-studio/projects/${PROJECT}`, { method: 'PUT', body: JSON.stringify({ name: to }) });
const stored = () => service.api.studio.state.projects[0]!.name;
const logged = (method: string) => service.api.requestsTo(method, `/ai-studio/projects/${PROJECT}`).length;

interface Behaviour {
  case: string;
  run: () => Promise<void>;
}

const BEHAVIOURS: Behaviour[] = [
  {
    case: 'answers go in the order the test releases them',
    run: async () => {
      service.api.studio.state.projects.push({ ...salesProject, project_id: 'p-b', name: 'B app' });
      gate.hold('GET', '/ai-studio/projects/:id');
      const order: string[] = [];
      const sent = [name(PROJECT), name('p-b')].map((p) => p.then((n) => order.push(n)));
      const a = await gate.next('GET', `/ai-studio/projects/${PROJECT}`);
      const b = await gate.next();
      expect([a.params.id, b.params.id]).toEqual([PROJECT, 'p-b']);
      await b.release();
      await a.release();
      await Promise.all(sent);
      expect(order).toEqual(['B app', 'Sales app']);
    },
  },
  {
    case: 'read at arrival (the default): the answer is what the service held when the request came',
    run: async () => {
      gate.hold('GET', '/ai-studio/projects/:id');
      const answer = name();
      const held = await gate.next();
      expect(held.answer).toBe('arrival');
      expect(logged('GET')).toBe(1);
      service.api.studio.state.projects[0]!.name = 'Renamed since';
      await held.release();
      expect(await answer).toBe('Sales app');
    },
  },
  {
    case: 'read at release: the service meets the request only when it is released',
    run: async () => {
      gate.hold('GET', '/ai-studio/projects/:id', { answer: 'release' });
      const answer = name();
      const held = await gate.next();
      expect(logged('GET')).toBe(0);
      service.api.studio.state.projects[0]!.name = 'Renamed since';
      await held.release();
      expect(logged('GET')).toBe(1);
      expect(await answer).toBe('Renamed since');
    },
  },
  {
    case: 'a write held at arrival is done though its answer fails',
    run: async () => {
      gate.hold('PUT', '/ai-studio/projects/:id');
      const answer = rename('New name');
      await (await gate.next()).fail(500);
      expect((await answer).error).toBe('Internal Server Error');
      expect(stored()).toBe('New name');
    },
  },
  {
    case: 'a write held to release and failed never reaches the service; released, it lands then',
    run: async () => {
      gate.hold('PUT', '/ai-studio/projects/:id', { answer: 'release' });
      const failed = rename('Lost name');
      await (await gate.next()).fail(503, 'The service is restarting');
      expect((await failed).error).toBe('The service is restarting');
      expect([stored(), logged('PUT')]).toEqual(['Sales app', 0]);
      const saved = rename('Kept name');
      const held = await gate.next();
      expect(stored()).toBe('Sales app');
      await held.release();
      expect((await saved).error).toBeUndefined();
      expect(stored()).toBe('Kept name');
    },
  },
  {
    case: 'the requests no rule picks go straight through',
    run: async () => {
      gate.hold('GET', '/ai-studio/projects/:id/tasks', { where: (r) => r.query === '?held=1' });
      gate.hold('PUT', '/ai-studio/projects/:id', { times: 1 });
      const first = rename('First');
      // Held at arrival: the service has done the write, its answer waits.
      expect(await name()).toBe('First');
      const tasks = await DataApiClient.request(`/ai-studio/projects/${PROJECT}/tasks`);
      expect(tasks.payload).toEqual({ active_tasks: [] });
      // Its one hold spent, the rule lets the next write through.
      expect((await rename('Second')).error).toBeUndefined();
      expect(stored()).toBe('Second');
      expect(gate.pending().map(String)).toEqual([`PUT /ai-studio/projects/${PROJECT} (#1, fetch)`]);
      await gate.releaseAll();
      await first;
      expect(stored()).toBe('Second');
    },
  },
  {
    case: 'next() moves the fake clock only until the request comes',
    run: async () => {
      gate.hold('GET', '/ai-studio/projects/:id');
      const startedAt = Date.now();
      setTimeout(() => void name(), 2000);
      const held = await gate.next('GET', '/ai-studio/projects/:id');
      expect(Date.now() - startedAt).toBe(2000);
      await held.release();
    },
  },
  {
    case: 'next() fails when nothing comes, naming what it waited for and what is held',
    run: async () => {
      gate.hold('GET', '/ai-studio/projects/:id');
      const answer = name();
      await gate.next();
      await expect(gate.next('PUT', '/ai-studio/projects/:id', { limitMs: 500 })).rejects.toThrow(
        `No request PUT /ai-studio/projects/:id was held within 500 ms of the test clock. ` +
          `Held now: GET /ai-studio/projects/${PROJECT} (#1, fetch). Rules: GET /ai-studio/projects/:id.`,
      );
      await gate.releaseAll();
      await answer;
    },
  },
  {
    case: 'a request left held is named at the end; released, none is',
    run: async () => {
      gate.hold('*', /^\/ai-studio\/projects\/[^/]+$/);
      gate.holdCommand('plugin:dialog|save');
      const answers: Promise<string | null>[] = [name()];
      await gate.next('GET');
      answers.push(ShellWrapper.saveDialog({ defaultPath: '/home/tester/a.pdf' }));
      await gate.next('INVOKE', 'plugin:dialog|save');
      expect(() => gate.expectNonePending()).toThrow(
        `Requests still held at the end: GET /ai-studio/projects/${PROJECT} (#1, fetch), ` +
          'INVOKE plugin:dialog|save (#2, command)',
      );
      await gate.releaseAll();
      gate.expectNonePending();
      expect(await Promise.all(answers)).toEqual(['Sales app', null]);
    },
  },
  {
    case: 'a held request the page aborts ends as aborted, on fetch and through the shell',
    run: async () => {
      gate.hold('GET', '/ai-studio/projects/:id');
      gate.hold('POST', '/user_management/authenticate');
      const controllers = [new AbortController(), new AbortController()];
      const answers = [
        fetch(`http://127.0.0.1:9000/ai-studio/projects/${PROJECT}`, { signal: controllers[0]!.signal }),
        ShellWrapper.fetch(`${IDP}/user_management/authenticate`, { method: 'POST', signal: controllers[1]!.signal }),
      ].map((p) =>
        p.then(
          () => 'answered',
          (e: unknown) => (e as { name?: string }).name ?? String(e),
        ),
      );
      const held = [await gate.next('GET'), await gate.next('POST')];
      for (const controller of controllers) controller.abort();
      // The plugin's own text for a cancelled request reaches the caller.
      expect(await Promise.all(answers)).toEqual(['AbortError', 'Request cancelled']);
      expect(held.map((r) => r.state)).toEqual(['aborted', 'aborted']);
      expect(gate.pending()).toEqual([]);
      await expect(held[0]!.release()).rejects.toThrow('was already aborted');
    },
  },
];

describe('the gate', () => {
  it.each(BEHAVIOURS)('$case', async ({ run }) => run());
});
