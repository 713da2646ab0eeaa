// The request cache. Endpoints of the Python service use the base request
// (each feature injects its own group); the projects list and the teams calls
// go to the backend's HTTP API and are defined here.

import { createApi } from '@reduxjs/toolkit/query/react';
import { createDataApiBaseQuery, type DataApiError } from '../clients/baseQuery';
import type { CorvaneHttpClientApi } from '../clients/corvaneHttpClient';
import { buildIdentityHeaders, type IdentitySource } from '../clients/identityHeaders';
import { errorMessage } from '../errors';

export const TAG_TYPES = [
  'ProjectsList',
  'DataViewsList',
  'Settings',
  'Teams',
  'EulaStatus',
  'Component',
  'ComponentsList',
  'ProjectOutline',
  'ActiveTasks',
  'PreviewFailures',
  'PreviewLogs',
  'ChartSuggestions',
  'ProjectDataViews',
  'ComponentVersions',
  'ComponentPreviewLogs',
  'TaskStatus',
  'DataView',
  'DataViewLogs',
  'DataViewPreviewStatus',
  'CredentialsList',
  'Conversations',
  'ConversationMessages',
  'FeatureFlags',
  'PublishedAppDetails',
] as const;

export interface ProjectListEntry {
  id: string;
  name?: string | null;
  [field: string]: unknown;
}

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

// One call to the backend's HTTP API as a cache result: its JSON, or
// {status, data} with the body text (the status text when empty).
async function backendCall<T>(
  extra: unknown,
  path: string,
  init: RequestInit,
  fallback: string,
  readBody: boolean,
): Promise<{ data: T } | { error: DataApiError }> {
  try {
    const { corvane } = extra as { corvane: CorvaneHttpClientApi };
    const response = await fetch((await corvane.baseUrl()) + path, init);
    if (response.status < 200 || response.status > 299) {
      const text = await response.text();
      return { error: { status: response.status, data: text === '' ? response.statusText : text } };
    }
    return { data: (readBody ? await response.json() : null) as T };
  } catch (error) {
    return { error: { status: 500, data: errorMessage(error, fallback) } };
  }
}

export const queryApi = createApi({
  reducerPath: 'queryApi',
  baseQuery: createDataApiBaseQuery(),
  tagTypes: TAG_TYPES,
  keepUnusedDataFor: 60,
  refetchOnFocus: false,
  refetchOnReconnect: false,
  refetchOnMountOrArgChange: false,
  invalidationBehavior: 'delayed',
  endpoints: (build) => ({
    getProjectsList: build.query<ProjectListEntry[], void>({
      queryFn: (_arg, { extra }) =>
        backendCall<ProjectListEntry[]>(extra, '/api/projects', {}, 'Failed to fetch projects list', true),
      providesTags: ['ProjectsList'],
    }),
    listTeams: build.query<TeamsAnswer, void>({
      queryFn: (_arg, { getState, extra }) =>
        backendCall<TeamsAnswer>(
          extra,
          '/api/teams',
          { headers: buildIdentityHeaders(getState() as IdentitySource) },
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
            headers: { 'Content-Type': 'application/json', ...buildIdentityHeaders(getState() as IdentitySource) },
            body: JSON.stringify({ team_id: body.team_id, user_id: body.user_id }),
          },
          'Failed to select team',
          false,
        ),
      invalidatesTags: ['Teams'],
    }),
  }),
});

export const { useGetProjectsListQuery, useListTeamsQuery, useSelectTeamMutation } = queryApi;
