import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { Provider } from 'react-redux';
import { describe, expect, it, vi } from 'vitest';
import { settle, showProjectRecord, signedInStore, useMemoryService } from '../../../test/renderPage';
import type { ScriptedAnswer } from '../../../test/fakes/fakeDataApi';
import { bastionDeployment, cloudDeployment } from '../../../test/fakes/fakeDeployments';
import { existingProject } from '../../../test/fakes/fakeProjects';
import type { AppStore } from '../../app/store';
import type { AuthMethod } from '../signIn';
import { setDeploymentStatus } from '../projects';
import { publishApp } from './publishApp';
import { useDeploymentStatus } from './useDeploymentStatus';

const service = useMemoryService();

const running = (status = 'RUNNING'): ScriptedAnswer => ({
  body: {
    app: { status, builds: [], deployments: [{ status, workspace: false, created_at: '2025-01-05T10:00:00Z' }] },
  },
});

function start(method: AuthMethod, deployments: unknown[], initialStatus: string | null = null) {
  const store: AppStore = signedInStore(method);
  service.store.close();
  service.store = store;
  const record = { ...existingProject, id: existingProject.project_id, deployments };
  service.api.studio.state.projects.push(structuredClone(record) as typeof existingProject);
  showProjectRecord(store, record);
  if (initialStatus) store.dispatch(setDeploymentStatus({ projectId: record.id, status: initialStatus }));
  const wrapper = ({ children }: { children: ReactNode }) => <Provider store={store}>{children}</Provider>;
  const hook = renderHook(() => useDeploymentStatus(), { wrapper });
  return { store, hook, status: () => store.getState().project.deployment.status };
}

const detailsCalls = (platform: string) =>
  service.api.requestsTo('POST', `/${platform}/apps/details`).map((r) => JSON.parse(r.body) as unknown);

