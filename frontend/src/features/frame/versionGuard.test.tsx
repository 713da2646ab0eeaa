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

const banner = () => screen.queryByText('Viewing a previous version');

async function openSales() {
  const view = renderInStore(service.store, framedPages());
  await act(async () => {
    service.store.dispatch(setSelectedProjectId(PROJECT));
    service.store.dispatch(setSelectedComponentKey('sales_chart'));
    service.store.dispatch(navigateTo('component-details/sales_chart'));
  });
  await settle(50, 10);
  // The page's chunk loads on first use, however long the machine takes.
  await screen.findByRole('button', { name: 'Version history' }, { timeout: SLOW_WAIT_MS });
  return view;
}

const chooseVersion = async (n: number) => {
  await user.click(screen.getByRole('button', { name: 'Version history' }));
  await user.click(await screen.findByRole('menuitem', { name: new RegExp(`^V${n}`) }));
};

// The first version on view, its preview answered at once.
async function viewFirstVersion() {
  const view = await openSales();
  await chooseVersion(1);
  await settle();
  expect(banner()).toBeTruthy();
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

  it('restoring on the way out makes the version the newest, and goes', async () => {
    await viewFirstVersion();
    await user.click(sidebar().getByRole('button', { name: /Sales by region/ }));
    const guard = await screen.findByRole('dialog', { name: 'Unsaved Version Preview' });
    await user.click(within(guard).getByRole('button', { name: 'Restore & Continue' }));
    await settle();
    expect(routing()).toMatchObject({ app: 'component-details', path: ['region_chart'] });
    expect(selected().selected_component_id).toBe('region_chart');
    const versions = service.api.studio.state.workspace.versions[SALES]!;
    expect(versions.at(-1)).toMatchObject({ order_number: 3, code: 'print(1)', edit_type: 'restored' });
    expect(previewed()).toBeNull();
    expect(service.store.getState().frame.isViewingPreviousVersion).toBe(false);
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
    const view = await openSales();
    await chooseVersion(1);
    await settle();
    expect(banner()).toBeTruthy();

    await goBack();
    await act(() => vi.advanceTimersByTimeAsync(PREVIEW_TAKES_MS));
    await settle();
    expect(banner()).toBeNull();
    expect(routing().app).toBe(page);
    expect(previewed()).toBeNull();
    expect(service.api.requestsTo('DELETE', CLEAR)).toHaveLength(clears);
    // Leaving afterwards asks the service for nothing more.
    view.unmount();
    await settle();
    expect(service.api.requestsTo('DELETE', CLEAR)).toHaveLength(clears);
  });
});

