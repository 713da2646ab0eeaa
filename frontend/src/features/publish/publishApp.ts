// Publishing or republishing the selected project's app on the platform of
// the sign-in. The status shows "UPLOADING" until the answer; success
// reloads the project record (which brings the deployment and starts the
// polling), failure shows "BUILD_FAILED" with the reason.

import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import type { AppDispatch, RootState } from '../../app/store';
import { fetchProjectData, setDeploymentStatus, uploadAnswered } from '../projects';
import { isPublishedOn, platformOf, relevantDeployment } from './deploymentStatus';
import { requestPublish, requestRepublish } from './publishRequests';
import { deploymentsOf, projectIdOf } from './useDeploymentStatus';

export async function publishApp(
  getState: () => RootState,
  dispatch: AppDispatch,
  isViewPrivate: boolean,
): Promise<void> {
  const state = getState();
  // The publish is of the project selected when it started; once the user
  // has selected another, its end shows nowhere.
  const selected = state.project.selected_project_id;
  const project = state.project.selectedProject.value;
  const projectId = projectIdOf(project);
  const method = state.auth.authMethod;
  const fail = (error: string) => dispatch(setDeploymentStatus({ projectId: selected, status: 'BUILD_FAILED', error }));
  if (!project || !projectId) return void fail('No project selected');
  if (!method) return void fail('No authentication method available');
  const platform = platformOf(method);
  const deployment = relevantDeployment(deploymentsOf(project), platform);
  const republish = isPublishedOn(deployment, platform);
  dispatch(setDeploymentStatus({ projectId: selected, status: 'UPLOADING' }));
  // Whatever its end, the upload is no longer on its way.
  const ended = (error?: string) => dispatch(uploadAnswered({ projectId: selected, error }));
  const headers = buildIdentityHeaders(selectIdentity(getState()));
  if (republish && !deployment?.app_id) {
    ended();
    return void fail('No deployment found to update');
  }
  const request = republish
    ? requestRepublish(platform, projectId, deployment!.app_id!, headers)
    : requestPublish(
        platform,
        {
          id: projectId,
          name: typeof project.name === 'string' ? project.name : null,
          description: typeof project.description === 'string' ? project.description : null,
          teamId: typeof project.team_id === 'string' ? project.team_id : null,
        },
        isViewPrivate,
        headers,
      );
  const result = await request.catch((error: unknown) => {
    ended();
    throw error;
  });
  ended(result.error);
  if (result.error !== undefined) {
    console.error(republish ? 'Update failed:' : 'Publish failed:', result.error);
    return void fail(result.error);
  }
  await dispatch(fetchProjectData({ projectId }));
}
