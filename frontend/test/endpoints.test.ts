// @vitest-environment node
// Every endpoint of the Python service: what it sends (method, path, body,
// as the fake service logs it) and which cache tags it provides or
// invalidates. Invalidation is observed, not read back: probes provide
// every tag type with and without an id, and exactly the expected ones
// must be fetched again after the mutation.

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DataApiClient } from '../src/clients/dataApiClient';
import { createStore, type AppStore } from '../src/app/store';
import { queryApi, TAG_TYPES } from '../src/app/queryApi';
import type { UserProfile } from '../src/features/signIn/authSlice';
import { startFakeDataApi, type FakeDataApi } from './fakes/fakeDataApi';
import { signedInState } from './signedInState';

type Tag = { type: (typeof TAG_TYPES)[number]; id?: string };
type Body = Record<string, unknown> | { form: Record<string, string> } | undefined;

const P = { projectId: 'p1' };
const C = { ...P, componentKey: 'my chart' };
const V = { ...C, versionId: 'v7' };
const D = { dataViewId: 'dv-1 a' };
const CV = { conversationId: 'c1' };
const comp = `/ai-studio/projects/p1/components/my%20chart`;
const tag = (type: Tag['type'], id?: string): Tag => (id === undefined ? { type } : { type, id });
const group = 'DATAVIEW_DV_1_A';
const file = () => new Blob(['a,b\n1,2\n'], { type: 'text/csv' });

// [endpoint, argument, method, path, tags, body]
const QUERIES: [string, unknown, string, string, Tag[], Body?][] = [
  [
    'getProjectDataViews',
    P,
    'GET',
    '/ai-studio/projects/p1/data-views',
    [tag('ProjectDataViews', 'p1'), tag('DataView', 'dv9')],
  ],
  ['getCustomPackages', P, 'GET', '/ai-studio/projects/p1/custom-packages', []],
  ['getProjectOutline', P, 'GET', '/ai-studio/projects/p1/outline', [tag('ProjectOutline', 'p1')]],
  ['getActiveTasks', P, 'GET', '/ai-studio/projects/p1/tasks', [tag('ActiveTasks', 'p1')]],
  ['getTaskStatus', { ...P, taskId: 't1' }, 'GET', '/ai-studio/projects/p1/tasks/t1', [tag('TaskStatus', 't1')]],
  ['getPreviewFailures', P, 'GET', '/ai-studio/projects/p1/preview/failures', [tag('PreviewFailures', 'p1')]],
  ['getPreviewLogs', P, 'GET', '/ai-studio/projects/p1/preview/logs', [tag('PreviewLogs', 'p1')]],
  [
    'getComponentPreviewLogs',
    { ...P, componentId: 'c9' },
    'GET',
    '/ai-studio/projects/p1/preview/logs/components/c9',
    [tag('ComponentPreviewLogs', 'p1:c9')],
  ],
  ['getComponents', P, 'GET', '/ai-studio/projects/p1/components', [tag('ComponentsList', 'p1')]],
  ['getComponent', C, 'GET', comp, [tag('Component', 'p1/my chart')]],
  ['getTheme', P, 'GET', '/ai-studio/projects/p1/theme-definition', []],
  ['getComponentVersions', C, 'GET', `${comp}/versions`, [tag('ComponentVersions', 'p1/my chart')]],
  ['getComponentVersion', V, 'GET', `${comp}/versions/v7`, []],
  ['getChartSuggestions', P, 'GET', '/projects/p1/suggestions', [tag('ChartSuggestions', 'p1')]],
  ['listDataViews', undefined, 'GET', '/ai-studio/data-views', [tag('DataViewsList')]],
  ['getDataView', D, 'GET', '/ai-studio/data-views/dv-1 a', [tag('DataView', 'dv-1 a')]],
  [
    'getDataViewPreviewStatus',
    D,
    'GET',
    '/ai-studio/data-views/dv-1 a/preview',
    [tag('DataViewPreviewStatus', 'dv-1 a')],
  ],
  ['getDataViewPreviewLogs', D, 'GET', '/ai-studio/data-views/dv-1 a/preview/logs', [tag('DataViewLogs', 'dv-1 a')]],
  ['getConversation', CV, 'GET', '/ai-studio/conversations/c1', [tag('Conversations', 'c1')]],
  ['getConversationMessages', CV, 'GET', '/ai-studio/conversations/c1/messages', [tag('ConversationMessages', 'c1')]],
  [
    'getConversationArtifacts',
    CV,
    'GET',
    '/ai-studio/conversations/c1/artifacts',
    [tag('Conversations', 'c1/artifacts')],
  ],
  ['listCredentials', undefined, 'GET', '/ai-studio/credentials', [tag('CredentialsList')]],
  ['getCredentialByKey', { key: 'PG_URL' }, 'GET', '/ai-studio/credentials/PG_URL', [tag('CredentialsList', 'PG_URL')]],
  ['getStudioSettings', undefined, 'GET', '/ai-studio/settings', [tag('Settings')]],
  ['testAiProviderToolCalls', undefined, 'POST', '/ai-studio/settings/test-tool-calls', [tag('Settings')]],
  ['getEulaStatus', undefined, 'GET', '/ai-studio/eula/status', [tag('EulaStatus')]],
  [
    'getPublishedAppDetails',
    { app_id: 'a1' },
    'POST',
    '/velmora_cloud/apps/details',
    [tag('PublishedAppDetails', 'a1')],
    { app_id: 'a1' },
  ],
];

