import { describe, expect, it } from 'vitest';
import {
  addTag,
  cardAccess,
  displayName,
  editUpdates,
  filterProjects,
  gradientIndex,
  knownTags,
  NO_TAGS,
  normalizeTag,
  openTarget,
  quickAddTags,
  stringHash,
  tagSuggestions,
  type ListFilter,
  type ProjectItem,
} from './projectList';

const projects: ProjectItem[] = [
  {
    project_id: 'a',
    name: 'Sales',
    description: 'Quarterly revenue',
    created: '2025-01-03T10:00:00',
    tags: ['finance', 'q1'],
    team_id: 't1',
  },
  {
    project_id: 'b',
    name: '',
    description: null,
    created: '2025-01-01T10:00:00',
    updated: '2025-02-01T10:00:00',
    tags: [],
  },
  {
    project_id: 'c',
    name: 'Churn',
    description: 'customer SALES funnel',
    created: '2025-01-02T10:00:00',
    tags: ['finance'],
    team_id: 't2',
  },
  { project_id: 'd', name: 'Zebra', created: '2025-01-04T10:00:00', team_id: 't1' },
];

const base: ListFilter = {
  search: '',
  tags: [],
  teamsEnabled: false,
  teamId: 'all',
  sortField: 'created',
  sortDirection: 'asc',
};
const ids = (list: ProjectItem[]) => list.map((p) => p.project_id).join('');

describe('the projects list', () => {
  it.each<[string, Partial<ListFilter>, string]>([
    ['created ascending', {}, 'bcad'],
    ['created descending', { sortDirection: 'desc' }, 'dacb'],
    ['updated falls back to created', { sortField: 'updated' }, 'cadb'],
    ['names with the draft name', { sortField: 'name' }, 'cbad'],
    ['an unknown field sorts by creation', { sortField: 'size' }, 'bcad'],
    ['search in name or description, any case', { search: 'sales' }, 'ca'],
    ['a nameless project is found as a draft', { search: 'draft' }, 'b'],
    ['every selected tag', { tags: ['finance', 'q1'] }, 'a'],
    ['"No Tags" wins over other tags', { tags: ['finance', NO_TAGS] }, 'bd'],
    ['team filter when teams are on', { teamsEnabled: true, teamId: 't1' }, 'ad'],
    ['team filter ignored when teams are off', { teamId: 't1' }, 'bcad'],
    ['"all" keeps every team', { teamsEnabled: true }, 'bcad'],
  ])('%s', (_name, filter, expected) => {
    expect(ids(filterProjects(projects, { ...base, ...filter }))).toBe(expected);
  });

  it('names projects, knows their tags and opens drafts in their data view', () => {
    expect(displayName({ name: '' })).toBe('Draft Project');
    expect(displayName({ name: null })).toBe('Draft Project');
    expect(knownTags(projects)).toEqual(['finance', 'q1']);
    expect(openTarget({ project_id: 'x', draft: true, data_views: ['dv1', 'dv2'] })).toBe('data-view-detail/dv1');
    expect(openTarget({ project_id: 'x', draft: true, data_views: [] })).toBe('project-details');
    expect(openTarget({ project_id: 'x', draft: false, data_views: ['dv1'] })).toBe('project-details');
  });

  it('hashes ids in 32-bit signed arithmetic', () => {
    expect([stringHash(''), stringHash('abc'), stringHash('Aa'), stringHash('BB')]).toEqual([0, 96354, 2112, 2112]);
    // Overflows to the smallest 32-bit value, whose magnitude still picks a strip.
    expect(stringHash('polygenelubricants')).toBe(-2147483648);
    expect(gradientIndex('polygenelubricants')).toBe(2);
    expect(gradientIndex('abc')).toBe(96354 % 11);
  });
});

describe('team access of a card', () => {
  const teams = [
    { id: 't1', role: 'creator' },
    { id: 't2', role: 'viewer' },
  ];
  it.each<[string | null, boolean, string, string | null]>([
    [null, false, 'all', null],
    [null, true, 'all', 'This project is not assigned to a team'],
    [null, true, 't1', null],
    ['t9', true, 't1', "This project belongs to a team you don't have access to"],
    ['t2', true, 'all', 'This project belongs to a team where you have view-only access'],
    ['t1', true, 't1', null],
  ])('team %s, teams on %s, selected %s', (teamId, enabled, selected, reason) => {
    expect(cardAccess({ team_id: teamId }, enabled, selected, teams)).toBe(reason);
  });
});

describe('tag editing', () => {
  it.each([
    ['  My Big  Tag ', 'my-big-tag'],
    ['a'.repeat(30), 'a'.repeat(25)],
    ['   ', ''],
  ])('normalises %j', (typed, tag) => {
    expect(normalizeTag(typed)).toBe(tag);
  });

  it('adds only new, non-empty tags and suggests unchosen known ones', () => {
    expect(addTag(['x'], 'New Tag')).toEqual(['x', 'new-tag']);
    expect(addTag(['x'], ' X ')).toBeNull();
    expect(addTag([], ' ')).toBeNull();
    const known = [
      'alpha',
      'beta',
      'gamma',
      'delta',
      'epsilon',
      'zeta',
      'eta',
      'theta',
      'iota',
      'kappa',
      'lambda',
      'mu',
    ];
    expect(tagSuggestions(known, ['beta'], 'TA')).toEqual(['delta', 'zeta', 'eta', 'theta', 'iota']);
    expect(tagSuggestions(known, [], '  ')).toEqual([]);
    expect(quickAddTags(known, ['alpha'])).toEqual(known.slice(1, 11));
  });

  const stored: ProjectItem = { project_id: 'p', name: 'Sales', description: 'Revenue', tags: ['b', 'a'] };
  it.each<[string, { name: string; description: string; tags: string[] }, Record<string, unknown> | null]>([
    ['nothing changed', { name: ' Sales ', description: 'Revenue', tags: ['a', 'b'] }, null],
    [
      'a new title, tags unchanged',
      { name: ' Sales 2 ', description: 'Revenue ', tags: ['a', 'b'] },
      { name: 'Sales 2', description: 'Revenue' },
    ],
    [
      'only the tags',
      { name: 'Sales', description: 'Revenue', tags: ['a'] },
      { name: 'Sales', description: 'Revenue', tags: ['a'] },
    ],
    ['an empty title', { name: '  ', description: 'Other', tags: [] }, null],
  ])('save with %s', (_name, draft, updates) => {
    expect(editUpdates(stored, draft)).toEqual(updates);
  });
});
