// @vitest-environment jsdom
// The pages of one project in the signed-in frame, with the project's
// actions in its navigation bar, as the user meets them:
// the preview started on entering and stopped on leaving, the add-chart
// modal, the ZIP export and the delete of a component from the sidebar.

import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Suspense } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { framedPages } from '../../test/framedPages';
import { fakeComponent, salesProject, type FakeComponent, type FakeProject } from '../../test/fakes/fakeProjects';
import { fakePreview } from '../../test/fakes/fakeWorkspace';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from '../../test/renderPage';
import { ShellWrapper } from '../shell/ShellWrapper';
import { setIsAddChartModalOpen } from '../features/editors';
import { setIsViewingPreviousVersion } from '../features/frame';
import { setSelectedComponentKey, setSelectedProjectId } from '../features/projects';
import { ProjectActions } from '../features/workspace';
import { navigateTo } from './navigation';

const service = useMemoryService();
const PROJECT = salesProject.project_id;
const OTHER: FakeProject = { ...salesProject, project_id: 'p-other', name: 'Other app' };
const PREVIEW_PORT = 4567;

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  service.api.studio.state.projects.push(structuredClone(salesProject), structuredClone(OTHER));
});

const schema: FakeComponent = { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'x = 1' };
const layout = fakeComponent('layout', 'layout', 'Layout');
const sales = fakeComponent('sales', 'chart', 'Sales by month');
const regions = fakeComponent('regions', 'chart', 'Sales by region');
const cards: FakeComponent = { ...fakeComponent('data_cards', 'data_cards', 'Key figures'), can_delete: true };

function seed(projectId: string, components: FakeComponent[]) {
  service.api.studio.addComponents(projectId, components);
}

// The frame, the pages and the modal are chunks of their own, loaded on
// first use: their imports take the machine's time, not the test clock's.
async function untilLoaded() {
  for (let round = 0; round < 100; round++) {
    await vi.dynamicImportSettled();
    await act(() => vi.advanceTimersByTimeAsync(0));
    if (screen.queryByTestId('app-frame') && !screen.queryByLabelText('Loading page')) break;
  }
  await vi.dynamicImportSettled();
  await act(() => vi.advanceTimersByTimeAsync(0));
}

const dispatch = async (...actions: Parameters<typeof service.store.dispatch>[0][]) => {
  await act(async () => {
    for (const action of actions) service.store.dispatch(action);
  });
  await untilLoaded();
  await settle();
};

// The frame with the page of `page` for the project, once the page shows.
async function openProject(
  page: string,
  projectId = PROJECT,
  componentKey: string | null = null,
  { settled = true } = {},
) {
  service.store.dispatch(setSelectedProjectId(projectId));
  if (componentKey) service.store.dispatch(setSelectedComponentKey(componentKey));
  service.store.dispatch(navigateTo(page));
  // The project's actions are a chunk of their own.
  const view = renderInStore(service.store, <Suspense fallback={null}>{framedPages(<ProjectActions />)}</Suspense>);
  await untilLoaded();
  if (settled) await settle();
  return view;
}

const requests = (method: string, suffix: string) =>
  service.api.requests.filter((r) => r.method === method && r.path.endsWith(suffix)).map((r) => r.path);
const previewStarts = (projectId = PROJECT) => requests('POST', `/projects/${projectId}/preview`);
const previewStops = () => requests('DELETE', '/preview');
const routing = () => service.store.getState().routing;

