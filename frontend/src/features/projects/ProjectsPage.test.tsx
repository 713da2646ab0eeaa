import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeProject } from '../../../test/fakes/fakeProjects';
import { useRequestGate } from '../../../test/fakes/requestGate';
import { renderInStore, settle, signedInStore, useMemoryService } from '../../../test/renderPage';
import { navigateTo } from '../../app/navigation';
import { NewProjectButton } from './NewProjectButton';
import ProjectsPage from './ProjectsPage';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const gate = useRequestGate(service);

const project = (id: string, fields: Partial<FakeProject> = {}): FakeProject => ({
  project_id: id,
  name: `Project ${id}`,
  description: null,
  created: '2025-01-01T10:00:00',
  updated: '2025-01-01T10:00:00',
  tags: [],
  team_id: null,
  draft: false,
  data_views: [],
  ...fields,
});

async function show(projects: FakeProject[]) {
  service.api.studio.state.projects.push(...projects);
  renderInStore(service.store, <ProjectsPage />);
  await settle();
}

const titles = () => screen.queryAllByTestId('project-card').map((card) => card.getAttribute('aria-label'));
const openMenu = async (name: string, item: string) => {
  const card = screen.getByRole('button', { name });
  const trigger = within(card).getByRole('button', { name: 'Project options' });
  await user.click(trigger);
  await settle();
  await user.click(screen.getByRole('menuitem', { name: item }));
  await settle();
};

