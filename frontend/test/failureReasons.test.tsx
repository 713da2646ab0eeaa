// @vitest-environment jsdom
// Where a page shows why a request failed, the reason is the service's own
// (the request cache hands it over as the text of its error), not the
// page's stand-in.

import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ShellWrapper } from '../src/shell/ShellWrapper';
import { setIsAddChartModalOpen } from '../src/features/editors';
import { setSelectedComponentKey, setSelectedProjectId } from '../src/features/projects';
import { AddChartModal } from '../src/features/suggestions';
import ComponentDetailPage from '../src/features/componentDetail/ComponentDetailPage';
import { ThemePreview } from '../src/features/componentDetail/ThemePreview';
import ProjectActions from '../src/features/workspace/ProjectActions';
import PreviewLogsDialog from '../src/features/workspace/PreviewLogsDialog';
import GenerationLogsDialog from '../src/features/workspace/generationLogs/GenerationLogsDialog';
import { existingProject, fakeComponent } from './fakes/fakeProjects';
import { inWorkspace } from './framedPages';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from './renderPage';

const service = useMemoryService();
const PROJECT = existingProject.project_id;
const REASON = 'Storage quota of the workspace exceeded';
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  stubResizeObserver();
  service.api.studio.state.projects.push(structuredClone(existingProject));
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    { ...fakeComponent('sales', 'chart', 'Sales'), implementation_content: 'print(1)', code_edits: true },
    fakeComponent('layout', 'layout', 'Layout'),
  ]);
  service.store.dispatch(setSelectedProjectId(PROJECT));
});

interface Place {
  // The request that fails, as the fake service routes it.
  method: string;
  path: string;
  page: () => ReactElement;
  // The page's place in the store, when it has one.
  before?: () => void;
  // What the user does until the failure shows.
  act: () => Promise<void>;
}

const PLACES: [string, Place][] = [
  [
    'the ZIP export',
    {
      method: 'POST',
      path: '/ai-studio/projects/:id/export',
      page: () => inWorkspace(<ProjectActions />),
      act: async () => {
        vi.spyOn(ShellWrapper, 'homeDir').mockResolvedValue('/home/ada');
        vi.spyOn(ShellWrapper, 'joinPath').mockImplementation((...parts) => Promise.resolve(parts.join('/')));
        vi.spyOn(ShellWrapper, 'saveDialog').mockResolvedValue('/home/ada/sales.zip');
        await user.click(await screen.findByRole('button', { name: 'Export' }));
      },
    },
  ],
  [
    'Preview Logs',
    {
      method: 'GET',
      path: '/ai-studio/projects/:id/preview/logs',
      page: () => <PreviewLogsDialog projectId={PROJECT} onClose={() => {}} />,
      act: async () => {},
    },
  ],
  [
    'Generation Logs',
    {
      method: 'GET',
      path: '/ai-studio/projects/:id/generation-logs',
      page: () => <GenerationLogsDialog projectId={PROJECT} onClose={() => {}} />,
      act: async () => {},
    },
  ],
  [
    'the code sync',
    {
      method: 'PUT',
      path: '/ai-studio/projects/:id/components/:key/code/sync',
      page: () => inWorkspace(<ComponentDetailPage />),
      before: () => void service.store.dispatch(setSelectedComponentKey('sales')),
      act: async () => {
        await user.click(await screen.findByRole('tab', { name: /^Code/ }));
        await user.click(screen.getByRole('button', { name: 'Save' }));
      },
    },
  ],
  [
    'the new chart',
    {
      method: 'POST',
      path: '/ai-studio/projects/:id/components',
      page: () => <AddChartModal />,
      before: () => void service.store.dispatch(setIsAddChartModalOpen(true)),
      act: async () => {
        const dialog = await screen.findByRole('dialog');
        await user.type(within(dialog).getByRole('textbox'), 'Sales per site');
        await user.click(within(dialog).getByRole('button', { name: 'Add chart' }));
      },
    },
  ],
  [
    'the theme preview',
    {
      method: 'GET',
      path: '/ai-studio/projects/:id/theme-definition',
      page: () => <ThemePreview projectId={PROJECT} componentKey="theme" />,
      act: async () => {},
    },
  ],
];

describe("a failed request's reason", () => {
  it.each(PLACES)('shows in %s', async (_place, { method, path, page, before, act }) => {
    service.api.route(method, path, () => ({ status: 500, body: { detail: REASON } }));
    before?.();
    renderInStore(service.store, page());
    await settle(50, 8);
    await act();
    await settle(50, 8);
    // The reason alone, or after what failed ("Error loading theme: ...").
    expect(await screen.findByText((text) => text.includes(REASON))).toBeTruthy();
  });
});
