// @vitest-environment jsdom
import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, showProjectRecord, signedInStore, useMemoryService } from '../../../test/renderPage';
import type { ScriptedAnswer } from '../../../test/fakes/fakeDataApi';
import { bastionDeployment, cloudDeployment } from '../../../test/fakes/fakeDeployments';
import { existingProject } from '../../../test/fakes/fakeProjects';
import { useRequestGate } from '../../../test/fakes/requestGate';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { AuthMethod } from '../signIn';
import { PublishControl } from './PublishControl';

const service = useMemoryService();
const gate = useRequestGate(service);

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
});

const bastionRunning: ScriptedAnswer = {
  body: {
    app: {
      builds: [{ status: 'success', created_at: '2025-01-05T09:00:00Z' }],
      deployments: [{ status: 'running', workspace: false, created_at: '2025-01-05T10:00:00Z' }],
    },
  },
};

// The panel opened for the existing project published as given.
async function openPanel(method: AuthMethod, deployments: unknown[]) {
  const store = signedInStore(method);
  service.store.close();
  service.store = store;
  const record = { ...existingProject, id: existingProject.project_id, deployments };
  service.api.studio.state.projects.push(structuredClone(record) as typeof existingProject);
  showProjectRecord(store, record);
  renderInStore(store, <PublishControl viewingPreviousVersion={false} isIdle hasComponents />);
  await settle();
  await user.click(screen.getByTestId('publish-button'));
  await settle();
  return { status: () => screen.queryByTestId('publish-status')?.textContent ?? null };
}

