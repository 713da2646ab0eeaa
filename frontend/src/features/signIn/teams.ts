// The team selection shared by the projects page and the application frame:
// teams are on for a signed-in cloud user with the teams flag; the list is
// read once that user's service-side session has started.

import { useCallback, useEffect } from 'react';
import { requestErrorText } from '../../clients/requestError';
import { track } from '../../clients/analytics';
import { ENABLE_TEAMS } from '../../clients/flags';
import { config } from '../../config';
import { useFeatureFlag } from './flags';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import type { AppDispatch, RootState } from '../../app/store';
import { selectSessionStarted, selectSessionStarting } from './teamSession';
import { teamsApi, useListTeamsQuery, type Team, type TeamsAnswer } from './teamsEndpoints';
import {
  teamChoiceFailed,
  teamChoiceSettled,
  teamChoiceTaken,
  teamChosen,
  teamSendingEnded,
  teamSendingStarted,
} from './teamsSlice';
import { isAuthenticated } from './authSlice';
import { openLink } from '../../ui/openExternal';

export const ALL_PROJECTS = 'all';
export const SELECT_A_TEAM = 'Select a team to create a new project';
export const CREATOR_ROLE_NEEDED = 'You need the creator role to create projects in this team';

export interface TeamOption {
  value: string;
  label: string;
  description?: string;
}

export function selectedTeamOf(answer: TeamsAnswer | undefined): { id: string; team: Team | null } {
  const id = answer?.selected_team_id ?? ALL_PROJECTS;
  return { id, team: answer?.teams.find((t) => t.id === id) ?? null };
}

// The selected team from the cached list (never fetched here).
export function selectSelectedTeam(state: RootState): Team | null {
  return selectedTeamOf(teamsApi.endpoints.listTeams.select()(state).data).team;
}

export function projectCreationPermission(
  enabled: boolean,
  selectedId: string,
  team: Team | null,
): { allowed: boolean; reason?: string } {
  if (!enabled) return { allowed: true };
  if (selectedId === ALL_PROJECTS) return { allowed: false, reason: SELECT_A_TEAM };
  if (team?.role === 'creator') return { allowed: true };
  return { allowed: false, reason: CREATOR_ROLE_NEEDED };
}

export function teamOptions(teams: Team[]): TeamOption[] {
  return [
    ...teams.map((team) => ({ value: team.id, label: team.name })),
    { value: ALL_PROJECTS, label: 'All Projects', description: 'View all projects' },
  ];
}

export function selectorLabel(selectedId: string, team: Team | null): string {
  if (selectedId === ALL_PROJECTS) return 'All Projects';
  return team?.name ?? 'Select Team';
}

export function teamSettingsUrl(externalId: string): string {
  return `https://${config.cloudHost}/team/${externalId}/settings`;
}

// Sends the user's choice, one selection on its way at a time and then the
// newest choice made meanwhile: the service ends with the user's last
// choice, whatever order the answers would have come in. What is still to
// send when the user signs out is dropped.
export function chooseTeam(value: string, userId: string) {
  return async (dispatch: AppDispatch, getState: () => RootState): Promise<void> => {
    dispatch(teamChosen(value));
    const { session, sending } = getState().teams.choice;
    if (sending) return;
    dispatch(teamSendingStarted());
    const current = () => getState().teams.choice.session === session;
    try {
      for (;;) {
        const chosen = getState().teams.choice.queued;
        if (chosen === null || !current()) break;
        dispatch(teamChoiceTaken());
        const request = dispatch(
          teamsApi.endpoints.selectTeam.initiate({ team_id: chosen === ALL_PROJECTS ? null : chosen, user_id: userId }),
        );
        const result = await request;
        // Its answer is read here; the request cache need not keep it.
        request.reset();
        // A failure of a choice the user has since replaced is not theirs to see.
        if ('error' in result && getState().teams.choice.queued === null) {
          dispatch(teamChoiceFailed({ session, failure: requestErrorText(result.error, 'Failed to select team') }));
        }
      }
    } finally {
      dispatch(teamSendingEnded({ session, at: Date.now() }));
    }
  };
}

export function useTeamSelection() {
  const dispatch = useAppDispatch();
  const flag = useFeatureFlag(ENABLE_TEAMS);
  const user = useAppSelector((s) => (isAuthenticated(s) ? s.auth.user : null));
  const cloud = useAppSelector((s) => s.auth.authMethod === 'VELMORA_CLOUD');
  const enabled = flag.value && cloud && user !== null;
  const sessionStarted = useAppSelector(selectSessionStarted);
  const sessionStarting = useAppSelector(selectSessionStarting);
  const teams = useListTeamsQuery(undefined, { skip: !enabled || !sessionStarted });
  const { pending, failure, sending, sentAt } = useAppSelector((s) => s.teams.choice);

  const stored = selectedTeamOf(teams.data);
  const list = teams.data?.teams ?? [];
  // A list that names another team than the choice (changed elsewhere
  // since) is the service's word when it was read after the choice was sent;
  // a read that failed leaves the older list, which is not.
  const readAfterSending = !teams.isFetching && !teams.isError && (teams.startedTimeStamp ?? 0) >= sentAt;
  useEffect(() => {
    if (pending === null || !teams.data || sending) return;
    if (stored.id === pending || readAfterSending) dispatch(teamChoiceSettled());
  }, [dispatch, pending, teams.data, stored.id, sending, readAfterSending]);
  const selectedTeamId = pending ?? stored.id;
  const selectedTeam = pending === null ? stored.team : (list.find((t) => t.id === pending) ?? null);
  const isLoading = flag.isLoading || (enabled && (sessionStarting || !sessionStarted || teams.isLoading));

  const select = useCallback(
    async (value: string) => {
      track('teams_team_selected', {
        team_id: value === ALL_PROJECTS ? null : value,
        is_all_projects: value === ALL_PROJECTS,
      });
      if (!enabled || !user) return;
      await dispatch(chooseTeam(value, user.id));
    },
    [enabled, user, dispatch],
  );

  const openTeamSettings = useCallback(() => {
    if (!selectedTeam) return;
    track('teams_settings_clicked');
    void openLink(teamSettingsUrl(selectedTeam.external_id));
  }, [selectedTeam]);

  return {
    enabled,
    isLoading,
    teams: list,
    options: teamOptions(list),
    selectedTeamId,
    selectedTeam,
    label: selectorLabel(selectedTeamId, selectedTeam),
    emptyText: 'No teams available',
    // While it loads for a cloud user, with its loading mark.
    showSelector: (enabled && list.length > 0) || (cloud && user !== null && isLoading),
    busy: isLoading || sending,
    // Why the last choice did not take effect, until the next one.
    failure,
    permission: projectCreationPermission(enabled, selectedTeamId, selectedTeam),
    select,
    openTeamSettings,
  };
}