describe('useDeploymentStatus', () => {
  it('reads each platform with its own body and stores the derived status', async () => {
    service.api.studio.state.apps['tessal_bastion/details'] = [running()];
    const bastion = start('TESSAL_BASTION', [bastionDeployment]);
    await settle();
    expect(bastion.status()).toBe('RUNNING');
    expect(detailsCalls('tessal_bastion')).toEqual([{ project_id: 'p-existing', app_slug: 'sales-app' }]);
    bastion.hook.unmount();

    service.api.studio.state.apps['velmora_cloud/details'] = [{ body: { app: { status: 'stopped' } } }];
    const cloud = start('VELMORA_CLOUD', [cloudDeployment]);
    await settle();
    expect(cloud.status()).toBe('STOPPED');
    expect(detailsCalls('velmora_cloud')).toEqual([{ project_id: 'p-existing', app_id: 'app-42' }]);
  });

  it('marks an app of the other platform and asks that platform nothing', async () => {
    const { status } = start('TESSAL_BASTION', [cloudDeployment]);
    await settle();
    expect(status()).toBe('DEPLOYED_BY_OTHER_PLATFORM');
    expect(service.api.requests.filter((r) => r.path.endsWith('/apps/details'))).toEqual([]);
  });

  it('ignores a RUNNING answer while the upload is shown', async () => {
    service.api.studio.state.apps['tessal_bastion/details'] = [running()];
    const { status } = start('TESSAL_BASTION', [bastionDeployment], 'UPLOADING');
    await settle();
    expect(status()).toBe('UPLOADING');
    expect(detailsCalls('tessal_bastion')).toHaveLength(1);
  });

  it.each<[string, string | null, ScriptedAnswer, string | null]>([
    [
      'a failed read marks the connection',
      'RUNNING',
      { status: 502, body: { detail: 'Bad gateway' } },
      'CONNECTION_FAILED',
    ],
    [
      'a failed read keeps a deploying status',
      'BUILDING',
      { status: 502, body: { detail: 'Bad gateway' } },
      'BUILDING',
    ],
    ['a reconciled app clears the status', 'RUNNING', { body: { reconciled: true } }, null],
    ['a reconciled app keeps a deploying status', 'DEPLOYING', { body: { reconciled: true } }, 'DEPLOYING'],
  ])('%s', async (_name, before, answer, after) => {
    service.api.studio.state.apps['tessal_bastion/details'] = [answer];
    const { status } = start('TESSAL_BASTION', [bastionDeployment], before);
    await settle();
    expect(status()).toBe(after);
    const reloads = service.api.requestsTo('GET', '/ai-studio/projects/p-existing').length;
    expect(reloads).toBe(answer.body && (answer.body as { reconciled?: boolean }).reconciled && after === null ? 1 : 0);
  });

  it('drops a check asked for while one runs', async () => {
    let answer: (value: ScriptedAnswer) => void = () => {};
    service.api.route('POST', '/tessal_bastion/apps/details', () => new Promise((done) => (answer = done)));
    const { store, status } = start('TESSAL_BASTION', [bastionDeployment]);
    await settle();
    // The project record changes while the first check waits.
    await act(async () => {
      showProjectRecord(store, { ...store.getState().project.selectedProject.value!, name: 'Renamed' });
    });
    await settle();
    expect(detailsCalls('tessal_bastion')).toHaveLength(1);
    answer(running());
    await settle();
    expect(status()).toBe('RUNNING');
  });

  it('re-arms its interval when the status changes, and stops when unmounted', async () => {
    service.api.studio.state.apps['tessal_bastion/details'] = [running('RUNNING'), running('BUILDING')];
    const { hook, status } = start('TESSAL_BASTION', [bastionDeployment]);
    await settle();
    expect(status()).toBe('RUNNING');
    await act(() => vi.advanceTimersByTimeAsync(14_000));
    expect(detailsCalls('tessal_bastion')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    await settle();
    expect(status()).toBe('BUILDING');
    // Now every 5 s.
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await settle();
    expect(detailsCalls('tessal_bastion')).toHaveLength(3);
    hook.unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(detailsCalls('tessal_bastion')).toHaveLength(3);
  });
});

describe('publishApp', () => {
  it.each<[AuthMethod, unknown[], string, Record<string, unknown>]>([
    [
      'VELMORA_CLOUD',
      [],
      '/velmora_cloud/apps/publish',
      {
        project_id: 'p-existing',
        app_name: 'Quarterly sales',
        app_description: '',
        is_view_private: true,
        team_id: null,
      },
    ],
    [
      'TESSAL_BASTION',
      [],
      '/tessal_bastion/apps/publish',
      {
        project_id: 'p-existing',
        app_name: 'Quarterly sales',
        app_description: '',
      },
    ],
    ['VELMORA_CLOUD', [cloudDeployment], '/velmora_cloud/apps/update', { project_id: 'p-existing', app_id: 'app-42' }],
    [
      'TESSAL_BASTION',
      [bastionDeployment],
      '/tessal_bastion/apps/update',
      { project_id: 'p-existing', app_slug: 'sales-app' },
    ],
  ])('%s with %j sends %s', async (method, deployments, path, body) => {
    service.api.studio.state.apps[path.slice(1).replace('/apps/', '/')] = [{ body: { app_id: 'app-new' } }];
    const { store } = start(method, deployments, 'RUNNING');
    await act(() => publishApp(() => store.getState(), store.dispatch, true));
    expect(service.api.requestsTo('POST', path).map((r) => JSON.parse(r.body) as unknown)).toEqual([body]);
    // The record is read again, bringing the deployment.
    expect(service.api.requestsTo('GET', '/ai-studio/projects/p-existing')).toHaveLength(1);
  });

  it('keeps the deployment and shows the reason when a republish fails', async () => {
    service.api.studio.state.apps['tessal_bastion/update'] = [{ status: 409, body: { detail: 'Build quota reached' } }];
    const { store } = start('TESSAL_BASTION', [bastionDeployment], 'RUNNING');
    await act(() => publishApp(() => store.getState(), store.dispatch, false));
    expect(store.getState().project.deployment).toMatchObject({ status: 'BUILD_FAILED', error: 'Build quota reached' });
    expect(store.getState().project.selectedProject.value?.deployments).toEqual([bastionDeployment]);
  });
});
