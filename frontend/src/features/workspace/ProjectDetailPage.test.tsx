// @vitest-environment jsdom
import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { inWorkspace } from '../../../test/framedPages';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from '../../../test/renderPage';
import { existingProject, fakeComponent, type FakeComponent } from '../../../test/fakes/fakeProjects';
import { bastionDeployment } from '../../../test/fakes/fakeDeployments';
import { useRequestGate } from '../../../test/fakes/requestGate';
import type { AppStore } from '../../app/store';
import { setIsViewingPreviousVersion } from '../frame';
import { setSelectedProjectId } from '../projects';
import ProjectActions from './ProjectActions';
import ProjectDetailPage from './ProjectDetailPage';

const service = useMemoryService();
const gate = useRequestGate(service);
const PROJECT = existingProject.project_id;

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
});

const schema: FakeComponent = { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'x = 1' };
const chart = fakeComponent('sales', 'chart', 'Sales by site');

// Fields of the project record beyond the listed ones, as the service sends them.
const setRecord = (fields: Record<string, unknown>) => Object.assign(service.api.studio.state.projects[0]!, fields);

async function mount(components: FakeComponent[], before: (store: AppStore) => void = () => {}) {
  service.api.studio.state.projects.push(structuredClone(existingProject));
  service.api.studio.addComponents(PROJECT, components);
  service.store.dispatch(setSelectedProjectId(PROJECT));
  before(service.store);
  renderInStore(
    service.store,
    inWorkspace(
      <>
        {/* The project actions stand in the navigation bar above the page. */}
        <ProjectActions />
        <ProjectDetailPage />
      </>,
    ),
  );
  await settle(50, 8);
  return screen.findByTestId('publish-button');
}

// The reason shows in the tooltip of the control's wrapper.
async function tooltipOf(button: HTMLElement): Promise<string | null> {
  await user.hover(button.closest('span')!);
  await act(() => vi.advanceTimersByTimeAsync(1000));
  return screen.queryByRole('tooltip')?.textContent ?? null;
}

describe('the publish control on the project page', () => {
  it.each<[string, FakeComponent[], (store: AppStore) => void, string]>([
    [
      'viewing a previous version of a component',
      [schema, chart],
      (store) => store.dispatch(setIsViewingPreviousVersion(true)),
      'Cannot publish while viewing a previous component version',
    ],
    [
      'a generation task running',
      [schema, chart],
      () =>
        service.api.studio.state.tasks.push({
          task_id: 't1',
          project_id: PROJECT,
          type: 'app_generation',
          status: 'running',
          created_at: '2025-01-10T00:00:00Z',
        }),
      'Generating app components...',
    ],
    [
      'a component not generated yet',
      [schema, chart, { ...fakeComponent('region', 'chart', 'Regions'), status: null as unknown as string }],
      () => {},
      'Generating app components...',
    ],
    ['a project without charts', [schema], () => {}, 'Add charts to your app before publishing'],
    [
      'a build running on the platform',
      [schema, chart],
      () => {
        setRecord({ deployments: [bastionDeployment] });
        service.api.studio.state.apps['tessal_bastion/details'] = [
          { body: { app: { builds: [{ status: 'building', created_at: '2025-01-09T10:00:00Z' }], deployments: [] } } },
        ];
      },
      'Publishing in progress...',
    ],
  ])('is closed by %s', async (_case, components, before, reason) => {
    const button = await mount(components, before);
    expect(button).toHaveProperty('disabled', true);
    expect(await tooltipOf(button)).toContain(reason);
    await user.click(button);
    expect(screen.queryByTestId('publish-panel')).toBeNull();
  });

  it('opens the panel for a generated project with charts, with no reason shown', async () => {
    const button = await mount([schema, chart]);
    expect(button).toHaveProperty('disabled', false);
    expect(await tooltipOf(button)).toBeNull();
    await user.click(button);
    expect(await screen.findByTestId('publish-panel')).toBeTruthy();
  });

  it("follows the record's own list of components when it carries one", async () => {
    const button = await mount([schema, chart], () => setRecord({ components: [] }));
    expect(button).toHaveProperty('disabled', true);
    expect(await tooltipOf(button)).toContain('Add charts to your app before publishing');
  });
});