const MUTATIONS: [string, unknown, string, string, Body, Tag[]][] = [
  [
    'createProject',
    { file: file(), customPackages: 'polars' },
    'POST',
    '/ai-studio/projects',
    { form: { file: '<file>', params: '{"custom_packages":"polars"}' } },
    [tag('ProjectsList')],
  ],
  [
    'createProjectFromDataView',
    D,
    'POST',
    '/ai-studio/projects/from-data-view',
    { data_view_id: 'dv-1 a' },
    [tag('ProjectsList')],
  ],
  [
    'updateProject',
    { ...P, updates: { name: 'n' } },
    'PUT',
    '/ai-studio/projects/p1',
    { name: 'n' },
    [tag('ProjectsList')],
  ],
  ['deleteProject', P, 'DELETE', '/ai-studio/projects/p1', undefined, [tag('ProjectsList')]],
  ['duplicateProject', P, 'POST', '/ai-studio/projects/p1/duplicate', undefined, [tag('ProjectsList')]],
  [
    'exportProject',
    { ...P, exportPath: '/x.zip' },
    'POST',
    '/ai-studio/projects/p1/export',
    { export_path: '/x.zip' },
    [],
  ],
  [
    'updateCustomPackages',
    { ...P, customPackages: 'x' },
    'PUT',
    '/ai-studio/projects/p1/custom-packages',
    { custom_packages: 'x' },
    [],
  ],
  ['generateAppOutline', P, 'POST', '/ai-studio/projects/p1/generate/outline', { app_context_prompt: '' }, []],
  ['generateApp', P, 'POST', '/ai-studio/projects/p1/generate', {}, [tag('ActiveTasks', 'p1'), tag('ProjectsList')]],
  [
    'cancelTask',
    { ...P, taskId: 't1' },
    'DELETE',
    '/ai-studio/projects/p1/tasks/t1',
    undefined,
    [tag('TaskStatus', 't1'), tag('ActiveTasks', 'p1')],
  ],
  [
    'createChartComponent',
    { ...P, type: 'chart', prompt: 'sales', title: 'Sales' },
    'POST',
    '/ai-studio/projects/p1/components',
    { type: 'chart', prompt: 'sales', title: 'Sales' },
    [tag('ComponentsList', 'p1'), tag('ActiveTasks', 'p1')],
  ],
  ['deleteComponent', C, 'DELETE', comp, undefined, [tag('Component', 'p1/my chart'), tag('ComponentsList', 'p1')]],
  ['updateComponentCode', { ...C, code: 'x=1' }, 'PUT', `${comp}/code`, { code: 'x=1' }, []],
  ['syncComponentCode', C, 'PUT', `${comp}/code/sync`, undefined, [tag('ComponentVersions', 'p1/my chart')]],
  ['restoreComponentCode', C, 'PUT', `${comp}/code/restore`, undefined, [tag('Component', 'p1/my chart')]],
  ['updateComponentPrompt', { ...C, prompt: 'p' }, 'PUT', `${comp}/prompt`, { prompt: 'p' }, []],
  [
    'syncComponentPrompt',
    C,
    'PUT',
    `${comp}/prompt/sync`,
    undefined,
    [tag('Component', 'p1/my chart'), tag('ActiveTasks', 'p1'), tag('ComponentVersions', 'p1/my chart')],
  ],
  [
    'regenerateComponent',
    { ...C, source: 'prompt' },
    'PUT',
    `${comp}/regenerate`,
    { source: 'prompt' },
    [tag('Component', 'p1/my chart'), tag('ActiveTasks', 'p1'), tag('ComponentVersions', 'p1/my chart')],
  ],
  [
    'restoreComponentVersion',
    V,
    'PUT',
    `${comp}/versions/v7/restore`,
    undefined,
    [tag('Component', 'p1/my chart'), tag('ComponentVersions', 'p1/my chart')],
  ],
  ['previewComponentVersion', V, 'PUT', `${comp}/versions/v7/preview`, undefined, []],
  ['clearVersionPreview', C, 'DELETE', `${comp}/versions/preview`, undefined, []],
  [
    'generateChartSuggestions',
    { ...P, categories: ['kpi'] },
    'POST',
    '/projects/p1/suggestions',
    { app_context_prompt: '', categories: ['kpi'], force: false },
    [tag('ChartSuggestions', 'p1')],
  ],
  [
    'generateSuggestionComponent',
    { ...P, suggestionId: 's1', prompt: 'p', title: 't' },
    'POST',
    '/projects/p1/suggestions/s1/components',
    { prompt: 'p', title: 't' },
    [tag('ChartSuggestions', 'p1'), tag('ComponentsList', 'p1'), tag('ActiveTasks', 'p1')],
  ],
  [
    'batchGenerateFromSuggestions',
    { ...P, count: 3 },
    'POST',
    '/projects/p1/suggestions/batch',
    { count: 3 },
    [tag('ChartSuggestions', 'p1'), tag('ComponentsList', 'p1'), tag('ActiveTasks', 'p1')],
  ],
  [
    'generateChartSuggestionFromImage',
    { ...P, file: file() },
    'POST',
    '/projects/p1/suggestions/from-image',
    { form: { file: '<file>', chart_context_prompt: '', app_context_prompt: '' } },
    [tag('ActiveTasks', 'p1')],
  ],
  ['createDataView', { name: 'v' }, 'POST', '/ai-studio/data-views', { name: 'v' }, [tag('DataViewsList')]],
  [
    'createDataViewFromDataModule',
    { project_id: 'p1', name: 'v' },
    'POST',
    '/ai-studio/data-views/from-data-module',
    { project_id: 'p1', name: 'v' },
    [tag('DataViewsList'), tag('ProjectDataViews', 'p1'), tag('ComponentsList', 'p1'), tag('Component', 'p1/data')],
  ],
  [
    'updateDataView',
    { ...D, updates: { name: 'w' } },
    'PUT',
    '/ai-studio/data-views/dv-1 a',
    { name: 'w' },
    [tag('DataView', 'dv-1 a'), tag('DataViewsList')],
  ],
  [
    'deleteDataView',
    D,
    'DELETE',
    '/ai-studio/data-views/dv-1 a',
    undefined,
    [tag('DataView', 'dv-1 a'), tag('DataViewsList'), tag('CredentialsList', group)],
  ],
  [
    'startDataViewPreview',
    D,
    'POST',
    '/ai-studio/data-views/dv-1 a/preview',
    undefined,
    [tag('DataViewPreviewStatus', 'dv-1 a')],
  ],
  [
    'stopDataViewPreview',
    D,
    'DELETE',
    '/ai-studio/data-views/dv-1 a/preview',
    undefined,
    [tag('DataViewPreviewStatus', 'dv-1 a')],
  ],
  [
    'restartDataViewPreview',
    D,
    'PUT',
    '/ai-studio/data-views/dv-1 a/preview/restart',
    undefined,
    [tag('DataViewPreviewStatus', 'dv-1 a')],
  ],
  [
    'executeDataViewArtifact',
    { ...D, artifactId: 'r1' },
    'POST',
    '/ai-studio/data-views/dv-1 a/artifacts/r1/execute',
    { send_feedback: false },
    [],
  ],
  [
    'uploadFileToDataView',
    { ...D, file: new File(['x'], 'a.csv') },
    'POST',
    '/ai-studio/data-views/dv-1 a/upload-file',
    { form: { file: '<file>' } },
    [tag('DataView', 'dv-1 a'), tag('ConversationMessages')],
  ],
  [
    'resetDataViewConversation',
    D,
    'POST',
    '/ai-studio/data-views/dv-1 a/reset-conversation',
    undefined,
    [tag('DataView', 'dv-1 a'), tag('ConversationMessages'), tag('Conversations'), tag('CredentialsList', group)],
  ],
  [
    'sendMessage',
    { ...CV, request: { message: 'hi' } },
    'POST',
    '/ai-studio/conversations/c1/messages',
    { message: 'hi' },
    [tag('ConversationMessages', 'c1')],
  ],
  [
    'respondToToolCall',
    { ...CV, toolCallId: 'k', request: { approved: true } },
    'POST',
    '/ai-studio/conversations/c1/tool-calls/k/respond',
    { approved: true },
    [tag('ConversationMessages', 'c1')],
  ],
  ['cancelConversationTasks', CV, 'DELETE', '/ai-studio/conversations/c1/tasks', undefined, []],
  ['createOrUpdateCredentials', { key: 'K' }, 'POST', '/ai-studio/credentials', { key: 'K' }, [tag('CredentialsList')]],
  ['getSuggestedProperties', { kind: 'pg' }, 'POST', '/ai-studio/credentials/suggestions', { kind: 'pg' }, []],
  [
    'updateStudioSettings',
    { tb_client_url: 'x' },
    'PATCH',
    '/ai-studio/settings',
    { tb_client_url: 'x' },
    [tag('Settings')],
  ],
  ['initSession', { user_id: 'u1' }, 'POST', '/auth/session', undefined, [tag('Teams'), tag('ProjectsList')]],
  ['acceptEula', undefined, 'POST', '/ai-studio/eula/accept', undefined, [tag('EulaStatus')]],
  [
    'updatePublishedAppMetadata',
    { app_id: 'a1', name: 'n' },
    'POST',
    '/velmora_cloud/apps/update-metadata',
    { app_id: 'a1', name: 'n' },
    [tag('PublishedAppDetails', 'a1')],
  ],
];