describe('a service slow to answer the version requests', () => {
  const VERSION = '/ai-studio/projects/:id/components/:key/versions/:version';
  const RESTORE = (v: number) =>
    `/ai-studio/projects/${PROJECT}/components/sales_chart/versions/sales_chart-v${v}/restore`;

  // The last choice is what the page shows and the service previews, however
  // the answers to the choices before it come in.
  it.each<[string, [number, number][], string | null]>([
    [
      'the newest chosen while an older one loads',
      [
        [1, 1500],
        [3, 0],
      ],
      null,
    ],
    [
      'a second older one that loads first',
      [
        [1, 1500],
        [2, 100],
      ],
      'sales_chart-v2',
    ],
  ])('%s: the last choice wins', async (_case, choices, shown) => {
    const loadTakes = new Map(choices.map(([n, ms]) => [`sales_chart-v${n}`, ms]));
    service.api.route('GET', VERSION, async (_r, { version: id }) => {
      await new Promise((done) => setTimeout(done, loadTakes.get(id!) ?? 0));
      return { body: { version: service.api.studio.state.workspace.versions[SALES]!.find((v) => v.id === id) } };
    });
    await openSales();
    for (const [n] of choices) await chooseVersion(n);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await settle();

    expect(previewed()).toBe(shown);
    expect(service.store.getState().frame.isViewingPreviousVersion).toBe(shown !== null);
    if (shown === null) expect(banner()).toBeNull();
    else expect(screen.getByRole('button', { name: 'Version history' }).textContent).toBe('V2');
  });

  describe('while the preview of the older version never answers', () => {
    beforeEach(() => {
      service.api.route(
        'PUT',
        '/ai-studio/projects/:id/components/:key/versions/:version/preview',
        () => new Promise(() => {}),
      );
    });
    async function viewV1AndLeave() {
      await openSales();
      await chooseVersion(1);
      await settle();
      expect(banner()).toBeTruthy();
      await user.click(sidebar().getByRole('button', { name: /App Summary/ }));
      return screen.findByRole('dialog', { name: 'Unsaved Version Preview' });
    }

    it('"Discard & Continue" still goes, and leaves no navigation waiting', async () => {
      const guard = await viewV1AndLeave();
      await user.click(within(guard).getByRole('button', { name: 'Discard & Continue' }));
      await settle();
      expect(routing().app).toBe('project-details');
      expect(service.store.getState().frame.pendingNavigation).toBeNull();
      expect(service.store.getState().frame.isViewingPreviousVersion).toBe(false);
      expect(screen.queryByRole('dialog', { name: 'Unsaved Version Preview' })).toBeNull();
    });

    it('"Restore & Continue" shows it is restoring from the press, and "Stay Here" still stays', async () => {
      const guard = await viewV1AndLeave();
      await user.click(within(guard).getByRole('button', { name: 'Restore & Continue' }));
      await settle();
      expect(within(guard).getByRole('button', { name: 'Restoring...' })).toHaveProperty('disabled', true);
      await user.click(within(guard).getByRole('button', { name: 'Stay Here' }));
      await settle();
      expect(routing().app).toBe('component-details');
      expect(service.store.getState().frame.pendingNavigation).toBeNull();
    });
  });

  describe('while the preview of the older version takes its time', () => {
    const PREVIEW_TAKES_MS = 2000;
    beforeEach(() => {
      service.api.route('PUT', '/ai-studio/projects/:id/components/:key/versions/:version/preview', async (_r, p) => {
        await new Promise((done) => setTimeout(done, PREVIEW_TAKES_MS));
        service.api.studio.state.workspace.previewedVersions[SALES] = p.version!;
        return { body: { status: 'previewing' } };
      });
    });

    it('"Instantly restore" is closed from the press, so that a second press restores nothing twice', async () => {
      await openSales();
      await chooseVersion(1);
      await settle();
      const restore = screen.getByRole('button', { name: 'Instantly restore' });
      await user.click(restore);
      await settle();
      expect(restore).toHaveProperty('disabled', true);
      await user.click(restore);
      await act(() => vi.advanceTimersByTimeAsync(PREVIEW_TAKES_MS));
      await settle();
      expect(service.api.requestsTo('PUT', RESTORE(1))).toHaveLength(1);
      expect(banner()).toBeNull();
      expect(previewed()).toBeNull();
    });

    it('a restore waiting its turn that the user then stays from goes nowhere once it is done', async () => {
      await openSales();
      await chooseVersion(1);
      await settle();
      await user.click(sidebar().getByRole('button', { name: /App Summary/ }));
      const guard = await screen.findByRole('dialog', { name: 'Unsaved Version Preview' });
      await user.click(within(guard).getByRole('button', { name: 'Restore & Continue' }));
      await user.click(within(guard).getByRole('button', { name: 'Stay Here' }));
      await act(() => vi.advanceTimersByTimeAsync(PREVIEW_TAKES_MS));
      await settle();
      // The restore asked for is done; the navigation given up is not.
      expect(service.api.requestsTo('PUT', RESTORE(1))).toHaveLength(1);
      expect(routing().app).toBe('component-details');
    });
  });
});
