// The headers that tell the Python service who is asking, built from a
// snapshot of the store. A missing value is sent as the empty text.

import { analytics } from './analytics';
import type { AuthState } from '../features/signIn';
import type { AppState } from '../app/appSlice';
import type { ProjectState } from '../features/projects';

export interface IdentitySource {
  app: AppState;
  auth: AuthState;
  project: ProjectState;
  queryApi?: { queries?: Record<string, unknown> };
}

interface TeamsAnswer {
  teams?: { id: string; external_id?: string | null }[];
  selected_team_id?: string | null;
}

// The selected team's external id from the cached teams answer; never fetched.
function selectedTeamExternalId(state: IdentitySource): string {
  for (const entry of Object.values(state.queryApi?.queries ?? {})) {
    const query = entry as { endpointName?: string; data?: TeamsAnswer } | undefined;
    if (query?.endpointName !== 'listTeams' || !query.data) continue;
    const { teams = [], selected_team_id } = query.data;
    const team = teams.find((t) => t.id === selected_team_id);
    return team?.external_id ?? '';
  }
  return '';
}

export function buildIdentityHeaders(state: IdentitySource): Record<string, string> {
  const sdk = analytics();
  return {
    'X-User-Id': state.auth.user?.id ?? '',
    'X-User-Email': state.auth.user?.email ?? '',
    'X-Auth-Method': state.auth.authMethod ?? '',
    'X-Tessal-Bastion-Url': state.auth.tessalBastionUrl ?? '',
    'X-Velmora-Studio-Project-Id': state.project.selected_project_id ?? '',
    'X-App-Version': state.app.appVersion,
    'X-Velmora-Cloud-Team-Id': selectedTeamExternalId(state),
    'X-Device-Id': state.app.deviceId,
    'X-Session-Id': state.app.backendSessionID,
    'X-Analytics-Session-Id': String(sdk.sessionId() ?? ''),
    'X-Analytics-Device-Id': sdk.deviceId() ?? '',
    'X-Analytics-User-Id': sdk.userId() ?? '',
  };
}