describe('the generation control', () => {
  const running = (type: string) => () =>
    service.api.studio.state.tasks.push({
      task_id: 't1',
      project_id: PROJECT,
      type,
      status: 'running',
      created_at: '2025-01-10T00:00:00Z',
    });

  it('"Cancel" is off while its request is on its way, so a double click cancels once', async () => {
    await mount([schema, chart], running('app_generation'));
    const cancels = gate.hold('DELETE', '/ai-studio/projects/:id/tasks/:task');
    await user.dblClick(screen.getByRole('button', { name: 'Cancel' }));
    const sent = await cancels.next();
    await settle();
    expect(screen.getByRole('button', { name: 'Cancel' }).hasAttribute('disabled')).toBe(true);
    expect(cancels.held).toHaveLength(1);
    await sent.release();
    await settle();
  });

  it('counts the seconds of a running app generation beside "Generating"', async () => {
    await mount([schema, chart], running('app_generation'));
    expect(screen.getByRole('button', { name: 'Generating' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('timer').textContent).toBe('0s');
    await act(() => vi.advanceTimersByTimeAsync(65_000));
    expect(screen.getByRole('timer').textContent).toBe('1m 05s');
  });

  // The socket closes while the app is generated (the service restarted,
  // the line dropped) and its end is said while nobody listens: once the
  // socket opens again, the page reads the tasks and components again.
  it('ends "Generating" when the live events come back after the generation ended', async () => {
    const notGenerated = { ...chart, status: null as unknown as string };
    await mount([schema, notGenerated], running('app_generation'));
    expect(screen.getByRole('button', { name: 'Generating' })).toBeTruthy();
    service.api.studio.finishTask('t1', 'completed');
    Object.assign(
      service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales')!,
      { status: 'complete' },
    );
    act(() => void service.store.dispatch({ type: 'websocket/connected' }));
    await settle(50, 8);
    expect(screen.queryByRole('button', { name: 'Generating' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Continue Generating' })).toBeNull();
  });

  it.each<[string, FakeComponent[], (store: AppStore) => void]>([
    ['a component waits to be generated', [schema, chart, { ...chart, key: 'region', status: null }], () => {}],
    ['only a chart is being generated', [schema, chart], running('component_generation')],
  ])('shows no timer while %s', async (_case, components, before) => {
    await mount(components, before);
    expect(screen.queryByRole('button', { name: 'Generating' })).toBeNull();
    expect(screen.queryByRole('timer')).toBeNull();
  });
});

describe('the project page right after a generation was started', () => {
  const RECORD_ANSWER_MS = 2000;
  const notGenerated = (key: string, type: string): FakeComponent => ({
    ...fakeComponent(key, type, key),
    status: null as unknown as string,
  });
  const appGeneration = () =>
    service.api.studio.state.tasks.push({
      task_id: 't1',
      project_id: PROJECT,
      type: 'app_generation',
      status: 'running',
      created_at: '2025-01-10T00:00:00Z',
    });

  // The project's own record answers late, as a busy service does, and the
  // project list holds what it held before the project was made.
  const slowRecord = (fields: Record<string, unknown>) => () => {
    setRecord(fields);
    const record = service.api.studio.state.projects[0]!;
    service.api.route('GET', '/api/projects', () => ({ body: [] }));
    service.api.route(
      'GET',
      `/ai-studio/projects/${PROJECT}`,
      () =>
        new Promise((answer) =>
          setTimeout(() => answer({ body: { id: record.project_id, ...record } }), RECORD_ANSWER_MS),
        ),
    );
  };
  const title = () => screen.getByRole('heading', { level: 1 });

  it.each<[string, Record<string, unknown>, string]>([
    ['its name', { name: 'Defect dashboard' }, 'Defect dashboard'],
    ['no name yet', { name: '' }, 'Draft Project'],
  ])(
    'is titled as the record says once it is read (%s), never a bare "Project" before',
    async (_case, fields, shown) => {
      await mount([schema, notGenerated('sales', 'chart'), notGenerated('layout', 'layout')], slowRecord(fields));
      expect(title().getAttribute('aria-busy')).toBe('true');
      expect(title().textContent).not.toBe('Project');
      await act(() => vi.advanceTimersByTimeAsync(RECORD_ANSWER_MS));
      await settle();
      expect(title().getAttribute('aria-busy')).toBeNull();
      expect(title().textContent).toBe(shown);
    },
  );

  it('says that the app is being generated where its preview will show, from the first moment', async () => {
    await mount([schema, notGenerated('sales', 'chart'), notGenerated('layout', 'layout')], appGeneration);
    const placeholder = screen.getByTestId('preview-placeholder');
    expect(within(placeholder).getByRole('status').textContent).toBe(
      'Generating your appThe preview shows here once its components are ready.',
    );
  });

  it('shows an empty frame for a short wait on the preview of a generated app', async () => {
    await mount([schema, chart, fakeComponent('layout', 'layout', 'Layout')]);
    expect(within(screen.getByTestId('preview-placeholder')).queryByRole('status')).toBeNull();
  });
});
