// The team selection shared by the projects page and the application frame:
// teams are on for a signed-in cloud user with the teams flag; the list is
// read once that user's service-side session has started.

import { useCallback, useEffect, useRef, useState } from 'react';
import { requestErrorText } from '../../clients/requestError';
import { track } from '../../clients/analytics';
import { ENABLE_TEAMS } from '../../clients/flags';
import { config } from '../../config';
import { useFeatureFlag } from './flags';
import { useAppSelector } from '../../app/hooks';
import type { RootState } from '../../app/store';
import { selectSessionStarted, selectSessionStarting } from './teamSession';
import { teamsApi, useListTeamsQuery, useSelectTeamMutation, type Team, type TeamsAnswer } from './teamsEndpoints';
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

export function useTeamSelection() {
  const flag = useFeatureFlag(ENABLE_TEAMS);
  const user = useAppSelector((s) => (isAuthenticated(s) ? s.auth.user : null));
  const cloud = useAppSelector((s) => s.auth.authMethod === 'VELMORA_CLOUD');
  const enabled = flag.value && cloud && user !== null;
  const sessionStarted = useAppSelector(selectSessionStarted);
  const sessionStarting = useAppSelector(selectSessionStarting);
  const teams = useListTeamsQuery(undefined, { skip: !enabled || !sessionStarted });
  const [sendSelection] = useSelectTeamMutation();
  // The user's newest choice until the service's list names it (or its
  // sending failed): shown in place of the list's, so that a list read
  // before the choice and answered after it does not put the old team back.
  const [pending, setPending] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // One selection on its way at a time, then the newest choice made
  // meanwhile: the service ends with the user's last choice, whatever order
  // the answers would have come in.
  const sending = useRef<{ active: boolean; next: string | null }>({ active: false, next: null });
  const [sendingNow, setSendingNow] = useState(false);

  const stored = selectedTeamOf(teams.data);
  const list = teams.data?.teams ?? [];
  // When the last choice was sent (ms), for a list that names another team
  // (changed elsewhere since): a list read after it is the service's word.
  const sentAt = useRef(0);
  const readAfterSending = !teams.isFetching && (teams.startedTimeStamp ?? 0) >= sentAt.current;
  useEffect(() => {
    if (pending === null || !teams.data || sendingNow) return;
    if (stored.id === pending || readAfterSending) setPending(null);
  }, [pending, teams.data, stored.id, sendingNow, readAfterSending]);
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
      setFailure(null);
      setPending(value);
      const queue = sending.current;
      queue.next = value;
      if (queue.active) return;
      queue.active = true;
      setSendingNow(true);
      try {
        while (queue.next !== null) {
          const chosen = queue.next;
          queue.next = null;
          const result = await sendSelection({ team_id: chosen === ALL_PROJECTS ? null : chosen, user_id: user.id });
          // A failure of a choice the user has since replaced is not theirs to see.
          if ('error' in result && queue.next === null) {
            setPending(null);
            setFailure(requestErrorText(result.error, 'Failed to select team'));
          }
        }
      } finally {
        queue.active = false;
        sentAt.current = Date.now();
        setSendingNow(false);
      }
    },
    [enabled, user, sendSelection],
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
    busy: isLoading || pending !== null,
    // Why the last choice did not take effect, until the next one.
    failure,
    permission: projectCreationPermission(enabled, selectedTeamId, selectedTeam),
    select,
    openTeamSettings,
  };
}
