// The projects list as the page shows it: display names, filters, order,
// known tags, card colours, team access and tag editing. Pure functions.

import { ALL_PROJECTS } from '../signIn';

export interface ProjectItem {
  project_id: string;
  name?: string | null;
  description?: string | null;
  created?: string;
  updated?: string | null;
  tags?: string[] | null;
  team_id?: string | null;
  draft?: boolean;
  data_views?: string[];
}

export type SortField = 'created' | 'updated' | 'name';
export type SortDirection = 'asc' | 'desc';

export const NO_TAGS = '__no_tags__';
export const DRAFT_NAME = 'Draft Project';
export const TAG_MAX_LENGTH = 25;
export const GRADIENT_COUNT = 11;

export function displayName(project: Pick<ProjectItem, 'name'>): string {
  return project.name ? project.name : DRAFT_NAME;
}

const time = (text: string | null | undefined): number => {
  if (!text) return 0;
  const value = Date.parse(text);
  return Number.isNaN(value) ? 0 : value;
};
export const createdTime = (project: ProjectItem): number => time(project.created);
export const updatedTime = (project: ProjectItem): number => time(project.updated ?? project.created);

const tagsOf = (project: ProjectItem): string[] => project.tags ?? [];

export interface ListFilter {
  search: string;
  tags: string[];
  teamsEnabled: boolean;
  teamId: string;
  sortField: string;
  sortDirection: SortDirection;
}

export function filterProjects(projects: readonly ProjectItem[], filter: ListFilter): ProjectItem[] {
  let list = [...projects];
  if (filter.search !== '') {
    const needle = filter.search.toLowerCase();
    list = list.filter(
      (p) => displayName(p).toLowerCase().includes(needle) || (p.description ?? '').toLowerCase().includes(needle),
    );
  }
  if (filter.tags.includes(NO_TAGS)) list = list.filter((p) => tagsOf(p).length === 0);
  else if (filter.tags.length > 0) list = list.filter((p) => filter.tags.every((t) => tagsOf(p).includes(t)));
  if (filter.teamsEnabled && filter.teamId !== ALL_PROJECTS) list = list.filter((p) => p.team_id === filter.teamId);

  const compare: (a: ProjectItem, b: ProjectItem) => number =
    filter.sortField === 'updated'
      ? (a, b) => updatedTime(a) - updatedTime(b)
      : filter.sortField === 'name'
        ? (a, b) => displayName(a).localeCompare(displayName(b))
        : (a, b) => createdTime(a) - createdTime(b);
  list.sort(compare);
  if (filter.sortDirection === 'desc') list.reverse();
  return list;
}

export function knownTags(projects: readonly ProjectItem[]): string[] {
  return [...new Set(projects.flatMap(tagsOf))].sort();
}

// 32-bit signed h = h*31 + c over the UTF-16 code units.
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

export function gradientIndex(projectId: string): number {
  return Math.abs(stringHash(projectId)) % GRADIENT_COUNT;
}

export interface TeamRef {
  id: string;
  role: string;
}

// Why a card cannot be opened, or null when it can.
export function cardAccess(
  project: Pick<ProjectItem, 'team_id'>,
  teamsEnabled: boolean,
  selectedTeamId: string,
  teams: readonly TeamRef[],
): string | null {
  if (!teamsEnabled) return null;
  if (!project.team_id) {
    return selectedTeamId === ALL_PROJECTS ? 'This project is not assigned to a team' : null;
  }
  const team = teams.find((t) => t.id === project.team_id);
  if (!team) return "This project belongs to a team you don't have access to";
  if (team.role === 'viewer') return 'This project belongs to a team where you have view-only access';
  return null;
}

export function openTarget(project: ProjectItem): string {
  const first = project.data_views?.[0];
  return project.draft && first !== undefined ? `data-view-detail/${first}` : 'project-details';
}

export function normalizeTag(text: string): string {
  return text.trim().replace(/\s+/g, '-').toLowerCase().slice(0, TAG_MAX_LENGTH);
}

// The tags after adding the typed text, or null when nothing is added.
export function addTag(current: readonly string[], typed: string): string[] | null {
  const tag = normalizeTag(typed);
  if (tag === '' || current.includes(tag)) return null;
  return [...current, tag];
}

export function tagSuggestions(known: readonly string[], chosen: readonly string[], typed: string): string[] {
  const needle = typed.trim().toLowerCase();
  if (needle === '') return [];
  return known.filter((t) => t.toLowerCase().includes(needle) && !chosen.includes(t)).slice(0, 5);
}

export function quickAddTags(known: readonly string[], chosen: readonly string[]): string[] {
  return known.filter((t) => !chosen.includes(t)).slice(0, 10);
}

const sameTags = (a: readonly string[], b: readonly string[]): boolean => {
  const x = [...a].sort();
  const y = [...b].sort();
  return x.length === y.length && x.every((t, i) => t === y[i]);
};

export interface EditDraft {
  name: string;
  description: string;
  tags: string[];
}

// What saving the edit dialog sends, or null while saving is not allowed.
export function editUpdates(stored: ProjectItem, draft: EditDraft): Record<string, unknown> | null {
  const name = draft.name.trim();
  const description = draft.description.trim();
  const tagsChanged = !sameTags(tagsOf(stored), draft.tags);
  const changed = name !== (stored.name ?? '').trim() || description !== (stored.description ?? '').trim();
  if (name === '' || !(changed || tagsChanged)) return null;
  return tagsChanged ? { name, description, tags: [...draft.tags] } : { name, description };
}
