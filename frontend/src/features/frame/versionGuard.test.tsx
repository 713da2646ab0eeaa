// @vitest-environment jsdom
// Leaving a component while one of its older versions is viewed: every way
// out of the page asks first, and "Discard & Continue" ends the version's
// preview before it goes.

import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { framedPages } from '../../../test/framedPages';
import { existingProject, fakeComponent } from '../../../test/fakes/fakeProjects';
import type { FakeVersion } from '../../../test/fakes/fakeWorkspace';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from '../../../test/renderPage';
import { SLOW_WAIT_MS } from '../../../test/waits';
import { navigateTo } from '../../app/navigation';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';

const service = useMemoryService();
const PROJECT = existingProject.project_id;
const SALES = `${PROJECT}/sales_chart`;
let user: ReturnType<typeof userEvent.setup>;

const version = (n: number): FakeVersion => ({
  id: `sales_chart-v${n}`,
  order_number: n - 1,
  created_at: '2025-01-09T09:00:00Z',
  edit_type: 'prompt',
  prompt: `Sales by month, take ${n}`,
  spec: `Spec ${n}`,
  code: `print(${n})`,
});

beforeEach(() => {
  service.analytics.variants = { 'enable-user-settings': { value: 'on' } };
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  stubResizeObserver();
  service.api.studio.state.projects.push(structuredClone(existingProject));
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    fakeComponent('theme', 'theme', 'Theme'),
    { ...fakeComponent('sales_chart', 'chart', 'Sales by month'), implementation_content: 'print(3)' },
    fakeComponent('region_chart', 'chart', 'Sales by region'),
    fakeComponent('layout', 'layout', 'Layout'),
  ]);
  service.api.studio.state.workspace.versions[SALES] = [1, 2, 3].map(version);
});

const routing = () => service.store.getState().routing;
const selected = () => service.store.getState().project;
const previewed = () => service.api.studio.state.workspace.previewedVersions[SALES] ?? null;

async function viewFirstVersion() {
  const view = renderInStore(service.store, framedPages());
  await act(async () => {
    service.store.dispatch(setSelectedProjectId(PROJECT));
    service.store.dispatch(setSelectedComponentKey('sales_chart'));
    service.store.dispatch(navigateTo('component-details/sales_chart'));
  });
  await settle(50, 10);
  // The page's chunk loads on first use, however long the machine takes.
  await user.click(await screen.findByRole('button', { name: 'Version history' }, { timeout: SLOW_WAIT_MS }));
  await user.click(await screen.findByRole('menuitem', { name: /^V1/ }));
  await settle();
  expect(screen.getByText('Viewing a previous version')).toBeTruthy();
  expect(previewed()).toBe('sales_chart-v1');
  return view;
}

const sidebar = () => within(screen.getByRole('navigation', { name: 'Components' }));
const menuItem = async (name: string) => {
  await user.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
  await user.click(await screen.findByRole('menuitem', { name }));
};

describe('leaving an older version of a component', () => {
  it.each<[string, () => Promise<void>, { app: string; project?: null; component?: string | null }]>([
    [
      'a chart of the sidebar',
      () => user.click(sidebar().getByRole('button', { name: /Sales by region/ })),
      { app: 'component-details', component: 'region_chart' },
    ],
    [
      'the app summary',
      () => user.click(sidebar().getByRole('button', { name: /App Summary/ })),
      { app: 'project-details', component: null },
    ],
    [
      'a new chart added from the sidebar',
      async () => {
        await user.click(sidebar().getByRole('button', { name: 'Add' }));
        const dialog = await screen.findByRole('dialog');
        await user.type(within(dialog).getByRole('textbox'), 'Sales per site');
        await user.click(within(dialog).getByRole('button', { name: 'Add chart' }));
      },
      { app: 'component-details', component: 'chart-1' },
    ],
    [
      'the Explore tab',
      () => user.click(screen.getByRole('tab', { name: 'Navigate to Explore' })),
      { app: 'suggestions', component: null },
    ],
    [
      'the projects button',
      () => user.click(screen.getByRole('button', { name: 'Go to projects list' })),
      { app: 'projects', project: null, component: null },
    ],
    ["the menu's projects", () => menuItem('Projects'), { app: 'projects', project: null, component: null }],
    [
      "the menu's user settings",
      () => menuItem('User Settings'),
      { app: 'user-settings', project: null, component: null },
    ],
  ])('through %s asks first, and discarding ends the preview and goes', async (_way, leave, target) => {
    await viewFirstVersion();
    await leave();
    await settle();
    const guard = await screen.findByRole('dialog', { name: 'Unsaved Version Preview' });
    expect(routing()).toMatchObject({ app: 'component-details', path: ['sales_chart'] });
    expect(selected().selected_component_id).toBe('sales_chart');
    expect(previewed()).toBe('sales_chart-v1');

    await user.click(within(guard).getByRole('button', { name: 'Discard & Continue' }));
    await settle();
    expect(previewed()).toBeNull();
    expect(routing().app).toBe(target.app);
    if (target.component !== undefined) expect(selected().selected_component_id).toBe(target.component);
    if (target.project !== undefined) expect(selected().selected_project_id).toBe(target.project);
    expect(service.store.getState().frame.isViewingPreviousVersion).toBe(false);
    expect(screen.queryByRole('dialog', { name: 'Unsaved Version Preview' })).toBeNull();
  });

  it('ends the version view when the component itself is deleted, and lets every page open afterwards', async () => {
    await viewFirstVersion();
    const entry = sidebar().getByRole('button', { name: /Sales by month/ }).parentElement!;
    await user.click(within(entry).getByRole('button', { name: 'Delete component' }));
    await user.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(routing().app).toBe('project-details');
    expect(service.store.getState().frame.isViewingPreviousVersion).toBe(false);
    expect(screen.queryByRole('dialog', { name: 'Unsaved Version Preview' })).toBeNull();

    await user.click(screen.getByRole('tab', { name: 'Navigate to Explore' }));
    expect(routing().app).toBe('suggestions');
  });

  it('ends the version view and its preview when the page goes some other way (a sign-out)', async () => {
    const view = await viewFirstVersion();
    view.unmount();
    await settle();
    expect(service.store.getState().frame.isViewingPreviousVersion).toBe(false);
    expect(previewed()).toBeNull();
  });
});

