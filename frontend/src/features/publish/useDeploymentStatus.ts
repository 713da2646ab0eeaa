// Follows the deployment of the selected project: one status check at a
// time, repeated at the interval the current status asks for (re-armed
// whenever the status changes), and once more whenever the project record
// changes. Leaving ends the timer.

import { useCallback, useEffect, useRef } from 'react';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import type { AppDispatch, RootState } from '../../app/store';
import {
  fetchProjectData,
  isUploading,
  setDeploymentCheckingStatus,
  setDeploymentStatus,
  type ProjectRecord,
} from '../projects';
import {
  deriveStatus,
  isDeploying,
  platformOf,
  pollInterval,
  relevantDeployment,
  type Deployment,
} from './deploymentStatus';
import { requestAppDetails } from './publishRequests';

export function deploymentsOf(project: ProjectRecord | null | undefined): Deployment[] {
  const list = project?.deployments;
  return Array.isArray(list) ? (list as Deployment[]) : [];
}

export function projectIdOf(project: ProjectRecord | null | undefined): string | null {
  if (!project) return null;
  const id = project.id ?? project.project_id;
  return typeof id === 'string' && id !== '' ? id : null;
}

// One status check of the selected project, as the steps of the panel
// describe it. What it learns is that project's alone: once the user has
// selected another, its answer changes nothing. Nor does it once a publish
// has started since it asked, or while one uploads: the answer tells of the
// deployment before it.
export async function checkDeploymentStatus(getState: () => RootState, dispatch: AppDispatch): Promise<void> {
  const state = getState();
  const selected = state.project.selected_project_id;
  const project = state.project.selectedProject.value;
  const projectId = projectIdOf(project);
  const method = state.auth.authMethod;
  const set = (status: string | null, error: string | null = null) =>
    dispatch(setDeploymentStatus({ projectId: selected, status, error }));
  if (!project || !projectId) return void set(null);
  if (!method) return;
  const platform = platformOf(method);
  const deployment = relevantDeployment(deploymentsOf(project), platform);
  if (deployment && deployment.platform !== platform) return void set('DEPLOYED_BY_OTHER_PLATFORM');
  const current = state.project.deployment.status;
  const publishes = state.project.publishes;
  const uploading = isUploading(state, selected);
  if (current === null) set('CHECKING');
  if (!deployment?.id || !deployment.app_id) return void set(null);
  const result = await requestAppDetails(
    platform,
    projectId,
    deployment.app_id,
    buildIdentityHeaders(selectIdentity(getState())),
  );
  if (getState().project.selected_project_id !== selected || getState().project.publishes !== publishes) return;
  // Asked while the app uploads, the service could tell only of the
  // deployment before it (running, failed, or not reachable): the upload's
  // own answer ends "UPLOADING", so that the control stays off until then.
  if (uploading) return;
  const now = getState().project.deployment;
  if (result.error !== undefined || !result.payload) {
    console.error('Failed to check deployment status:', result.error ?? 'no answer');
    if (!isDeploying(now.status)) set('CONNECTION_FAILED');
    return;
  }
  if (result.payload.reconciled) {
    if (isDeploying(now.status)) return;
    set(null);
    await dispatch(fetchProjectData({ projectId }));
    return;
  }
  const derived = deriveStatus(platform, result.payload);
  if (now.status === 'UPLOADING' && derived === 'RUNNING') return;
  // A status that stays keeps the error text it came with.
  if (derived === now.status) return;
  set(derived);
}

export function useDeploymentStatus(): void {
  const store = useAppStore();
  const dispatch = useAppDispatch();
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const method = useAppSelector((s) => s.auth.authMethod);
  const status = useAppSelector((s) => s.project.deployment.status);
  // The project whose check runs: one check at a time per project, so that
  // a check of the project the user left does not hold back the next's.
  const running = useRef<string | null | undefined>(undefined);

  const check = useCallback(async () => {
    const projectId = store.getState().project.selected_project_id;
    if (running.current === projectId) return;
    running.current = projectId;
    dispatch(setDeploymentCheckingStatus(true));
    try {
      await checkDeploymentStatus(() => store.getState(), dispatch);
    } catch (error) {
      console.error('Failed to check deployment status:', error);
    } finally {
      if (running.current === projectId) {
        running.current = undefined;
        dispatch(setDeploymentCheckingStatus(false));
      }
    }
  }, [dispatch, store]);

  useEffect(() => {
    void check();
  }, [project, method, check]);

  const deploymentId = method ? (relevantDeployment(deploymentsOf(project), platformOf(method))?.id ?? null) : null;
  useEffect(() => {
    if (!deploymentId) return;
    const timer = setInterval(() => void check(), pollInterval(status));
    return () => clearInterval(timer);
  }, [deploymentId, status, check]);
}
