// The teams of a cloud user and the selection of one, from the backend's
// HTTP API.

import { selectIdentity } from '../../app/identity';
import { queryApi } from '../../app/queryApi';
import type { RootState } from '../../app/store';
import { backendCall } from '../../clients/backendCall';
import { buildIdentityHeaders } from '../../clients/identityHeaders';

export interface Team {
  id: string;
  external_id: string;
  name: string;
  description: string | null;
  role: string;
}

export interface TeamsAnswer {
  teams: Team[];
  selected_team_id?: string | null;
}

const identityHeaders = (getState: () => unknown) => buildIdentityHeaders(selectIdentity(getState() as RootState));

export const teamsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    listTeams: build.query<TeamsAnswer, void>({
      queryFn: (_arg, { getState, extra }) =>
        backendCall<TeamsAnswer>(
          extra,
          '/api/teams',
          { headers: identityHeaders(getState) },
          'Failed to fetch teams list',
          true,
        ),
      providesTags: ['Teams'],
    }),
    selectTeam: build.mutation<null, { team_id: string | null; user_id: string }>({
      queryFn: (body, { getState, extra }) =>
        backendCall<null>(
          extra,
          '/api/teams/select',
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', ...identityHeaders(getState) },
            body: JSON.stringify({ team_id: body.team_id, user_id: body.user_id }),
          },
          'Failed to select team',
          false,
        ),
      invalidatesTags: ['Teams'],
    }),
  }),
});

export const { useListTeamsQuery, useSelectTeamMutation } = teamsApi;
