// @vitest-environment jsdom
// The publish panel's status when answers for the project the user left
// come late: it shows the selected project's deployment, never another's.

import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Suspense } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { framedPages } from '../../test/framedPages';
import { bastionDeployment } from '../../test/fakes/fakeDeployments';
import { fakeComponent, salesProject, type FakeProject } from '../../test/fakes/fakeProjects';
import { useRequestGate } from '../../test/fakes/requestGate';
import { renderInStore, settle, stubResizeObserver, useMemoryService } from '../../test/renderPage';
import { setSelectedProjectId } from '../features/projects';
import { ProjectActions } from '../features/workspace';
import { navigateTo } from './navigation';

const service = useMemoryService();
const gate = useRequestGate(service);

// A: never published. B: published on the hosting platform of the sign-in.
const A = salesProject;
const B: FakeProject = { ...salesProject, project_id: 'p-other', name: 'Other app', deployments: [bastionDeployment] };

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

const status = () => screen.queryByTestId('publish-status')?.textContent ?? null;
async function panelStatus() {
  await user.click(screen.getByTestId('publish-button'));
  await settle();
  const text = status();
  await user.keyboard('{Escape}');
  return text;
}

const running = {
  body: {
    app: {
      builds: [{ status: 'success', created_at: '2025-01-05T09:00:00Z' }],
      deployments: [{ status: 'running', workspace: false, created_at: '2025-01-05T10:00:00Z' }],
    },
  },
};
const failedBuild = {
  body: { app: { builds: [{ status: 'failed', created_at: '2025-01-07T09:00:00Z' }], deployments: [] } },
};

// What the service does with A's late request, and how its answer comes.
type Late = { publish: 'succeeds' | 'fails'; how?: 'answer' | 500 | 'network' };

describe('the publish panel, when an answer for the project the user left comes late', () => {
  it.each<[string, Late]>([
    ['fails', { publish: 'fails' }],
    ['succeeds', { publish: 'succeeds' }],
    ['is lost on a dropped connection', { publish: 'succeeds', how: 'network' }],
  ])("A's publish %s after the user moved to B: B's panel shows B's deployment", async (_case, late) => {
    if (late.publish === 'fails')
      service.api.studio.state.apps['tessal_bastion/publish'] = [{ status: 500, body: { detail: 'A quota used up' } }];
    service.api.studio.state.apps['tessal_bastion/details'] = [running];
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
    const before = await panelStatus();
    expect(before).toMatch(/^Your app was published on /);
    if (late.how === 'network') await upload.fail('network');
    else await upload.release();
    await settle();
    expect(await panelStatus()).toBe(before);
    expect(screen.getByTestId('publish-button').hasAttribute('disabled')).toBe(false);
  });

  it.each<[string, 'answer' | 500 | 'network']>([
    ['answers with a failed build', 'answer'],
    ['fails', 500],
    ['is lost on a dropped connection', 'network'],
  ])("A's deployment check %s after the user moved to B: B's status is B's", async (_case, how) => {
    const A2 = { ...A, deployments: [{ ...bastionDeployment, id: 'dA', app_id: 'a-app' }] };
    service.api.studio.state.projects[0] = structuredClone(A2) as typeof A;
    service.api.route('POST', '/tessal_bastion/apps/details', (request) =>
      JSON.parse(request.body).project_id === A.project_id ? failedBuild : running,
    );
    const details = gate.hold('POST', '/tessal_bastion/apps/details', { times: 1 });
    await openA();
    const a = await details.next();
    await select(B.project_id);
    await settle();
    const bStatus = await panelStatus();
    expect(bStatus).toMatch(/^Your app was published on /);
    if (how === 'answer') await a.release();
    else await a.fail(how);
    await settle();
    expect(await panelStatus()).toBe(bStatus);
  });
});

describe('a deployment check read before a republish, answered while it uploads', () => {
  it.each<[string, 'answer' | 500 | 'network']>([
    ['with a failed build', 'answer'],
    ['with an error', 500],
    ['on a dropped connection', 'network'],
  ])('leaves "Uploading" and the control off (%s)', async (_case, how) => {
    service.api.studio.state.projects[0] = structuredClone(B) as typeof A;
    let checks = 0;
    service.api.route('POST', '/tessal_bastion/apps/details', () => (checks++ === 0 ? running : failedBuild));
    service.api.studio.state.apps['tessal_bastion/update'] = [{ body: { app_slug: 'sales-app' } }];
    service.store.dispatch(setSelectedProjectId(B.project_id));
    service.store.dispatch(navigateTo('project-details'));
    renderInStore(service.store, <Suspense fallback={null}>{framedPages(<ProjectActions />)}</Suspense>);
    await untilLoaded();
    await settle();
    // The next poll's check, read while the last deployment had failed.
    const check = await gate.hold('POST', '/tessal_bastion/apps/details', { times: 1 }).next();
    const update = gate.hold('POST', '/tessal_bastion/apps/update');
    await user.click(screen.getByTestId('publish-button'));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Republish app' }));
    const upload = await update.next();
    if (how === 'answer') await check.release();
    else await check.fail(how);
    await settle();
    expect(status()).toBe('Uploading app (1-5m)...');
    expect(screen.getByRole('button', { name: 'Republish app' }).hasAttribute('disabled')).toBe(true);
    await upload.release();
    await settle();
  });
});

