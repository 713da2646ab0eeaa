import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubDataApi, type MemoryDataApi } from '../../../test/fakes/memoryDataApi';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { signedInStore } from '../../../test/renderPage';
import type { AppStore } from '../index';
import { componentsApi } from './index';

let api: MemoryDataApi;
let store: AppStore;
const layoutKey = { projectId: 'p1', componentKey: 'layout' };
const gui = JSON.stringify({
  editMode: 'gui',
  items: [
    { id: 'chart_a', x: 0, y: 0, w: 6 },
    { id: 'chart_b', x: 6, y: 0, w: 6 },
  ],
  hiddenIds: ['data_table'],
  badges: [],
  plaintext: '',
});

beforeEach(() => {
  recordAnalytics();
  api = stubDataApi();
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  store = signedInStore();
});
afterEach(() => {
  store.close();
  vi.unstubAllGlobals();
});

async function withLayout(prompt: string) {
  api.studio.addComponents('p1', [
    { id: 'l', key: 'layout', name: 'Layout', type: 'layout', status: 'complete', prompt, prompt_edits: false, can_delete: false },
    { id: 'a', key: 'chart_a', name: 'A', type: 'chart', status: 'complete', prompt: '', prompt_edits: false, can_delete: true },
    { id: 't', key: 'data_table', name: 'T', type: 'data_table', status: 'complete', prompt: '', prompt_edits: false, can_delete: true },
  ]);
  await store.dispatch(componentsApi.endpoints.getComponent.initiate(layoutKey));
}
const layoutWrites = () =>
  api.requestsTo('PUT', '/ai-studio/projects/p1/components/layout/prompt').map((r) => JSON.parse(JSON.parse(r.body).prompt));
const applies = () => api.requestsTo('PUT', '/ai-studio/projects/p1/components/layout/prompt/sync').length;
const settled = () => vi.waitFor(() => expect(store.getState().queryApi.mutations).toSatisfy((m: object) => Object.values(m).every((x) => (x as { status: string }).status !== 'pending')));

describe('the layout follows added and deleted components', () => {
  it('adds a new chart below, full width, then saves and applies the layout', async () => {
    await withLayout(gui);
    await store.dispatch(componentsApi.endpoints.createChartComponent.initiate({ projectId: 'p1', type: 'chart', prompt: 'Pie', title: 'Pie' }));
    await settled();
    expect(layoutWrites().map((l) => l.items)).toEqual([
      [
        { id: 'chart_a', x: 0, y: 0, w: 6 },
        { id: 'chart_b', x: 6, y: 0, w: 6 },
        { id: api.studio.state.components.p1!.at(-1)!.key, x: 0, y: 1, w: 12 },
      ],
    ]);
    expect(applies()).toBe(1);
  });

  it.each([
    ['chart_a', { items: [{ id: 'chart_b', x: 6, y: 0, w: 6 }], hiddenIds: ['data_table'] }],
    ['data_table', { hiddenIds: [] }],
  ])('drops the deleted %s from the items and the hidden ones', async (componentKey, expected) => {
    await withLayout(gui);
    await store.dispatch(componentsApi.endpoints.deleteComponent.initiate({ projectId: 'p1', componentKey }));
    await settled();
    expect(layoutWrites()).toHaveLength(1);
    expect(layoutWrites()[0]).toMatchObject(expected);
  });

  it.each([
    ['a layout in words', JSON.stringify({ editMode: 'plaintext', plaintext: 'charts first' })],
    ['no layout', 'Put the charts first'],
  ])('leaves %s alone', async (_name, prompt) => {
    await withLayout(prompt);
    await store.dispatch(componentsApi.endpoints.createChartComponent.initiate({ projectId: 'p1', type: 'chart', prompt: 'Pie', title: 'Pie' }));
    await store.dispatch(componentsApi.endpoints.deleteComponent.initiate({ projectId: 'p1', componentKey: 'chart_a' }));
    await settled();
    expect(layoutWrites()).toEqual([]);
    expect(applies()).toBe(0);
  });
});
