// @vitest-environment jsdom
import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from '../../../test/renderPage';
import { existingProject, fakeComponent, type FakeComponent } from '../../../test/fakes/fakeProjects';
import { setSelectedProjectId } from '../projects';
import { PreviewReloadProvider } from './preview/PreviewReload';
import { WorkspaceSidebar } from './Sidebar';

const service = useMemoryService();
const PROJECT = existingProject.project_id;
const LONG_NAME = 'Monthly revenue by region and product line, compared with last year';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  // jsdom lays nothing out: an entry's name is as wide as 8 px a character,
  // in a room of 200 px.
  vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return (this.textContent ?? '').length * 8;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(200);
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
});

const schema: FakeComponent = { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'x = 1' };
const layout = fakeComponent('layout', 'layout', 'Layout');

async function mount(components: FakeComponent[]) {
  service.api.studio.state.projects.push(structuredClone(existingProject));
  service.api.studio.addComponents(PROJECT, components);
  service.store.dispatch(setSelectedProjectId(PROJECT));
  renderInStore(
    service.store,
    <PreviewReloadProvider>
      <WorkspaceSidebar />
    </PreviewReloadProvider>,
  );
  await settle(50, 8);
  return within(screen.getByRole('navigation', { name: 'Components' }));
}

// The lines of the tooltip that hovering shows, or null when none opens.
async function tooltipLines(target: HTMLElement): Promise<string[] | null> {
  await user.hover(target);
  await act(() => vi.advanceTimersByTimeAsync(1000));
  const tooltip = screen.queryByRole('tooltip');
  if (!tooltip) return null;
  const text = tooltip.querySelector('.rt-TooltipText')!;
  const lines = [...text.querySelectorAll(':scope > span')].map((line) => line.textContent ?? '');
  return lines.length > 0 ? lines : [text.textContent ?? ''];
}

describe('the sidebar tooltips', () => {
  it.each<[string, FakeComponent[], string[]]>([
    [
      'while the layout is generating',
      [schema, { ...layout, status: 'generating' }],
      ['Cannot generate charts while the layout is generating.', 'Please wait 5-10s and try again.'],
    ],
    [
      'before the data source is connected',
      [{ ...schema, implementation_content: '' }, layout],
      ['Connect your data source first to add charts'],
    ],
  ])('"Add" tells why it is closed %s', async (_case, components, lines) => {
    const sidebar = await mount(components);
    const add = sidebar.getByRole('button', { name: 'Add' });
    expect(add).toHaveProperty('disabled', true);
    expect(await tooltipLines(add.parentElement!)).toEqual(lines);
  });

  it.each<[string, FakeComponent, string | null]>([
    [
      'a fixed description for the theme',
      fakeComponent('theme', 'theme', 'Theme'),
      'Customize colors, fonts, and visual styling',
    ],
    ['nothing for a chart whose name fits', fakeComponent('sales', 'chart', 'Sales by site'), null],
    ['the name of a chart that is cut off', fakeComponent('revenue', 'chart', LONG_NAME), LONG_NAME],
  ])('an entry shows %s', async (_case, entry, shown) => {
    const sidebar = await mount([schema, layout, entry]);
    const lines = await tooltipLines(sidebar.getByRole('button', { name: entry.name }));
    expect(lines?.join('\n') ?? null).toBe(shown);
  });
});