// The upload takes minutes; the checks the poll makes meanwhile still read
// the deployment before it (its failed build), or fail: neither ends the
// upload's "Uploading" nor turns the control back on.
describe('the checks of the poll while a republish uploads', () => {
  it.each<[string, 'answer' | 500 | 'network', 'during' | 'after']>([
    ['with the failed build before it', 'answer', 'during'],
    ['with an error', 500, 'during'],
    ['on a dropped connection', 'network', 'during'],
    ['with the failed build before it, once the upload was answered', 'answer', 'after'],
  ])('leave "Uploading" and the control off (%s)', async (_case, how, when) => {
    service.api.studio.state.projects[0] = structuredClone(B) as typeof A;
    service.api.route('POST', '/tessal_bastion/apps/details', () => failedBuild);
    service.api.studio.state.apps['tessal_bastion/update'] = [{ body: { app_slug: 'sales-app' } }];
    service.store.dispatch(setSelectedProjectId(B.project_id));
    service.store.dispatch(navigateTo('project-details'));
    renderInStore(service.store, <Suspense fallback={null}>{framedPages(<ProjectActions />)}</Suspense>);
    await untilLoaded();
    await settle();
    const update = gate.hold('POST', '/tessal_bastion/apps/update');
    await user.click(screen.getByTestId('publish-button'));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Republish app' }));
    const upload = await update.next();
    const checks = gate.hold('POST', '/tessal_bastion/apps/details', { times: 1 });
    const check = await checks.next();
    if (when === 'after') {
      await upload.release();
      await settle();
    }
    if (how === 'answer') await check.release();
    else await check.fail(how);
    await settle();
    expect(status()).toBe('Uploading app (1-5m)...');
    expect(screen.getByRole('button', { name: 'Republish app' }).hasAttribute('disabled')).toBe(true);
    if (when === 'during') await upload.release();
    await settle();
  });
});

// B's app republished, its upload held, and the user gone to project A.
async function republishBThenGoToA() {
  service.api.route('POST', '/tessal_bastion/apps/details', () => running);
  service.api.studio.state.apps['tessal_bastion/update'] = [{ body: { app_slug: 'sales-app' } }];
  await openA();
  await select(B.project_id);
  await settle();
  const update = gate.hold('POST', '/tessal_bastion/apps/update');
  await user.click(screen.getByTestId('publish-button'));
  await settle();
  await user.click(screen.getByRole('button', { name: 'Republish app' }));
  const upload = await update.next();
  await user.keyboard('{Escape}');
  await select(A.project_id);
  await settle();
  return { update, upload };
}

// The user goes to another project while the republish uploads and comes
// back: the upload is still on its way, so "Publish" stays off (its panel
// cannot be opened to send a second upload of the same app) until it
// answers.
describe('a republish still uploading when the user comes back to its project', () => {
  it.each<[string, 'release' | 500]>([
    ['succeeds', 'release'],
    ['fails', 500],
  ])('keeps "Publish" off until the upload answers (the upload %s)', async (_case, how) => {
    const { update, upload } = await republishBThenGoToA();
    await select(B.project_id);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    await settle();
    const publish = screen.getByTestId('publish-button');
    expect(publish.hasAttribute('disabled')).toBe(true);
    if (how === 'release') await upload.release();
    else await upload.fail(how, 'Build quota used up');
    await settle();
    // Uploaded, it waits for the next check to tell what came of it, as
    // when the user stays; failed, it says why, and can be sent again.
    if (how === 'release') expect(publish.hasAttribute('disabled')).toBe(true);
    else expect(await panelStatus()).toBe('Build quota used up · View logs');
    expect(update.held).toHaveLength(1);
  });
});

// The republish fails while the user looks at another project: back on its
// project the panel, opened, tells why, as it would have had the user
// stayed; once told, the panel shows the deployment as the checks find it,
// and what a new republish tells.
describe('a republish that fails while the user is on another project', () => {
  it('is told the next time the panel is opened on its project', async () => {
    const { upload } = await republishBThenGoToA();
    await upload.fail(500, 'Build quota used up');
    await settle();
    expect(await panelStatus()).toBe('Your app has not yet been published');
    await select(B.project_id);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    await settle();
    await user.click(screen.getByTestId('publish-button'));
    await settle();
    expect(status()).toBe('Build quota used up · View logs');
    // Sent again from there, what the new republish tells replaces it.
    service.api.studio.state.apps['tessal_bastion/update'] = [{ body: { app_slug: 'sales-app' } }];
    const again = gate.hold('POST', '/tessal_bastion/apps/update', { times: 1 });
    await user.click(screen.getByRole('button', { name: 'Republish app' }));
    await (await again.next()).fail(500, 'Disk full');
    await settle();
    expect(status()).toBe('Disk full · View logs');
    await user.keyboard('{Escape}');
    // Told, it does not come back: the panel shows what the checks find.
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    await settle();
    expect(await panelStatus()).toMatch(/^Your app was published on /);
  });
});
