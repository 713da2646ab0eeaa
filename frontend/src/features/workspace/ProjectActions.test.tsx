// @vitest-environment jsdom
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Provider } from 'react-redux';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from '../../../test/renderPage';
import { SLOW_WAIT_MS } from '../../../test/waits';
import { existingProject, fakeComponent } from '../../../test/fakes/fakeProjects';
import { AppRoot } from '../../app/AppRoot';
import { navigateTo } from '../../app/navigation';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import ProjectActions from './ProjectActions';

const service = useMemoryService();
const PROJECT = existingProject.project_id;

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  service.analytics.variants = { 'enable-pdf-export': { value: 'on' } };
  service.api.studio.state.projects.push(structuredClone(existingProject));
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    { ...fakeComponent('sales', 'chart', 'Sales by site'), spec_content: 'Spec 3', implementation_content: 'x = 3' },
    fakeComponent('layout', 'layout', 'Layout'),
  ]);
  service.api.studio.state.workspace.versions[`${PROJECT}/sales`] = [1, 2, 3].map((n) => ({
    id: `sales-v${n}`,
    order_number: n - 1,
    created_at: '2025-01-09T09:00:00Z',
    edit_type: 'prompt',
    prompt: `Take ${n}`,
    spec: `Spec ${n}`,
    code: `x = ${n}`,
  }));
});

async function openPage(page: string, componentKey: string | null = null) {
  service.store.dispatch(setSelectedProjectId(PROJECT));
  if (componentKey) service.store.dispatch(setSelectedComponentKey(componentKey));
  service.store.dispatch(navigateTo(page));
  render(
    <Provider store={service.store}>
      <AppRoot />
    </Provider>,
  );
  // The frame, the page and the actions are each loaded on first use.
  await vi.waitFor(() => screen.getByTestId('project-actions').querySelector('[data-testid="publish-button"]')!, {
    timeout: SLOW_WAIT_MS,
  });
  await settle(50, 10);
  return within(screen.getByTestId('nav-bar'));
}

const controls = (nav: ReturnType<typeof within>) => ({
  zip: nav.queryByTestId('zip-export-button'),
  pdf: nav.queryByTestId('pdf-export-button'),
  publish: nav.queryByTestId('publish-button'),
});

// The reason shows in the tooltip of the control's wrapper.
async function tooltipOf(button: HTMLElement): Promise<string | null> {
  await user.hover(button.closest('span')!);
  await act(() => vi.advanceTimersByTimeAsync(1000));
  const text = screen.queryByRole('tooltip')?.textContent ?? null;
  await user.keyboard('{Escape}');
  await act(() => vi.advanceTimersByTimeAsync(500));
  return text;
}

describe('the project actions in the navigation bar', () => {
  it.each<[string, string | null]>([
    ['project-details', null],
    ['component-details', 'sales'],
    ['suggestions', null],
  ])('stand on %s, before the reference toggle', async (page, componentKey) => {
    const nav = await openPage(page, componentKey);
    const { zip, pdf, publish } = controls(nav);
    expect([zip?.textContent, pdf?.textContent, publish?.textContent]).toEqual(['Export', 'PDF', 'Publish']);
    const buttons = nav.getAllByRole('button');
    expect(buttons.indexOf(publish!)).toBeLessThan(buttons.indexOf(nav.getByLabelText('Show reference')));
  });

  it('are all closed, each saying why, while a previous version is viewed on component detail', async () => {
    const nav = await openPage('component-details', 'sales');
    await vi.waitFor(() => screen.getByRole('button', { name: 'Version history' }), { timeout: SLOW_WAIT_MS });
    await user.click(screen.getByRole('button', { name: 'Version history' }));
    await user.click(await screen.findByRole('menuitem', { name: /^V2 ·/ }));
    await screen.findByText('Viewing a previous version');
    await settle();

    const viewing = controls(nav);
    expect([viewing.zip, viewing.pdf, viewing.publish].map((b) => (b as HTMLButtonElement).disabled)).toEqual([
      true,
      true,
      true,
    ]);
    expect(await tooltipOf(viewing.zip!)).toBe('Cannot export while viewing a previous component version');
    expect(await tooltipOf(viewing.pdf!)).toBe('Cannot create PDF while viewing a previous component version');
    expect(await tooltipOf(viewing.publish!)).toBe('Cannot publish while viewing a previous component version');

    await user.click(screen.getByRole('button', { name: 'Back to latest' }));
    await settle();
    const latest = controls(nav);
    expect(latest.zip).toHaveProperty('disabled', false);
    expect(latest.publish).toHaveProperty('disabled', false);
    // The component's own preview is no whole app to make a report of.
    expect(await tooltipOf(latest.pdf!)).toBe('Preview must be rendered first');
  });
});

describe("the ZIP export's notice", () => {
  it('shows the answer for 5 s, fades for 300 ms, then goes', async () => {
    vi.spyOn(ShellWrapper, 'homeDir').mockResolvedValue('/home/ada');
    vi.spyOn(ShellWrapper, 'joinPath').mockImplementation((...parts) => Promise.resolve(parts.join('/')));
    vi.spyOn(ShellWrapper, 'saveDialog').mockResolvedValue('/home/ada/Existing.zip');
    service.api.route('POST', '/ai-studio/projects/:id/export', () => ({ body: { message: 'Saved the archive' } }));
    service.store.dispatch(setSelectedProjectId(PROJECT));
    renderInStore(service.store, <ProjectActions />);
    await settle(50, 8);
    await user.click(screen.getByTestId('zip-export-button'));
    // The answer arrives without the clock moving; from then on it counts.
    for (let i = 0; i < 50 && !screen.queryByRole('status'); i++) await act(() => vi.advanceTimersByTimeAsync(0));

    const notice = screen.getByRole('status');
    expect(notice.textContent).toBe('Saved the archive');
    await act(() => vi.advanceTimersByTimeAsync(4900));
    expect(notice.hasAttribute('data-fading')).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(notice.hasAttribute('data-fading')).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(screen.queryByRole('status')).toBe(notice);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('a ZIP export that cannot ask where to save', () => {
  const DIALOG_OPEN = 'a dialog is already open in this window; answer it first';
  it.each<[string, () => void, string]>([
    [
      'the home folder cannot be found',
      () => vi.spyOn(ShellWrapper, 'homeDir').mockRejectedValue(new Error('No home folder for this user')),
      'No home folder for this user',
    ],
    // The window's refusal comes as the bridge's bare text.
    ['another dialog is open', () => vi.spyOn(ShellWrapper, 'saveDialog').mockRejectedValue(DIALOG_OPEN), DIALOG_OPEN],
    [
      'the dialog fails without a reason',
      () => vi.spyOn(ShellWrapper, 'saveDialog').mockRejectedValue({}),
      'Export failed',
    ],
  ])('says so when %s, and exports nothing', async (_case, fail, shown) => {
    vi.spyOn(ShellWrapper, 'homeDir').mockResolvedValue('/home/ada');
    vi.spyOn(ShellWrapper, 'saveDialog').mockResolvedValue('/home/ada/Existing.zip');
    fail();
    service.store.dispatch(setSelectedProjectId(PROJECT));
    renderInStore(service.store, <ProjectActions />);
    await settle(50, 8);
    await user.click(screen.getByTestId('zip-export-button'));
    await settle();
    expect(screen.getByRole('status').textContent).toBe(shown);
    expect(service.api.requestsTo('POST', `/ai-studio/projects/${PROJECT}/export`)).toEqual([]);
    // The control is there to try again.
    expect(screen.getByTestId('zip-export-button')).toHaveProperty('disabled', false);
  });
});
