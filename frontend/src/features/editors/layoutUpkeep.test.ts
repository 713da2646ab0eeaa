import { describe, expect, it, vi } from 'vitest';
import { fakeComponent } from '../../../test/fakes/fakeProjects';
import { useMemoryService } from '../../../test/renderPage';
import { SLOW_WAIT_MS } from '../../../test/waits';
import { componentsApi } from './componentsEndpoints';

const service = useMemoryService({ fakeTimers: false });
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

async function withLayout(prompt: string) {
  service.api.studio.addComponents('p1', [
    fakeComponent('layout', 'layout', 'Layout', prompt),
    fakeComponent('chart_a', 'chart', 'A'),
    fakeComponent('data_table', 'data_table', 'T'),
  ]);
  await service.store.dispatch(componentsApi.endpoints.getComponent.initiate(layoutKey));
}
const layoutWrites = () =>
  service.api
    .requestsTo('PUT', '/ai-studio/projects/p1/components/layout/prompt')
    .map((r) => JSON.parse(JSON.parse(r.body).prompt));
const applies = () => service.api.requestsTo('PUT', '/ai-studio/projects/p1/components/layout/prompt/sync').length;
const settled = () =>
  vi.waitFor(
    () =>
      expect(service.store.getState().queryApi.mutations).toSatisfy((m: object) =>
        Object.values(m).every((x) => (x as { status: string }).status !== 'pending'),
      ),
    { timeout: SLOW_WAIT_MS },
  );

describe('the layout follows added and deleted components', () => {
  it('adds a new chart below, full width, then saves and applies the layout', async () => {
    await withLayout(gui);
    await service.store.dispatch(
      componentsApi.endpoints.createChartComponent.initiate({
        projectId: 'p1',
        type: 'chart',
        prompt: 'Pie',
        title: 'Pie',
      }),
    );
    await settled();
    expect(layoutWrites().map((l) => l.items)).toEqual([
      [
        { id: 'chart_a', x: 0, y: 0, w: 6 },
        { id: 'chart_b', x: 6, y: 0, w: 6 },
        { id: service.api.studio.state.components.p1!.at(-1)!.key, x: 0, y: 1, w: 12 },
      ],
    ]);
    expect(applies()).toBe(1);
  });

  it.each([
    ['chart_a', { items: [{ id: 'chart_b', x: 6, y: 0, w: 6 }], hiddenIds: ['data_table'] }],
    ['data_table', { hiddenIds: [] }],
  ])('drops the deleted %s from the items and the hidden ones', async (componentKey, expected) => {
    await withLayout(gui);
    await service.store.dispatch(componentsApi.endpoints.deleteComponent.initiate({ projectId: 'p1', componentKey }));
    await settled();
    expect(layoutWrites()).toHaveLength(1);
    expect(layoutWrites()[0]).toMatchObject(expected);
  });

  it.each([
    ['a layout in words', JSON.stringify({ editMode: 'plaintext', plaintext: 'charts first' })],
    ['no layout', 'Put the charts first'],
  ])('leaves %s alone', async (_name, prompt) => {
    await withLayout(prompt);
    await service.store.dispatch(
      componentsApi.endpoints.createChartComponent.initiate({
        projectId: 'p1',
        type: 'chart',
        prompt: 'Pie',
        title: 'Pie',
      }),
    );
    await service.store.dispatch(
      componentsApi.endpoints.deleteComponent.initiate({ projectId: 'p1', componentKey: 'chart_a' }),
    );
    await settled();
    expect(layoutWrites()).toEqual([]);
    expect(applies()).toBe(0);
  });
});
