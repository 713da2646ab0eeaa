import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { existingProject, fakeComponent } from '../../../test/fakes/fakeProjects';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { SLOW_WAIT_MS } from '../../../test/waits';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import ComponentDetailPage from './ComponentDetailPage';
import { TAB_TITLES } from './tabs';

const service = useMemoryService();
const PROJECT = existingProject.project_id;
const REMIX_ANSWER_MS = 4000;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  service.api.studio.state.projects.push(existingProject);
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    {
      ...fakeComponent('sales_chart', 'chart', 'Sales', 'Sales by month'),
      implementation_content: 'print("sales")',
      spec_content: 'Bars per month',
    },
    fakeComponent('layout', 'layout', 'Layout'),
  ]);
  // A remix the service takes a while to accept.
  const remixed = { task_id: 'task-remix', status: 'running' };
  service.api.route(
    'PUT',
    '/ai-studio/projects/:id/components/:key/regenerate',
    () => new Promise((answer) => setTimeout(() => answer({ body: remixed }), REMIX_ANSWER_MS)),
  );
  service.store.dispatch(setSelectedProjectId(PROJECT));
  service.store.dispatch(setSelectedComponentKey('sales_chart'));
});

const tabSpinning = (title: string) =>
  screen.getByRole('tab', { name: new RegExp(`^${title}`) }).querySelector('.rt-Spinner') !== null;

describe('a remix under way on the component detail page', () => {
  it('holds the outputs busy from the click until the service has taken the remix', async () => {
    renderInStore(service.store, <ComponentDetailPage />);
    await settle();
    expect(tabSpinning('Preview')).toBe(false);

    await user.click(await screen.findByRole('button', { name: 'Remix the component using the current prompt' }));
    await settle();
    const outputs = (['preview', 'description', 'code'] as const).map((id) => TAB_TITLES[id]);
    expect(outputs.filter((title) => !tabSpinning(title))).toEqual([]);
    await user.click(screen.getByRole('tab', { name: /^Code/ }));
    expect(screen.getByRole('tabpanel').querySelector('.code-skeleton-line')).not.toBeNull();

    // Once accepted, the component's own status tells the rest.
    await act(() => vi.advanceTimersByTimeAsync(REMIX_ANSWER_MS));
    await settle();
    expect(tabSpinning('Code')).toBe(false);
    expect(screen.getByRole('tabpanel').querySelector('.code-skeleton-line')).toBeNull();
  });
});

describe('the elapsed time on the component detail page', () => {
  const setStatus = (status: string) => {
    service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales_chart')!.status = status;
  };

  it.each([
    ['generating', true],
    ['patching_code', true],
    ['patching_spec', false],
    ['complete', false],
  ])('with the status %s counts: %s', async (status, counts) => {
    setStatus(status);
    renderInStore(service.store, <ComponentDetailPage />);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(screen.queryByRole('timer')?.textContent ?? null).toBe(counts ? '3s' : null);
  });

  it('counts from the click of "Remix" until the service has taken it, then stops', async () => {
    renderInStore(service.store, <ComponentDetailPage />);
    await settle();
    expect(screen.queryByRole('timer')).toBeNull();
    await user.click(await screen.findByRole('button', { name: 'Remix the component using the current prompt' }));
    await settle();
    expect(screen.getByRole('timer')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(REMIX_ANSWER_MS));
    await settle();
    expect(screen.queryByRole('timer')).toBeNull();
  });
});

describe("the component's error banner", () => {
  it.each([
    ['a chart', 'sales_chart'],
    ['the theme (no Logs tab)', 'theme'],
  ])('"View Logs" on %s opens the preview logs and keeps the tab', async (_case, key) => {
    service.api.studio.addComponents(PROJECT, [fakeComponent('theme', 'theme', 'Theme')]);
    const workspace = service.api.studio.state.workspace;
    workspace.failures[PROJECT] = [{ component_key: key, error_message: 'NameError: pd' }];
    workspace.logs[PROJECT] = 'Traceback: NameError: pd';
    service.store.dispatch(setSelectedComponentKey(key));
    renderInStore(service.store, <ComponentDetailPage />);
    await settle();
    const tabBefore = screen.getByRole('tab', { selected: true }).textContent;

    // The component's banner (the theme's preview, which has no theme to read here, has an alert of its own).
    const banner = screen
      .getAllByRole('alert')
      .find((alert) => alert.textContent?.includes('Failed to start preview'))!;
    await user.click(within(banner).getByRole('button', { name: 'View Logs' }));
    const dialog = await vi.waitFor(() => screen.getByRole('dialog', { name: 'Preview Logs' }), {
      timeout: SLOW_WAIT_MS,
    });
    await settle();
    expect(within(dialog).getByText('Component Errors')).toBeTruthy();
    expect(dialog.textContent).toContain('NameError: pd');
    expect(screen.getByRole('tab', { selected: true, hidden: true }).textContent).toBe(tabBefore);
  });
});

describe('the tab shown as the user goes from component to component', () => {
  beforeEach(() => {
    service.api.studio.addComponents(PROJECT, [
      { ...fakeComponent('region_chart', 'chart', 'Regions', '', 'Bars per region'), implementation_content: 'x = 2' },
      fakeComponent('theme', 'theme', 'Theme'),
    ]);
  });
  // The selected tab's title, and whether the tab bar marks it as shown.
  const shownTab = () => {
    const tab = screen.getByRole('tab', { selected: true });
    return `${tab.querySelector('.rt-TabsTriggerInner')!.textContent}${tab.dataset.state === 'active' ? '' : ' (unmarked)'}`;
  };

  // The components are opened one after another, as the sidebar opens them;
  // the layout here has no description, the theme has no logs.
  it.each<[string, [string, string][]]>([
    ['Logs', [['region_chart', 'Logs']]],
    [
      'Code',
      [
        ['theme', 'Code'],
        ['layout', 'Code'],
        ['region_chart', 'Code'],
      ],
    ],
    [
      'Description',
      [
        ['region_chart', 'Description'],
        ['layout', 'Code'],
        ['sales_chart', 'Description'],
      ],
    ],
    [
      'Logs',
      [
        ['theme', 'Preview'],
        ['region_chart', 'Logs'],
      ],
    ],
    [
      'Preview',
      [
        ['layout', 'Code'],
        ['theme', 'Preview'],
      ],
    ],
  ])('stays on %s wherever the component has it', async (chosen, steps) => {
    renderInStore(service.store, <ComponentDetailPage />);
    await settle();
    expect(shownTab()).toBe('Preview');
    await user.click(await screen.findByRole('tab', { name: new RegExp(`^${chosen}`) }));
    await settle();
    expect(shownTab()).toBe(chosen);
    const shown: [string, string | null][] = [];
    for (const [key] of steps) {
      await act(async () => void service.store.dispatch(setSelectedComponentKey(key)));
      await settle();
      await screen.findByRole('tab', { selected: true });
      shown.push([key, shownTab()]);
    }
    expect(shown).toEqual(steps);
  });
});
