// @vitest-environment jsdom
// The selected project's record when answers for the project the user left
// come late: whatever the order, the page and its "Publish" act on the
// project the user has selected now.

import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Suspense } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { framedPages } from '../../test/framedPages';
import { bastionDeployment } from '../../test/fakes/fakeDeployments';
import { fakeComponent, salesProject, type FakeProject } from '../../test/fakes/fakeProjects';
import { useRequestGate, type HeldRequest } from '../../test/fakes/requestGate';
import { renderInStore, settle, stubResizeObserver, useMemoryService } from '../../test/renderPage';
import { setSelectedProjectId } from '../features/projects';
import { ShellWrapper } from '../shell/ShellWrapper';
import { ProjectActions } from '../features/workspace';
import { navigateTo } from './navigation';

const service = useMemoryService();
const gate = useRequestGate(service);

// A: never published. B: published on the hosting platform of the sign-in.
const A = salesProject;
const B: FakeProject = { ...salesProject, project_id: 'p-other', name: 'Other app', deployments: [bastionDeployment] };
const RECORD = '/ai-studio/projects/:id';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  service.api.studio.state.projects.push(structuredClone(A), structuredClone(B));
  for (const project of [A, B]) {
    service.api.studio.addComponents(project.project_id, [
      { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'x = 1' },
      fakeComponent('layout', 'layout', 'Layout'),
      fakeComponent('sales', 'chart', 'Sales by month'),
    ]);
  }
  service.api.studio.state.apps['tessal_bastion/publish'] = [{ body: { app_slug: 'sales-app-2' } }];
});

async function untilLoaded() {
  for (let round = 0; round < 100; round++) {
    await vi.dynamicImportSettled();
    await act(() => vi.advanceTimersByTimeAsync(0));
    if (screen.queryByTestId('app-frame') && !screen.queryByLabelText('Loading page')) break;
  }
}

async function select(projectId: string) {
  await act(async () => {
    service.store.dispatch(setSelectedProjectId(projectId));
    service.store.dispatch(navigateTo('project-details'));
  });
  await untilLoaded();
}

async function openA() {
  service.store.dispatch(setSelectedProjectId(A.project_id));
  service.store.dispatch(navigateTo('project-details'));
  renderInStore(service.store, <Suspense fallback={null}>{framedPages(<ProjectActions />)}</Suspense>);
  await untilLoaded();
}

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
// What the publish panel offers for the selected project.
async function publishOffer() {
  await user.click(screen.getByTestId('publish-button'));
  await settle();
  const offer = screen.queryByRole('button', { name: /^(Re)?[Pp]ublish app$/ })?.textContent ?? null;
  await user.keyboard('{Escape}');
  return offer;
}

// Every read of a project's record still held (the page and its
// "Publish" control may each read it).
const recordsOf = (projectId: string) => gate.pending().filter((r) => r.params.id === projectId);
type Answer = (requests: HeldRequest[]) => Promise<void>;
const release: Answer = async (requests) => {
  for (const request of requests) await request.release();
};
const failWith =
  (how: 500 | 'network'): Answer =>
  async (requests) => {
    for (const request of requests) await request.fail(how);
  };

describe("the selected project's record, when the record of the project left answers late", () => {
  it.each<[string, 'A first' | 'B first', Answer]>([
    ['answered after B was answered', 'B first', release],
    ['failed after B was answered', 'B first', failWith(500)],
    ['failed by a dropped connection after B was answered', 'B first', failWith('network')],
    ['answered before B was answered', 'A first', release],
  ])('A %s: B is shown and published as B', async (_case, order, answerA) => {
    gate.hold('GET', RECORD);
    await openA();
    await gate.next('GET', `/ai-studio/projects/${A.project_id}`);
    await select(B.project_id);
    await gate.next('GET', `/ai-studio/projects/${B.project_id}`);
    await settle();
    const [a, b] = [recordsOf(A.project_id), recordsOf(B.project_id)];
    if (order === 'B first') (await release(b), await answerA(a));
    else (await answerA(a), await release(b));
    await settle();
    expect(heading()).toBe('Other app');
    expect(await publishOffer()).toBe('Republish app');
    expect(service.store.getState().project.selectedProject.value?.id).toBe(B.project_id);
  });

  it("A's first read answers after its publish re-read A: A stays published", async () => {
    const reads = gate.hold('GET', `/ai-studio/projects/${A.project_id}`);
    await openA();
    const first = await reads.next();
    await settle();
    // Every read of the opening but the first is answered: the record is A's.
    for (const later of reads.pending().filter((r) => r !== first)) await later.release();
    await settle();
    expect(heading()).toBe('Sales app');
    await user.click(screen.getByTestId('publish-button'));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Publish app' }));
    await settle();
    const reread = reads.pending().filter((r) => r !== first);
    expect(reread).toHaveLength(1);
    await reread[0]!.release();
    await settle();
    await user.keyboard('{Escape}');
    // The record read before the publish, without its deployment.
    await first.release();
    await settle();
    expect(await publishOffer()).toBe('Republish app');
  });

  it("A's publish ends after the user moved to B: A's re-read record does not become B's", async () => {
    await openA();
    await settle();
    const publish = gate.hold('POST', '/tessal_bastion/apps/publish');
    await user.click(screen.getByTestId('publish-button'));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Publish app' }));
    const upload = await publish.next();
    await user.keyboard('{Escape}');
    await select(B.project_id);
    await settle();
    expect(heading()).toBe('Other app');
    await upload.release();
    await settle();
    expect(heading()).toBe('Other app');
    expect(await publishOffer()).toBe('Republish app');
    expect(service.store.getState().project.selectedProject.value?.id).toBe(B.project_id);
  });
});

