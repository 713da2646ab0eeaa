// What the requests to the Python service read of the store: who is asking
// (the identity headers) and, for the base request, readiness and session.

import type { BaseQueryView } from '../clients/baseQuery';
import type { Identity } from '../clients/identityHeaders';
import type { RootState } from './store';

interface TeamsAnswer {
  teams?: { id: string; external_id?: string | null }[];
  selected_team_id?: string | null;
}

type IdentityState = Pick<RootState, 'app' | 'auth' | 'project' | 'queryApi'> & Partial<Pick<RootState, 'teams'>>;

// The selected team's external id from the cached teams answer; never
// fetched. A choice still being sent is the selection the page shows (and
// judged "New project" by): what is made meanwhile goes to that team.
function selectedTeamExternalId(state: IdentityState): string | null {
  const pending = state.teams?.choice.pending ?? null;
  for (const entry of Object.values(state.queryApi.queries ?? {})) {
    const query = entry as { endpointName?: string; data?: TeamsAnswer } | undefined;
    if (query?.endpointName !== 'listTeams' || !query.data) continue;
    const { teams = [], selected_team_id } = query.data;
    const selected = pending === null ? selected_team_id : pending;
    const team = teams.find((t) => t.id === selected);
    return team?.external_id ?? null;
  }
  return null;
}

export function selectIdentity(state: IdentityState): Identity {
  return {
    userId: state.auth.user?.id ?? null,
    userEmail: state.auth.user?.email ?? null,
    authMethod: state.auth.authMethod,
    tessalBastionUrl: state.auth.tessalBastionUrl,
    projectId: state.project.selected_project_id,
    appVersion: state.app.appVersion,
    teamExternalId: selectedTeamExternalId(state),
    deviceId: state.app.deviceId,
    sessionId: state.app.backendSessionID,
  };
}

type RequestState = IdentityState;

export function selectRequestView(state: unknown): BaseQueryView {
  const root = state as RequestState;
  const { status } = root.app.initialization;
  return {
    readiness: status === 'success' ? 'ready' : status === 'error' ? 'failed' : 'waiting',
    signedIn: root.auth.status === 'authenticated' && root.auth.user !== null,
    tokenExpiresAt: root.auth.tokenExpiresAt,
    tokenReceivedAt: root.auth.tokenReceivedAt,
    identity: selectIdentity(root),
  };
}
