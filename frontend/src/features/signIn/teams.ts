// The team selection shared by the projects page and the application frame:
// teams are on for a signed-in cloud user with the teams flag; the list is
// read once that user's service-side session has started.

import { useCallback, useState } from 'react';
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
  const [sendSelection, selection] = useSelectTeamMutation();
  const [selecting, setSelecting] = useState(false);

  const { id: selectedTeamId, team: selectedTeam } = selectedTeamOf(teams.data);
  const list = teams.data?.teams ?? [];
  const isLoading = flag.isLoading || (enabled && (sessionStarting || !sessionStarted || teams.isLoading));

  const select = useCallback(
    async (value: string) => {
      track('teams_team_selected', {
        team_id: value === ALL_PROJECTS ? null : value,
        is_all_projects: value === ALL_PROJECTS,
      });
      if (!enabled || !user) return;
      setSelecting(true);
      try {
        await sendSelection({ team_id: value === ALL_PROJECTS ? null : value, user_id: user.id });
      } finally {
        setSelecting(false);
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
    showSelector: enabled && list.length > 0,
    busy: isLoading || selecting || selection.isLoading,
    permission: projectCreationPermission(enabled, selectedTeamId, selectedTeam),
    select,
    openTeamSettings,
  };
}