describe('a generation asked for the project the user left', () => {
  it("does not show on the next project's page while it is on its way", async () => {
    const left = service.api.studio.state.components[A.project_id]!;
    left.find((c) => c.key === 'sales')!.status = 'idle';
    await openA();
    await settle();
    const generate = gate.hold('POST', '/ai-studio/projects/:id/generate');
    await user.click(screen.getByRole('button', { name: 'Continue Generating' }));
    const asked = await generate.next();
    await select(B.project_id);
    await settle();
    expect(heading()).toBe('Other app');
    expect(screen.queryByRole('button', { name: 'Generating' })).toBeNull();
    await asked.release();
    await settle();
    expect(screen.queryByRole('button', { name: 'Generating' })).toBeNull();
  });
});

describe('charts asked for on the project the user left', () => {
  it('"Generate charts" of the next project is its own while the first is on its way', async () => {
    for (const project of [A, B]) {
      const list = service.api.studio.state.components[project.project_id]!;
      list.splice(
        list.findIndex((c) => c.key === 'sales'),
        1,
      );
      service.api.studio.state.workspace.suggestions[project.project_id] = {
        generation: { status: 'completed' },
        suggestions: [{ id: 's1', category: 'compare', initial_prompt: 'Regions side by side', components: [] }],
      };
    }
    service.api.route('POST', '/projects/:id/suggestions/batch', () => ({ body: { status: 'started' } }));
    await openA();
    await settle();
    const batch = gate.hold('POST', '/projects/:id/suggestions/batch');
    await user.click(screen.getByRole('button', { name: 'Generate charts' }));
    const asked = await batch.next();
    await select(B.project_id);
    await settle();
    expect(heading()).toBe('Other app');
    const control = within(screen.getByTestId('no-charts')).getByRole('button');
    expect([control.textContent, control.hasAttribute('disabled')]).toEqual(['Generate charts', false]);
    await asked.release();
    await settle();
  });
});

// The export of A takes a while; the user goes to B and back meanwhile. It
// ends on A, or fails while the user is still away: back on A, the user is
// told what came of it.
describe('a ZIP export asked for on the project the user left', () => {
  it.each<[string, 'release' | 500, string]>([
    ['ends on its project', 'release', 'Saved the archive'],
    ['fails while the user is away', 500, 'Disk full'],
  ])("B's Export is its own, and A's stays off until its export ends (it %s)", async (_case, how, told) => {
    vi.spyOn(ShellWrapper, 'homeDir').mockResolvedValue('/home/ada');
    vi.spyOn(ShellWrapper, 'joinPath').mockImplementation((...parts) => Promise.resolve(parts.join('/')));
    vi.spyOn(ShellWrapper, 'saveDialog').mockResolvedValue('/home/ada/Sales.zip');
    service.api.route('POST', '/ai-studio/projects/:id/export', () => ({ body: { message: 'Saved the archive' } }));
    const exports = gate.hold('POST', '/ai-studio/projects/:id/export');
    await openA();
    await settle();
    await user.click(screen.getByTestId('zip-export-button'));
    const asked = await exports.next();
    const exportControl = () => screen.getByTestId('zip-export-button');
    await select(B.project_id);
    await settle();
    expect(heading()).toBe('Other app');
    expect(exportControl().hasAttribute('disabled')).toBe(false);
    await act(async () => void service.store.dispatch(setSelectedProjectId(null)));
    if (how !== 'release') await asked.fail(how, told);
    await select(A.project_id);
    await settle();
    if (how === 'release') {
      expect(exportControl().hasAttribute('disabled')).toBe(true);
      await asked.release();
      await settle();
    }
    expect(exportControl().hasAttribute('disabled')).toBe(false);
    expect(screen.getByRole('status').textContent).toBe(told);
    expect(exports.held).toHaveLength(1);
  });
});
