import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeComponent, type FakeComponent, type FakeTask } from '../../../../test/fakes/fakeProjects';
import { renderInStore, settle as settleFor, useMemoryService } from '../../../../test/renderPage';
import { componentsApi } from '../componentsEndpoints';
import { plaintextOf, plaintextPrompt } from '../layoutEditor/layoutModel';
import { PromptEditor } from './PromptEditor';
import { promptHint, typeLabel } from './promptRules';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const settle = (ms = 20) => settleFor(ms);
const chart: FakeComponent = {
  ...fakeComponent('chart_sales', 'chart', 'Sales', 'Bar chart of sales\nby region'),
  id: 'comp-1',
};
const task = (fields: Partial<FakeTask>): FakeTask => ({
  task_id: 't',
  project_id: 'p1',
  type: 'component_prompt_sync',
  status: 'running',
  component_id: 'comp-1',
  created_at: '2025-01-01T10:00:00Z',
  ...fields,
});

beforeEach(() => {
  service.api.studio.state.projects.push({ project_id: 'p1' } as never);
});

async function mount(component: FakeComponent, props: Partial<Parameters<typeof PromptEditor>[0]> = {}) {
  service.api.studio.addComponents('p1', [component]);
  const subscription = service.store.dispatch(
    componentsApi.endpoints.getComponent.initiate({ projectId: 'p1', componentKey: component.key }),
  );
  await settle();
  const Editor = () => {
    const answer = componentsApi.useGetComponentQuery({ projectId: 'p1', componentKey: component.key });
    return answer.data?.component ? (
      <PromptEditor component={answer.data.component} projectId="p1" componentKey={component.key} {...props} />
    ) : null;
  };
  const view = renderInStore(service.store, <Editor />);
  await settle();
  return { ...view, subscription };
}

const area = () => screen.getByRole('textbox') as HTMLTextAreaElement;
const prompts = () =>
  service.api.requests
    .filter((r) => r.method === 'PUT' && r.path.endsWith('/prompt'))
    .map((r) => JSON.parse(r.body).prompt);

describe('the prompt editor', () => {
  it('names and explains the component', () => {
    expect([typeLabel('data_card'), typeLabel('filter_component'), typeLabel('chart')]).toEqual([
      'Data Cards',
      'Filter Component',
      'Chart',
    ]);
    expect(promptHint('chart', 'chart_x')).toMatch(/^Describe the chart, data analytics/);
    expect(promptHint('layout', 'layout')).toBe('Describe the visual arrangement and organization of components');
    expect(promptHint('custom', 'other')).toBe('Describe what you want this component to do and how it should behave');
  });

  it('saves 2 s after the last keystroke, once, and puts the caret after the first line', async () => {
    await mount(chart);
    expect(screen.getByLabelText('Chart outline editor')).toBe(area());
    expect(document.activeElement).toBe(area());
    expect(area().selectionStart).toBe('Bar chart of sales'.length);
    await user.clear(area());
    await user.type(area(), 'Bar chart');
    await settle(300);
    await user.type(area(), ' of profit');
    await settle(300);
    expect(prompts()).toEqual([]);
    await settle(400);
    expect(prompts()).toEqual(['Bar chart of profit']);
    expect(screen.getByRole('button', { name: 'Submit edited prompt for generation' })).toBeTruthy();
  });

  it('still saves text typed just before the editor closes', async () => {
    const { unmount } = await mount(chart);
    await user.clear(area());
    await user.type(area(), 'Line chart');
    unmount();
    await settle();
    expect(prompts()).toEqual(['Line chart']);
  });

  it.each<[string, Partial<FakeComponent>, string]>([
    ['unchanged', {}, 'Remix the component using the current prompt'],
    ['with edits not yet applied', { prompt_edits: true }, 'Submit edited prompt for generation'],
  ])('offers the right action when %s', async (_name, fields, action) => {
    await mount({ ...chart, ...fields });
    await user.click(screen.getByRole('button', { name: action }));
    await settle();
    const suffix = action.startsWith('Remix') ? '/regenerate' : '/prompt/sync';
    expect(service.api.requestsTo('PUT', `/ai-studio/projects/p1/components/chart_sales${suffix}`)).toHaveLength(1);
  });

  it('locks the text while an update runs and cancels every running update', async () => {
    service.api.studio.state.tasks.push(
      task({ task_id: 'a', type: 'component_regenerate', created_at: '2025-01-01T10:00:00Z' }),
      task({ task_id: 'b', type: 'component_prompt_sync', created_at: '2025-01-01T10:05:00Z' }),
      task({ task_id: 'c', type: 'component_prompt_sync', component_id: 'other' }),
    );
    await mount(chart);
    expect(area().disabled).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Cancel the component update' }));
    await settle();
    expect(service.api.requests.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual([
      '/ai-studio/projects/p1/tasks/a',
      '/ai-studio/projects/p1/tasks/b',
    ]);
  });

  it('shows the latest failed update and a previous version read-only', async () => {
    service.api.studio.state.tasks.push(
      task({ status: 'error', message: 'Spec invalid', created_at: '2025-01-02T00:00:00Z' }),
    );
    await mount(chart, { viewingPreviousVersion: true, previousPrompt: 'Old prompt' });
    expect(screen.getByRole('alert').textContent).toBe('Spec invalid');
    expect(screen.getByText('Prompt (Read-only)')).toBeTruthy();
    expect(area().value).toBe('Old prompt');
    expect(area().disabled).toBe(true);
    expect(screen.queryByRole('button', { name: /Remix|Submit/ })).toBeNull();
  });

  it('keeps the layout words inside the stored layout form', async () => {
    await mount(
      { ...chart, id: 'comp-l', key: 'layout', type: 'layout', prompt: 'not json' },
      { toPrompt: plaintextPrompt, fromPrompt: plaintextOf },
    );
    expect(area().value).toBe('not json');
    await user.type(area(), ', table below the charts', { initialSelectionStart: 'not json'.length });
    await settle(500);
    expect(prompts()).toEqual(['{"editMode":"plaintext","plaintext":"not json, table below the charts"}']);
  });
});