describe('the publish panel', () => {
  it('shows a running hosting-platform app with its links; a failed republish keeps it and offers the logs', async () => {
    service.api.studio.state.apps['tessal_bastion/details'] = [bastionRunning];
    service.api.studio.state.apps['tessal_bastion/update'] = [{ status: 500, body: { detail: 'Build quota used up' } }];
    const open = vi.spyOn(ShellWrapper, 'openUrl').mockResolvedValue();
    const { status } = await openPanel('TESSAL_BASTION', [bastionDeployment]);
    expect(status()).toMatch(/^Your app was published on January 6, \d+:00 [AP]M \w+/);
    await user.click(screen.getByRole('button', { name: 'View published app' }));
    await user.click(screen.getByRole('button', { name: 'App settings and logs' }));
    expect(open.mock.calls.map((c) => c[0])).toEqual([
      'https://bastion.example.test/sales-app/',
      'https://bastion.example.test/apps/sales-app',
    ]);

    await user.click(screen.getByRole('button', { name: 'Republish app' }));
    await settle();
    expect(service.api.requestsTo('POST', '/tessal_bastion/apps/update').map((r) => JSON.parse(r.body))).toEqual([
      { project_id: 'p-existing', app_slug: 'sales-app' },
    ]);
    expect(status()).toContain('Build quota used up');
    expect(status()).toContain(' · View logs');
    // Still published here: the next try is a republish again.
    expect(screen.getByRole('button', { name: 'Republish app' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copy app URL' })).toBeNull();
    open.mockClear();
    await user.click(screen.getByRole('link', { name: 'View logs' }));
    expect(open.mock.calls.map((c) => c[0])).toEqual(['https://bastion.example.test/apps/sales-app']);
  });

  it('marks the copied address for 1.5 s', async () => {
    service.api.studio.state.apps['tessal_bastion/details'] = [bastionRunning];
    const copy = vi.spyOn(ShellWrapper, 'writeClipboardText').mockResolvedValue();
    await openPanel('TESSAL_BASTION', [bastionDeployment]);
    await user.click(screen.getByRole('button', { name: 'Copy app URL' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(copy).toHaveBeenCalledWith('https://bastion.example.test/sales-app/');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(screen.queryByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('button', { name: 'Copy app URL' })).toBeTruthy();
  });

  it.each<[string, ScriptedAnswer, RegExp]>([
    ['accepted', { body: { success: true } }, /^Your app was made private on January 10, \d+:00 [AP]M \w+/],
    [
      'refused',
      { status: 500, body: { detail: 'nope' } },
      /^Your public app was published on January 6, .*There was an issue setting app visibility\. Please try again\./,
    ],
  ])('a visibility change %s by the cloud', async (_case, answer, shown) => {
    service.api.studio.state.apps['velmora_cloud/details'] = [
      { body: { app: { status: 'RUNNING', app_url: 'sales', is_view_private: false } } },
    ];
    service.api.studio.state.apps['velmora_cloud/update-metadata'] = [answer];
    const { status } = await openPanel('VELMORA_CLOUD', [cloudDeployment]);
    expect(status()).toMatch(/^Your public app was published on January 6/);
    await user.click(screen.getByRole('radio', { name: 'Private - Only you can view' }));
    await settle();
    expect(
      service.api.requestsTo('POST', '/velmora_cloud/apps/update-metadata').map((r) => JSON.parse(r.body)),
    ).toEqual([{ app_id: 'app-42', metadata: { is_view_private: true } }]);
    // The status line leads the panel; the visibility's error follows the choice.
    expect(screen.getByTestId('publish-panel').textContent).toMatch(shown);
  });
});

// The user closes the panel while the change is on its way and opens it
// again: the change is still under way (the choice cannot be sent again
// meanwhile), and its end, accepted or refused, shows there.
describe('a visibility change still on its way when the panel is opened again', () => {
  it.each<[string, 'release' | 500, RegExp]>([
    ['accepted', 'release', /^Your private app was published on /],
    ['refused', 500, /There was an issue setting app visibility\. Please try again\./],
  ])('stays under way and shows its end when %s', async (_case, how, shown) => {
    let isPrivate = false;
    service.api.route('POST', '/velmora_cloud/apps/details', () => ({
      body: { app: { status: 'RUNNING', app_url: 'sales', is_view_private: isPrivate } },
    }));
    service.api.route('POST', '/velmora_cloud/apps/update-metadata', (request) => {
      isPrivate = JSON.parse(request.body).metadata.is_view_private;
      return { body: { success: true } };
    });
    await openPanel('VELMORA_CLOUD', [cloudDeployment]);
    const change = gate.hold('POST', '/velmora_cloud/apps/update-metadata', { answer: 'release' });
    await user.click(screen.getByRole('radio', { name: 'Private - Only you can view' }));
    const sent = await change.next();
    await user.keyboard('{Escape}');
    await settle();
    await user.click(screen.getByTestId('publish-button'));
    await settle();
    const publicChoice = screen.getByRole('radio', { name: 'Public - Anyone can view' });
    expect(publicChoice.hasAttribute('disabled')).toBe(true);
    await user.click(publicChoice);
    await settle();
    expect(change.held).toHaveLength(1);
    if (how === 'release') await sent.release();
    else await sent.fail(how, 'nope');
    await settle();
    expect(screen.getByTestId('publish-panel').textContent).toMatch(shown);
  });
});

describe('an app published on the other platform', () => {
  it('names both platforms and publishes anew on the sign-in one', async () => {
    service.api.studio.state.apps['tessal_bastion/publish'] = [{ body: { app_slug: 'quarterly-sales' } }];
    const { status } = await openPanel('TESSAL_BASTION', [cloudDeployment]);
    expect(screen.getByTestId('publish-panel').textContent).toContain(
      'This app was previously published on Velmora Cloud. Publishing here will deploy on Tessal Bastion.',
    );
    expect(status()).toBe('Your app has not yet been published');
    // No cloud visibility for a hosting-platform sign-in.
    expect(screen.queryByText('App visibility')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Publish app' }));
    await settle();
    expect(service.api.requestsTo('POST', '/tessal_bastion/apps/publish').map((r) => JSON.parse(r.body))).toEqual([
      { project_id: 'p-existing', app_name: 'Quarterly sales', app_description: '' },
    ]);
    expect(service.api.requests.filter((r) => r.path.startsWith('/velmora_cloud/'))).toEqual([]);
  });
});