describe('the projects page', () => {
  it('takes a user without projects into the setup flow once per visit', async () => {
    await show([]);
    expect(service.store.getState().routing.app).toBe('project-setup');
    act(() => void service.store.dispatch(navigateTo('projects')));
    await settle();
    expect(service.store.getState().routing.app).toBe('projects');
  });

  it.each<[string, { success: boolean }, string]>([
    ['into a new data view when the provider calls tools', { success: true }, 'data-view-detail'],
    ['into the setup flow when it does not', { success: false }, 'project-setup'],
  ])('with data views on, takes a user without projects %s', async (_name, toolCalls, page) => {
    service.analytics.variants = { 'enable-data-views': { value: 'on' }, 'enable-duckdb': { value: 'on' } };
    service.api.route('POST', '/ai-studio/settings/test-tool-calls', () => ({ body: toolCalls }));
    await show([]);
    expect(service.store.getState().routing.app).toBe(page);
    if (!toolCalls.success) return;
    const [view] = service.api.studio.state.dataViews;
    expect(view).toEqual({
      id: 'dv-1',
      key: expect.stringMatching(/^data-view-17364672000\d\d$/),
      name: `Data View ${new Date(Date.UTC(2025, 0, 10)).toLocaleDateString()}`,
      use_duckdb: true,
    });
    expect(service.store.getState().routing.path).toEqual(['dv-1']);
    expect(service.store.getState().project.selected_project_id).toBe(service.api.studio.state.projects[0]!.project_id);
  });

  it('offers the header button, which reads "Creating..." while a data view is made', async () => {
    service.analytics.variants = { 'enable-data-views': { value: 'on' } };
    service.api.route('POST', '/ai-studio/data-views', () => ({ body: { id: 'dv-9' }, delayMs: 0 }));
    let answer: (value: { body: unknown }) => void = () => undefined;
    service.api.route('POST', '/ai-studio/projects/from-data-view', () => new Promise((done) => (answer = done)));
    renderInStore(service.store, <NewProjectButton />);
    await settle();
    await user.click(screen.getByRole('button', { name: 'New project' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Creating...' }).hasAttribute('disabled')).toBe(true);
    answer({ body: { project_id: 'p-9' } });
    await settle();
    expect(screen.getByRole('button', { name: 'New project' })).toBeTruthy();
    expect(service.store.getState().routing).toMatchObject({ app: 'data-view-detail', path: ['dv-9'] });
  });

  // The page and the header start one and the same creation: whichever
  // starts it, the other reads "Creating..." and cannot start a second.
  it.each<[string, FakeProject[], (() => HTMLElement) | null]>([
    ['the page, for an empty list', [], null],
    ['the page\'s "New Project" card', [project('a')], () => screen.getByRole('button', { name: /New Project/ })],
    ['the header', [project('a')], () => screen.getByRole('button', { name: 'New project' })],
  ])('makes one data view and one project when %s starts the creation', async (_name, projects, start) => {
    service.analytics.variants = { 'enable-data-views': { value: 'on' } };
    let answer: (value: { body: unknown }) => void = () => undefined;
    service.api.route('POST', '/ai-studio/data-views', () => new Promise((done) => (answer = done)));
    service.api.route('POST', '/ai-studio/projects/from-data-view', () => ({ body: { project_id: 'p-9' } }));
    service.api.studio.state.projects.push(...projects);
    renderInStore(
      service.store,
      <>
        <NewProjectButton />
        <ProjectsPage />
      </>,
    );
    await settle();
    if (start) await user.click(start());
    await settle();

    const header = screen.getByRole('button', { name: 'Creating...' });
    expect(header.hasAttribute('disabled')).toBe(true);
    expect(screen.queryByRole('button', { name: /New Project/ })).toBeNull();
    await user.click(header);
    await settle();
    expect(service.api.requestsTo('POST', '/ai-studio/data-views')).toHaveLength(1);

    answer({ body: { id: 'dv-9' } });
    await settle();
    expect(service.api.requestsTo('POST', '/ai-studio/projects/from-data-view')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'New project' }).hasAttribute('disabled')).toBe(false);
    expect(service.store.getState().routing).toMatchObject({ app: 'data-view-detail', path: ['dv-9'] });
  });

  it('shows a failed list and starts nothing', async () => {
    service.api.route('GET', '/api/projects', () => ({ status: 502, raw: 'metadata file locked' }));
    await show([]);
    expect(screen.getByRole('alert').textContent).toBe('metadata file locked');
    expect(service.store.getState().routing.app).toBe('projects');
    expect(screen.queryByPlaceholderText('Search projects...')).toBeNull();
  });

  it('searches, sorts, filters by tag and keeps the sort', async () => {
    await show([
      project('a', { name: 'Sales', created: '2025-01-03T10:00:00', tags: ['finance'] }),
      project('b', { name: '', created: '2025-01-01T10:00:00' }),
      project('c', { name: 'Churn', created: '2025-01-02T10:00:00', tags: ['finance', 'q1'] }),
    ]);
    expect(titles()).toEqual(['Sales', 'Churn', 'Draft Project']);
    await user.click(screen.getByRole('button', { name: 'Name' }));
    await user.click(screen.getByRole('button', { name: 'Sort descending' }));
    expect(titles()).toEqual(['Churn', 'Draft Project', 'Sales']);
    expect([localStorage.getItem('projectsSortField'), localStorage.getItem('projectsSortDirection')]).toEqual([
      'name',
      'asc',
    ]);

    await user.keyboard('{Control>}f{/Control}');
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Search projects...'));
    await user.keyboard('DRAFT');
    expect(titles()).toEqual(['Draft Project']);
    await user.click(screen.getByRole('button', { name: 'Clear search' }));
    await user.click(within(screen.getByRole('button', { name: 'Churn' })).getByRole('button', { name: 'q1' }));
    expect(titles()).toEqual(['Churn']);
    await user.type(screen.getByPlaceholderText('Search projects...'), 'sales');
    expect(screen.getByText(/No projects match your filters/).textContent).toBe(
      'No projects match your filters (tags: q1).',
    );
    expect(screen.getByText('New Project')).toBeTruthy();
  });

  it('saves edited details, sending tags only when they changed', async () => {
    await show([project('a', { name: 'Sales', description: 'Revenue', tags: ['finance'] })]);
    await openMenu('Sales', 'Edit Details');
    const save = screen.getByRole('button', { name: 'Save Changes' });
    expect(save.hasAttribute('disabled')).toBe(true);
    await user.clear(screen.getByPlaceholderText('Enter project title'));
    await user.type(screen.getByPlaceholderText('Enter project title'), ' Sales 2025 ');
    await user.click(save);
    await settle();
    expect(JSON.parse(service.api.requestsTo('PUT', '/ai-studio/projects/a')[0]!.body)).toEqual({
      name: 'Sales 2025',
      description: 'Revenue',
    });

    await openMenu('Sales 2025', 'Edit Details');
    const tag = screen.getByPlaceholderText('Enter tag name');
    await user.type(tag, '  My Big Tag {Enter}');
    expect(screen.getByRole('button', { name: 'Remove my-big-tag' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    await settle();
    expect(JSON.parse(service.api.requestsTo('PUT', '/ai-studio/projects/a')[1]!.body)).toEqual({
      name: 'Sales 2025',
      description: 'Revenue',
      tags: ['finance', 'my-big-tag'],
    });
    expect(service.api.studio.state.projects[0]!.tags).toEqual(['finance', 'my-big-tag']);
  });

  it('suggests known tags while typing and hides them on Escape or when the field is left', async () => {
    await show([
      project('a', { name: 'Sales', tags: ['finance'] }),
      project('b', { name: 'Fraud', tags: ['fintech', 'ops', 'finops'] }),
    ]);
    await openMenu('Sales', 'Edit Details');
    expect(screen.getByText('Quick add from existing tags:')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^\+ / }).map((b) => b.textContent)).toEqual([
      '+ finops',
      '+ fintech',
      '+ ops',
    ]);
    const field = screen.getByPlaceholderText('Enter tag name');
    const suggestions = () => screen.queryAllByRole('option').map((o) => o.textContent);
    await user.type(field, 'FIN');
    expect(suggestions()).toEqual(['finops', 'fintech']);
    await user.keyboard('{Escape}');
    expect(suggestions()).toEqual([]);
    expect(screen.getByRole('dialog', { name: 'Edit Project' })).toBeTruthy();
    await user.clear(field);
    await user.type(field, 'fint');
    // Leaving the field by keyboard: its hide waits out the timer.
    await user.tab();
    expect(document.activeElement).not.toBe(field);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(suggestions()).toEqual(['fintech']);
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(suggestions()).toEqual([]);
    await user.keyboard('{Escape}');
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Edit Project' })).toBeNull();
  });

  it('reports failed actions and opens projects where they live', async () => {
    service.api.route('DELETE', '/ai-studio/projects/:id', () => ({ status: 500, body: { detail: 'disk full' } }));
    await show([
      project('a', { name: 'Sales' }),
      project('d', { name: 'Draft view', draft: true, data_views: ['dv7'] }),
    ]);
    await openMenu('Sales', 'Delete Project');
    expect(screen.getByText('Are you sure you want to delete Sales?')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Delete Project' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Failed to delete project');

    await openMenu('Sales', 'Duplicate Project');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(titles()).toContain('Sales (copy)');

    await user.click(screen.getByRole('button', { name: 'Draft view' }));
    expect(service.store.getState().routing).toMatchObject({ app: 'data-view-detail', path: ['dv7'] });
    expect(service.store.getState().project.selected_project_id).toBe('d');
  });

  // Only a list that is empty when the page opens takes the user into a
  // new project: one the user emptied stays where they are.
  it.each<[string, boolean]>([
    ['with data views off', false],
    ['with data views on', true],
  ])('makes nothing new when the user deletes their last project, %s', async (_case, dataViews) => {
    if (dataViews) service.analytics.variants = { 'enable-data-views': { value: 'on' } };
    await show([project('a', { name: 'Sales' })]);
    await openMenu('Sales', 'Delete Project');
    await user.click(screen.getByRole('button', { name: 'Delete Project' }));
    await settle();
    expect(service.api.studio.state.projects).toEqual([]);
    expect(titles()).toEqual([]);
    expect(service.store.getState().routing.app).toBe('projects');
    expect(service.api.studio.state.dataViews).toEqual([]);
    expect(service.api.requestsTo('POST', '/ai-studio/projects/from-data-view')).toEqual([]);
    // The way into a new project is still offered.
    expect(screen.getByRole('button', { name: /New Project/ })).toBeTruthy();
  });
});

describe('a user without projects, with teams on', () => {
  const team = (id: string, role: string) => ({
    id,
    external_id: `ext-${id}`,
    name: `Team ${id}`,
    description: null,
    role,
  });
  beforeEach(() => {
    // Teams are a cloud matter: the store of a cloud user, whose session the team selection starts.
    service.store.close();
    service.store = signedInStore('VELMORA_CLOUD', service.corvane);
    service.api.route('POST', '/auth/session', () => ({ body: {} }));
  });

  // The page takes the user into a new project only where they may make
  // one: a refused creation stays a disabled "New Project" with its reason.
  it.each<[string, string | null, string, boolean, string | null]>([
    [
      'a viewer of the selected team',
      't2',
      'viewer',
      false,
      'You need the creator role to create projects in this team',
    ],
    ['a user with "All Projects" selected', null, 'creator', false, 'Select a team to create a new project'],
    ['a viewer with data views on', 't2', 'viewer', true, 'You need the creator role to create projects in this team'],
    ['a creator of the selected team', 't2', 'creator', false, null],
  ])('takes %s into a new project only when they may make one', async (_case, selected, role, dataViews, refusal) => {
    service.analytics.variants = {
      'ff-enable-teams-ui': { value: 'on' },
      ...(dataViews ? { 'enable-data-views': { value: 'on' } } : {}),
    };
    service.api.route('GET', '/api/teams', () => ({ body: { teams: [team('t2', role)], selected_team_id: selected } }));
    await show([]);
    await settle();
    if (refusal === null) {
      expect(service.store.getState().routing.app).toBe('project-setup');
      return;
    }
    expect(service.store.getState().routing.app).toBe('projects');
    expect(service.api.studio.state.dataViews).toEqual([]);
    expect(service.api.studio.state.projects).toEqual([]);
    expect(screen.getByRole('button', { name: /New Project/ }).getAttribute('title')).toBe(refusal);
  });
});

describe('a new project through a data view', () => {
  // The creation has two steps; the user goes to another page during either.
  it.each<[string, string]>([
    ['its data view', '/ai-studio/data-views'],
    ['its project', '/ai-studio/projects/from-data-view'],
  ])('made after the user went elsewhere does not take them there (waiting for %s)', async (_case, path) => {
    service.analytics.variants = { 'enable-data-views': { value: 'on' } };
    await show([project('a', { name: 'Sales' })]);
    const rule = gate.hold('POST', path);
    await user.click(screen.getByRole('button', { name: /New Project/ }));
    const answer = await rule.next();
    act(() => void service.store.dispatch(navigateTo('user-settings')));
    await answer.release();
    await settle();
    expect(service.store.getState().routing.app).toBe('user-settings');
    expect(service.store.getState().project.selected_project_id).toBeNull();
    expect(service.store.getState().newProject.creating).toBe(false);
  });

  // A creation that fails says why on the page, and the next try clears it.
  it.each<[string, string, 500 | 'network', string]>([
    [
      'its data view is refused',
      '/ai-studio/data-views',
      500,
      'An error occurred while creating the project: Data view limit reached',
    ],
    [
      'its project is lost on a dropped connection',
      '/ai-studio/projects/from-data-view',
      'network',
      'An error occurred while creating the project. Please try again.',
    ],
  ])('tells the user when %s', async (_case, path, how, alert) => {
    service.analytics.variants = { 'enable-data-views': { value: 'on' } };
    await show([project('a', { name: 'Sales' })]);
    const rule = gate.hold('POST', path, { times: 1, answer: 'release' });
    await user.click(screen.getByRole('button', { name: /New Project/ }));
    await (await rule.next()).fail(how, 'Data view limit reached');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(alert);
    expect(titles()).toEqual(['Sales']);
    await user.click(screen.getByRole('button', { name: /New Project/ }));
    await settle();
    expect(service.store.getState().routing.app).toBe('data-view-detail');
  });
});

describe('editing a project, when the save answers late or fails', () => {
  const SAVE = '/ai-studio/projects/:id';
  const titleField = () => screen.getByPlaceholderText('Enter project title') as HTMLInputElement;
  const rename = async (name: string, title: string) => {
    await openMenu(name, 'Edit Details');
    await user.clear(titleField());
    await user.type(titleField(), title);
  };

  it('turns "Save Changes" off until its answer: a double click saves once', async () => {
    await show([project('a', { name: 'Sales' })]);
    const save = gate.hold('PUT', SAVE);
    await rename('Sales', 'Sales 2025');
    await user.dblClick(screen.getByRole('button', { name: 'Save Changes' }));
    const first = await save.next();
    await settle();
    expect(screen.getByRole('button', { name: 'Save Changes' }).hasAttribute('disabled')).toBe(true);
    await first.release();
    await settle();
    expect(save.held).toHaveLength(1);
    expect(screen.queryByRole('dialog', { name: 'Edit Project' })).toBeNull();
  });

  it('keeps the typed title on screen with the failure', async () => {
    await show([project('a', { name: 'Sales' })]);
    const save = gate.hold('PUT', SAVE, { answer: 'release' });
    await rename('Sales', 'Sales 2025');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    await (await save.next()).fail(500, 'disk full');
    await settle();
    expect(titleField().value).toBe('Sales 2025');
    expect(within(screen.getByRole('dialog', { name: 'Edit Project' })).getByRole('alert').textContent).toBe(
      'Failed to update project',
    );
    expect(screen.getByRole('button', { name: 'Save Changes' }).hasAttribute('disabled')).toBe(false);
  });

  // The list is read again after every save; until it answers, the page
  // shows what the service took, and a dialog opened meanwhile starts from it.
  it('shows the saved details while the list is read again, and a later save keeps them', async () => {
    await show([project('a', { name: 'Sales' })]);
    const list = gate.hold('GET', '/api/projects', { times: 1 });
    await rename('Sales', 'Sales 2025');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    const reread = await list.next();
    await settle();
    expect(titles()).toEqual(['Sales 2025']);
    await openMenu('Sales 2025', 'Edit Details');
    expect(titleField().value).toBe('Sales 2025');
    await user.type(screen.getByPlaceholderText('Enter project description'), 'Monthly');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    await settle();
    await reread.release();
    await settle();
    expect(service.api.studio.state.projects[0]).toMatchObject({ name: 'Sales 2025', description: 'Monthly' });
  });

  it('takes a deleted project off the page while the list is read again', async () => {
    await show([project('a', { name: 'Sales' }), project('b', { name: 'Churn' })]);
    const list = gate.hold('GET', '/api/projects', { times: 1 });
    await openMenu('Sales', 'Delete Project');
    await user.click(screen.getByRole('button', { name: 'Delete Project' }));
    const reread = await list.next();
    await settle();
    expect(titles()).toEqual(['Churn']);
    await reread.release();
    await settle();
    expect(titles()).toEqual(['Churn']);
  });

  // What the page shows in the meantime gives way to the list read after the
  // change: whatever else the service changed meanwhile shows.
  it.each<[string, 'PUT' | 'DELETE']>([
    ['an edit', 'PUT'],
    ['a deletion', 'DELETE'],
  ])('shows the list read again after %s', async (_case, method) => {
    await show([project('a', { name: 'Sales' }), project('b', { name: 'Churn' })]);
    const change = gate.hold(method, SAVE, { answer: 'release' });
    if (method === 'PUT') {
      await rename('Sales', 'Sales 2025');
      await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    } else {
      await openMenu('Sales', 'Delete Project');
      await user.click(screen.getByRole('button', { name: 'Delete Project' }));
    }
    const held = await change.next();
    service.api.studio.state.projects.find((p) => p.project_id === 'b')!.name = 'Churn by region';
    await held.release();
    await settle();
    expect(titles()).toContain('Churn by region');
  });

  // The user closes the dialog while the save is on its way and edits
  // another project: the first save's end leaves that dialog alone.
  it.each<[string, 'release' | 500]>([
    ['answered', 'release'],
    ['failed', 500],
  ])("a save %s after the user moved to another project's dialog leaves it open with its text", async (_c, how) => {
    await show([project('a', { name: 'Sales' }), project('b', { name: 'Churn' })]);
    const save = gate.hold('PUT', SAVE, { times: 1 });
    await rename('Sales', 'Sales 2025');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    const first = await save.next();
    await user.keyboard('{Escape}');
    await settle();
    await rename('Churn', 'Churn by region');
    if (how === 'release') await first.release();
    else await first.fail(how);
    await settle();
    expect(screen.getByRole('dialog', { name: 'Edit Project' })).toBeTruthy();
    expect(titleField().value).toBe('Churn by region');
  });
});