const probeRuns = new Map<string, number>();
const probeKey = (t: Tag) => `${t.type}|${t.id ?? ''}`;
const probeApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    probe: build.query<number, Tag>({
      queryFn: (arg) => {
        const runs = (probeRuns.get(probeKey(arg)) ?? 0) + 1;
        probeRuns.set(probeKey(arg), runs);
        return { data: runs };
      },
      providesTags: (_r, _e, arg) => [arg.id === undefined ? arg.type : { type: arg.type, id: arg.id }],
    }),
  }),
});

let service: FakeDataApi;
let store: AppStore;
const user = { object: 'user', id: 'u1', email: 'u1@example.org' } as UserProfile;
type Endpoint = { initiate(arg: unknown): ReturnType<AppStore['dispatch']> };
const endpoint = (name: string) => (queryApi.endpoints as unknown as Record<string, Endpoint>)[name]!;
const settle = () => Promise.all(store.dispatch(queryApi.util.getRunningQueriesThunk()));

beforeAll(async () => {
  service = await startFakeDataApi();
  service.fallback = { status: 200, body: {} };
  service.route('GET', '/ai-studio/projects/p1/data-views', () => ({ body: [{ id: 'dv9' }] }));
});
afterAll(() => service.close());

beforeEach(() => {
  for (const level of ['warn', 'error', 'log', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  DataApiClient.setBaseUrl(service.url);
  const state = signedInState('VELMORA_CLOUD', user);
  store = createStore(state, { refreshSession: () => Promise.resolve({}) });
  service.requests.length = 0;
  probeRuns.clear();
});

function expectSent(method: string, path: string, body: Body) {
  expect(service.requests.map((r) => `${r.method} ${decodeURIComponent(r.path)}`)).toEqual([
    `${method} ${decodeURIComponent(path)}`,
  ]);
  const [request] = service.requests;
  expect(request!.path).toBe(path.replace(/ /g, '%20'));
  expect(request!.headers['x-user-id']).toBe('u1');
  if (body === undefined) {
    expect(request!.body).toBe('');
  } else if ('form' in body) {
    expect(request!.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    for (const [name, value] of Object.entries(body.form as Record<string, string>)) {
      expect(request!.body).toContain(`name="${name}"`);
      if (value !== '<file>') expect(request!.body).toContain(`\r\n\r\n${value}\r\n`);
    }
  } else {
    expect(request!.headers['content-type']).toBe('application/json');
    expect(JSON.parse(request!.body)).toEqual(body);
  }
}

describe('queries', () => {
  const rows = QUERIES.map(([name, arg, method, path, provides, body]) => ({
    name,
    arg,
    method,
    path,
    provides,
    body,
  }));
  it.each(rows)(
    '$name sends $method $path and provides its tags',
    async ({ name, arg, method, path, provides, body }) => {
      const result = await store.dispatch(endpoint(name).initiate(arg) as never);
      expect((result as { error?: unknown }).error).toBeUndefined();
      expectSent(method, path, body);
      const invalidatedBy = (t: Tag) =>
        queryApi.util.selectInvalidatedBy(store.getState(), [t]).map((entry) => entry.endpointName);
      for (const provided of provides) expect(invalidatedBy(provided), JSON.stringify(provided)).toContain(name);
      expect(invalidatedBy(tag(provides[0]?.type === 'Settings' ? 'Teams' : 'Settings'))).not.toContain(name);
    },
  );
});

describe('mutations', () => {
  const everyProbe: Tag[] = TAG_TYPES.flatMap((type) => [tag(type), tag(type, 'zz-other')]);
  const hit = (probe: Tag, invalidated: Tag[]) =>
    invalidated.some((t) => t.type === probe.type && (t.id === undefined || t.id === probe.id));

  const rows = MUTATIONS.map(([name, arg, method, path, body, invalidates]) => ({
    name,
    arg,
    method,
    path,
    body,
    invalidates,
  }));
  it.each(rows)(
    '$name sends $method $path and invalidates its tags',
    async ({ name, arg, method, path, body, invalidates }) => {
      const probes = [...everyProbe, ...invalidates.filter((t) => t.id !== undefined)];
      const subscriptions = probes.map((probe) => store.dispatch(probeApi.endpoints.probe.initiate(probe)));
      await settle();

      const result = await store.dispatch(endpoint(name).initiate(arg) as never);
      expect((result as { error?: unknown }).error).toBeUndefined();
      await settle();
      expectSent(method, path, body);
      const refetched = probes.filter((probe) => probeRuns.get(probeKey(probe))! > 1).map(probeKey);
      expect(refetched.sort()).toEqual(
        probes
          .filter((probe) => hit(probe, invalidates))
          .map(probeKey)
          .sort(),
      );
      for (const subscription of subscriptions) subscription.unsubscribe();
    },
  );
});