describe('the preview of the project the pages show', () => {
  it.each<[string, string | null]>([
    ['project-details', null],
    ['component-details', 'sales'],
    ['suggestions', null],
  ])('starts a second after %s opens, and again every second until a start gives it a port', async (page, key) => {
    seed(PROJECT, [schema, layout, sales]);
    service.api.studio.state.workspace.previews[PROJECT] = fakePreview(PREVIEW_PORT, {
      startAnswers: [{ status: 'error', message: 'The preview server is busy' }],
    });
    // The clock stands still from the page's mount to here.
    await openProject(page, PROJECT, key, { settled: false });
    expect(previewStarts()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(900));
    expect(previewStarts()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(150));
    await settle();
    expect(previewStarts()).toHaveLength(1);
    expect(service.store.getState().project.appPreview.port).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(previewStarts()).toHaveLength(2);
    expect(service.store.getState().project.appPreview).toMatchObject({ status: 'running', port: PREVIEW_PORT });
    // A preview with a port is not started again.
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(previewStarts()).toHaveLength(2);
  });

  it("stops the previous project's preview when another project is chosen, and when the projects page opens", async () => {
    seed(PROJECT, [schema, layout, sales]);
    seed(OTHER.project_id, [schema, layout, regions]);
    service.api.studio.state.workspace.previews[PROJECT] = fakePreview(PREVIEW_PORT);
    service.api.studio.state.workspace.previews[OTHER.project_id] = fakePreview(PREVIEW_PORT + 1);
    await openProject('project-details');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(previewStarts()).toHaveLength(1);
    expect(previewStops()).toEqual([]);

    await dispatch(setSelectedProjectId(OTHER.project_id), navigateTo('project-details'));
    expect(previewStops()).toEqual([`/ai-studio/projects/${PROJECT}/preview`]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(previewStarts(OTHER.project_id)).toHaveLength(1);
    expect(service.store.getState().project.appPreview.port).toBe(PREVIEW_PORT + 1);

    await user.click(screen.getByLabelText('Go to projects list'));
    await settle();
    expect(routing().app).toBe('projects');
    expect(previewStops()).toEqual([
      `/ai-studio/projects/${PROJECT}/preview`,
      `/ai-studio/projects/${OTHER.project_id}/preview`,
    ]);
    // Nothing is started for no project.
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(requests('POST', '/preview')).toHaveLength(2);
  });
});

describe('the add-chart modal', () => {
  const dialog = () => screen.queryByRole('dialog', { name: 'Add new chart' });
  const outline = () => within(dialog()!).getByPlaceholderText('Show sales trends over the past 6 months');

  it('opens from the sidebar, sends the outline and opens the new chart on component detail', async () => {
    seed(PROJECT, [schema, layout, sales]);
    await openProject('project-details');
    await user.click(
      within(screen.getByRole('navigation', { name: 'Components' })).getByRole('button', { name: 'Add' }),
    );
    expect(dialog()).toBeTruthy();
    await user.click(within(dialog()!).getByRole('button', { name: 'See examples' }));
    expect(within(dialog()!).getByText('Show distribution with a histogram')).toBeTruthy();
    // Nothing to send without an outline.
    expect(within(dialog()!).getByRole('button', { name: 'Add chart' })).toHaveProperty('disabled', true);

    await user.type(outline(), 'Defects per site\nas bars');
    await user.click(within(dialog()!).getByRole('button', { name: 'Add chart' }));
    await settle();
    const [created] = service.api.requestsTo('POST', `/ai-studio/projects/${PROJECT}/components`);
    expect(JSON.parse(created!.body)).toMatchObject({ type: 'chart', prompt: 'Defects per site\nas bars' });
    const key = service.api.studio.state.components[PROJECT]!.at(-1)!.key;
    expect(dialog()).toBeNull();
    expect(routing().app).toBe('component-details');
    expect(service.store.getState().project.selected_component_id).toBe(key);
  });

  it('opens cleared after it was left with text in it', async () => {
    seed(PROJECT, [schema, layout, sales]);
    await openProject('project-details');
    await dispatch(setIsAddChartModalOpen(true));
    await user.type(outline(), 'A first idea');
    await user.click(within(dialog()!).getByRole('button', { name: 'Cancel' }));
    expect(dialog()).toBeNull();
    await dispatch(setIsAddChartModalOpen(true));
    expect(outline()).toHaveProperty('value', '');
  });

  it.each<[string, FakeComponent[], string]>([
    ['the layout is generating', [schema, { ...layout, status: 'generating' }, sales], 'Layout is generating...'],
    ['the project has no layout yet', [schema, sales], 'Layout is generating...'],
    [
      'the data source is not connected',
      [{ ...schema, implementation_content: undefined }, layout, sales],
      'Data source not connected',
    ],
  ])('refuses a chart while %s', async (_case, components, message) => {
    seed(PROJECT, components);
    await openProject('suggestions');
    await dispatch(setIsAddChartModalOpen(true));
    await user.type(outline(), 'Defects per site');
    const button = within(dialog()!).getByRole('button', { name: message });
    expect(button).toHaveProperty('disabled', true);
    expect(service.api.requestsTo('POST', `/ai-studio/projects/${PROJECT}/components`)).toEqual([]);
  });

  it('stays open with the failure shown when the chart cannot be made', async () => {
    seed(PROJECT, [schema, layout, sales]);
    service.api.route('POST', '/ai-studio/projects/:id/components', () => ({ status: 500, body: {} }));
    await openProject('project-details');
    await dispatch(setIsAddChartModalOpen(true));
    await user.type(outline(), 'Defects per site');
    await user.click(within(dialog()!).getByRole('button', { name: 'Add chart' }));
    await settle();
    expect(within(dialog()!).getByRole('alert').textContent).not.toBe('');
    expect(routing().app).toBe('project-details');
    expect(within(dialog()!).getByRole('button', { name: 'Add chart' })).toHaveProperty('disabled', false);
  });
});

describe('the ZIP export of the project', () => {
  const LONG_PATH = `/home/ada/${'exports/'.repeat(13)}Q3_Sales_Report.zip`;

  function stubShell(chosen: string | null) {
    vi.spyOn(ShellWrapper, 'homeDir').mockResolvedValue('/home/ada');
    vi.spyOn(ShellWrapper, 'joinPath').mockImplementation((...parts) => Promise.resolve(parts.join('/')));
    return vi.spyOn(ShellWrapper, 'saveDialog').mockResolvedValue(chosen);
  }

  const exports = () => service.api.requestsTo('POST', `/ai-studio/projects/${PROJECT}/export`);
  const exportButton = () => screen.getByRole('button', { name: 'Export' });

  it.each<[string, Record<string, unknown>, string, string]>([
    ["the answer's message", { message: 'Exported 14 files' }, '/home/ada/q3.zip', 'Exported 14 files'],
    ['the end of a long path', {}, LONG_PATH, `Project exported successfully to …${LONG_PATH.slice(-80)}`],
  ])(
    'offers <name>.zip in the home folder, writes where chosen and tells %s',
    async (_case, answer, chosen, notice) => {
      expect(LONG_PATH.length).toBeGreaterThan(80);
      Object.assign(service.api.studio.state.projects[0]!, { name: 'Q3 Sales/Report' });
      seed(PROJECT, [schema, layout, sales]);
      service.api.route('POST', '/ai-studio/projects/:id/export', () => ({ body: answer }));
      const save = stubShell(chosen);
      await openProject('project-details');
      await user.click(exportButton());
      await settle();
      expect(save).toHaveBeenCalledWith({
        defaultPath: '/home/ada/Q3_Sales_Report.zip',
        filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
      });
      expect(exports().map((r) => JSON.parse(r.body))).toEqual([{ export_path: chosen }]);
      expect(screen.getByText(notice)).toBeTruthy();
      // The notice goes by itself.
      await act(() => vi.advanceTimersByTimeAsync(6000));
      expect(screen.queryByText(notice)).toBeNull();
    },
  );

  it('writes nothing when the save dialog is cancelled', async () => {
    seed(PROJECT, [schema, layout, sales]);
    const save = stubShell(null);
    await openProject('project-details');
    await user.click(exportButton());
    await settle();
    expect(save).toHaveBeenCalledTimes(1);
    expect(exports()).toEqual([]);
  });

  it.each<[string, FakeComponent[], boolean]>([
    [
      'a component is not generated yet',
      [schema, layout, sales, { ...regions, status: null as unknown as string }],
      false,
    ],
    ['an older version of a component is viewed', [schema, layout, sales], true],
  ])('is closed while %s', async (_case, components, viewingOld) => {
    seed(PROJECT, components);
    stubShell('/home/ada/q3.zip');
    await openProject('project-details');
    if (viewingOld) await dispatch(setIsViewingPreviousVersion(true));
    expect(exportButton()).toHaveProperty('disabled', true);
  });
});

describe('deleting a component from the sidebar', () => {
  // Also behind the open question, which hides the rest from assistive technology.
  const sidebar = () => within(screen.getByRole('navigation', { name: 'Components', hidden: true }));
  const deleteControl = (name: string) =>
    within(sidebar().getByText(name).closest('.sidebar-entry') as HTMLElement).getByLabelText('Delete component');

  it.each<[string, FakeComponent, string, string]>([
    [
      'a chart',
      sales,
      'Delete Chart',
      'Are you sure you want to delete the Sales by month chart? This action cannot be undone.',
    ],
    [
      'another component',
      cards,
      'Delete Component',
      'Are you sure you want to delete the Key figures component? This action cannot be undone.',
    ],
  ])(
    'asks before it deletes %s, and returns to the app summary when that one was open',
    async (_c, doomed, title, text) => {
      seed(PROJECT, [schema, layout, sales, regions, cards]);
      await openProject('component-details', PROJECT, doomed.key);
      await user.click(deleteControl(doomed.name));
      const confirm = screen.getByRole('alertdialog');
      expect(within(confirm).getByText(title)).toBeTruthy();
      expect(within(confirm).getByText(text)).toBeTruthy();
      await user.click(within(confirm).getByRole('button', { name: 'Cancel' }));
      expect(requests('DELETE', `/components/${doomed.key}`)).toEqual([]);

      await user.click(deleteControl(doomed.name));
      await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
      await settle();
      expect(requests('DELETE', `/components/${doomed.key}`)).toHaveLength(1);
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(routing().app).toBe('project-details');
      expect(service.store.getState().project.selected_component_id).toBeNull();
      expect(sidebar().queryByText(doomed.name)).toBeNull();
    },
  );

  it('stays on the open chart when another one is deleted', async () => {
    seed(PROJECT, [schema, layout, sales, regions]);
    await openProject('component-details', PROJECT, 'sales');
    await user.click(deleteControl('Sales by region'));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(routing().app).toBe('component-details');
    expect(service.store.getState().project.selected_component_id).toBe('sales');
    expect(sidebar().queryByText('Sales by region')).toBeNull();
  });

  // The user closes the question while the delete is on its way and opens a
  // chart of another project: the delete's end leaves them there.
  it('leaves the user where they went when the delete of the open chart ends after they left it', async () => {
    seed(PROJECT, [schema, layout, sales, regions]);
    seed(OTHER.project_id, [schema, layout, regions]);
    let answer: (value: { body: unknown }) => void = () => undefined;
    service.api.route(
      'DELETE',
      '/ai-studio/projects/:id/components/:key',
      () => new Promise((done) => (answer = done)),
    );
    await openProject('component-details', PROJECT, 'sales');
    await user.click(deleteControl('Sales by month'));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    await user.keyboard('{Escape}');
    await dispatch(
      setSelectedProjectId(OTHER.project_id),
      setSelectedComponentKey('regions'),
      navigateTo('component-details'),
    );
    answer({ body: {} });
    await settle();
    expect(routing().app).toBe('component-details');
    expect(service.store.getState().project).toMatchObject({
      selected_project_id: OTHER.project_id,
      selected_component_id: 'regions',
    });
  });

  // The user closes the question while one delete is on its way and asks
  // to delete another: that question is its own, ready to be answered.
  it('asks about another component with its own Delete while the first delete is on its way', async () => {
    seed(PROJECT, [schema, layout, sales, regions]);
    let answer: (value: { body: unknown }) => void = () => undefined;
    service.api.route(
      'DELETE',
      '/ai-studio/projects/:id/components/:key',
      () => new Promise((done) => (answer = done)),
    );
    await openProject('component-details', PROJECT, 'sales');
    await user.click(deleteControl('Sales by month'));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    await user.keyboard('{Escape}');
    await user.click(deleteControl(regions.name));
    const other = within(screen.getByRole('alertdialog')).getByRole('button', { name: /^Delet/ });
    expect([other.textContent, other.hasAttribute('disabled')]).toEqual(['Delete', false]);
    // Asked again about the one being deleted, it is still under way.
    await user.keyboard('{Escape}');
    await user.click(deleteControl('Sales by month'));
    const same = within(screen.getByRole('alertdialog')).getByRole('button', { name: /^Delet/ });
    expect([same.textContent, same.hasAttribute('disabled')]).toEqual(['Deleting...', true]);
    answer({ body: {} });
    await settle();
  });

  it('keeps the chart and the question when the delete fails', async () => {
    seed(PROJECT, [schema, layout, sales, regions]);
    service.api.route('DELETE', '/ai-studio/projects/:id/components/:key', () => ({
      status: 500,
      body: { detail: 'Locked' },
    }));
    await openProject('project-details');
    await user.click(deleteControl('Sales by region'));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(sidebar().getByText('Sales by region')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to delete component:', expect.anything());
  });
});
