// The hosting requests, by the platform of the sign-in. The Python service
// talks to the platforms; these only choose the route and the body.

import { DataApiClient, type DataApiResult } from '../../clients/dataApiClient';
import type { AppDetails, Platform } from './deploymentStatus';

export interface PublishProject {
  id: string;
  name?: string | null;
  description?: string | null;
  teamId?: string | null;
}

function post<T>(path: string, body: unknown, headers: Record<string, string>): Promise<DataApiResult<T>> {
  return DataApiClient.request<T>(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
}

// The platform's name for the app: a cloud app id, a hosting-platform slug.
function appKey(platform: Platform, appId: string): Record<string, string> {
  return platform === 'velmora_cloud' ? { app_id: appId } : { app_slug: appId };
}

export function requestAppDetails(
  platform: Platform,
  projectId: string,
  appId: string,
  headers: Record<string, string>,
): Promise<DataApiResult<AppDetails>> {
  return post<AppDetails>(`/${platform}/apps/details`, { project_id: projectId, ...appKey(platform, appId) }, headers);
}

export function requestPublish(
  platform: Platform,
  project: PublishProject,
  isViewPrivate: boolean,
  headers: Record<string, string>,
): Promise<DataApiResult<unknown>> {
  const common = {
    project_id: project.id,
    app_name: project.name || 'Untitled App',
    app_description: project.description ?? '',
  };
  const body =
    platform === 'velmora_cloud'
      ? { ...common, is_view_private: isViewPrivate, team_id: project.teamId ?? null }
      : common;
  return post(`/${platform}/apps/publish`, body, headers);
}

export function requestRepublish(
  platform: Platform,
  projectId: string,
  appId: string,
  headers: Record<string, string>,
): Promise<DataApiResult<unknown>> {
  return post(`/${platform}/apps/update`, { project_id: projectId, ...appKey(platform, appId) }, headers);
}