describe("returning to the newest version while the older one's preview is still being set up", () => {
  const PREVIEW_TAKES_MS = 2000;
  const CLEAR = `/ai-studio/projects/${PROJECT}/components/sales_chart/versions/preview`;
  beforeEach(() => {
    // The service switches the preview once it has the version running.
    service.api.route('PUT', '/ai-studio/projects/:id/components/:key/versions/:version/preview', async (_r, p) => {
      await new Promise((done) => setTimeout(done, PREVIEW_TAKES_MS));
      service.api.studio.state.workspace.previewedVersions[SALES] = p.version!;
      return { body: { status: 'previewing' } };
    });
  });

  // The way back, the page it ends on, and the clears it takes: a restore
  // ends the preview on the service by itself.
  it.each<[string, () => Promise<void>, string, number?]>([
    ['"Back to latest"', () => user.click(screen.getByRole('button', { name: 'Back to latest' })), 'component-details'],
    [
      '"Instantly restore"',
      () => user.click(screen.getByRole('button', { name: 'Instantly restore' })),
      'component-details',
      0,
    ],
    [
      'the newest version in the menu',
      async () => {
        await user.click(screen.getByRole('button', { name: 'Version history' }));
        await user.click(await screen.findByRole('menuitem', { name: /^V3/ }));
      },
      'component-details',
    ],
    [
      '"Discard & Continue" on leaving',
      async () => {
        await user.click(sidebar().getByRole('button', { name: /App Summary/ }));
        const guard = await screen.findByRole('dialog', { name: 'Unsaved Version Preview' });
        await user.click(within(guard).getByRole('button', { name: 'Discard & Continue' }));
      },
      'project-details',
    ],
  ])('through %s ends that preview, once', async (_way, goBack, page, clears = 1) => {
    const view = renderInStore(service.store, framedPages());
    await act(async () => {
      service.store.dispatch(setSelectedProjectId(PROJECT));
      service.store.dispatch(setSelectedComponentKey('sales_chart'));
      service.store.dispatch(navigateTo('component-details/sales_chart'));
    });
    await settle(50, 10);
    await user.click(await screen.findByRole('button', { name: 'Version history' }, { timeout: SLOW_WAIT_MS }));
    await user.click(await screen.findByRole('menuitem', { name: /^V1/ }));
    await settle();
    expect(screen.getByText('Viewing a previous version')).toBeTruthy();

    await goBack();
    await act(() => vi.advanceTimersByTimeAsync(PREVIEW_TAKES_MS));
    await settle();
    expect(screen.queryByText('Viewing a previous version')).toBeNull();
    expect(routing().app).toBe(page);
    expect(previewed()).toBeNull();
    expect(service.api.requestsTo('DELETE', CLEAR)).toHaveLength(clears);
    // Leaving afterwards asks the service for nothing more.
    view.unmount();
    await settle();
    expect(service.api.requestsTo('DELETE', CLEAR)).toHaveLength(clears);
  });
});
