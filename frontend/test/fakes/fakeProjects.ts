// The project routes of the fake Python service: creation from an upload
// or a data view, edits, duplication and deletion on a project list that
// the fake backend may share, outline and app generation as tasks the test
// completes (with the live event the service sends), and the components a
// project's editors read and change.

import type { LoggedRequest, RouteHandler, ScriptedAnswer } from './fakeDataApi';
import { emptyWorkspace, installWorkspaceRoutes, type WorkspaceState } from './fakeWorkspace';

export interface FakeProject {
  project_id: string;
  name: string;
  description: string | null;
  created: string;
  updated: string;
  tags: string[];
  team_id: string | null;
  draft: boolean;
  data_views: string[];
  [field: string]: unknown;
}

// One project of a returning user.
export const existingProject: FakeProject = {
  project_id: 'p-existing',
  name: 'Quarterly sales',
  description: null,
  created: '2025-01-01T10:00:00',
  updated: '2025-01-02T10:00:00',
  tags: [],
  team_id: null,
  draft: false,
  data_views: [],
};

// A project with a description, for the workspace pages that show one.
export const salesProject: FakeProject = {
  project_id: 'p-sales',
  name: 'Sales app',
  description: 'Sales by month and region',
  created: '2025-03-01T09:00:00',
  updated: '2025-03-02T09:00:00',
  tags: [],
  team_id: null,
  draft: false,
  data_views: [],
};

export interface FakeTask {
  task_id: string;
  project_id: string;
  type: string;
  status: 'running' | 'completed' | 'error' | 'cancelled';
  message?: string;
  component_id?: string;
  created_at: string;
}

export interface FakeComponent {
  id: string;
  key: string;
  name: string;
  type: string;
  status: string | null;
  prompt: string;
  prompt_edits: boolean;
  can_delete: boolean;
  [field: string]: unknown;
}

// A generated component of a project's app: the user's prompt and, when
// given, the description the model wrote of it (`spec_content`).
export function fakeComponent(key: string, type: string, name: string, prompt = '', spec?: string): FakeComponent {
  return {
    id: `id-${key}`,
    key,
    name,
    type,
    status: 'complete',
    prompt,
    ...(spec === undefined ? {} : { spec_content: spec }),
    prompt_edits: false,
    can_delete: type === 'chart',
  };
}

// The prompt of a layout arranged in the layout editor: a JSON record of
// the grid, unlike the description the model writes of the layout.
export function gridLayoutPrompt(keys: string[]): string {
  return JSON.stringify({
    editMode: 'gui',
    items: keys.map((id, row) => ({ id, x: 0, y: row, w: 12 })),
    hiddenIds: [],
    badges: [{ id: 'created_by', text: '**Created by:** Velmora Studio', icon: 'user', editable: true }],
    plaintext: '',
  });
}

// The components a report of two charts is made from. Each prompt differs
// from the description the model wrote, so a report that reads the prompt
// shows the wrong text.
export function reportComponents(): FakeComponent[] {
  return [
    fakeComponent(
      'sales',
      'chart',
      'Sales by site',
      'Bars of the sales per site',
      '- Chart: bars\n- Card description: "Sales per site"',
    ),
    fakeComponent('defects', 'chart', 'Defects', 'Defects per line, with the numbers', '- Chart: line\n- Data Table'),
    fakeComponent('layout', 'layout', 'Layout', gridLayoutPrompt(['sales', 'defects']), '- Tags: Owner (Ops)'),
  ];
}

export interface StudioState {
  // The backend's list when shared with the fake backend.
  projects: FakeProject[];
  uploads: { project_id: string; fileName: string; bytes: number; params: string }[];
  outlines: Record<string, unknown>;
  tasks: FakeTask[];
  components: Record<string, FakeComponent[]>;
  dataViews: { id: string; key: string; name: string; use_duckdb: boolean }[];
  generated: { project_id: string; body: unknown }[];
  workspace: WorkspaceState;
  // Answers of the hosting routes by "<platform>/<operation>" (publish,
  // update, details, update-metadata), taken in turn; the last one stays.
  // A successful publish adds a deployment to the project.
  apps: Record<string, ScriptedAnswer[]>;
}

export function emptyStudio(projects: FakeProject[] = []): StudioState {
  return {
    projects,
    uploads: [],
    outlines: {},
    tasks: [],
    components: {},
    dataViews: [],
    generated: [],
    workspace: emptyWorkspace(),
    apps: {},
  };
}

export interface FakeStudio {
  state: StudioState;
  // Ends a task and tells the page as the service does.
  finishTask(taskId: string, status: FakeTask['status'], extra?: { outline?: unknown; message?: string }): void;
  addComponents(projectId: string, components: FakeComponent[]): void;
}

type Route = (method: string, pattern: string, handler: RouteHandler) => void;

const json = (body: unknown, status = 200): ScriptedAnswer => ({ status, body });
const parse = (request: LoggedRequest): Record<string, unknown> => {
  try {
    return JSON.parse(request.body) as Record<string, unknown>;
  } catch {
    return {};
  }
};

// The named parts of a multipart body: file name and size, or text.
function multipart(request: LoggedRequest): Record<string, { fileName?: string; value: string }> {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/
    .exec(String(request.headers['content-type']))
    ?.slice(1)
    .find(Boolean);
  if (!boundary) return {};
  const parts: Record<string, { fileName?: string; value: string }> = {};
  for (const chunk of request.body.split(`--${boundary}`)) {
    const split = chunk.indexOf('\r\n\r\n');
    if (split < 0) continue;
    const head = chunk.slice(0, split);
    const name = /name="([^"]*)"/.exec(head)?.[1];
    if (!name) continue;
    const fileName = /filename="([^"]*)"/.exec(head)?.[1];
    parts[name] = {
      ...(fileName !== undefined ? { fileName } : {}),
      value: chunk.slice(split + 4).replace(/\r\n$/, ''),
    };
  }
  return parts;
}

export function installProjectRoutes(route: Route, push: (event: unknown) => void, state: StudioState): FakeStudio {
  let counter = 0;
  const nextId = (prefix: string) => `${prefix}-${++counter}`;
  const now = () => new Date().toISOString().slice(0, 19);
  const project = (id: string) => state.projects.find((p) => p.project_id === id);
  const notFound = json({ detail: 'Project not found' }, 404);
  const newProject = (fields: Partial<FakeProject>): FakeProject => {
    const created = now();
    const record: FakeProject = {
      project_id: nextId('project'),
      name: '',
      description: null,
      created,
      updated: created,
      tags: [],
      team_id: null,
      draft: true,
      data_views: [],
      ...fields,
    };
    state.projects.push(record);
    return record;
  };
  const startTask = (projectId: string, type: string, componentId?: string): FakeTask => {
    const task: FakeTask = {
      task_id: nextId('task'),
      project_id: projectId,
      type,
      status: 'running',
      created_at: new Date().toISOString(),
      ...(componentId ? { component_id: componentId } : {}),
    };
    state.tasks.push(task);
    return task;
  };
  const component = (projectId: string, key: string) => state.components[projectId]?.find((c) => c.key === key);

  route('POST', '/ai-studio/projects', (request) => {
    const parts = multipart(request);
    if (!parts.file) return json({ detail: 'No file uploaded' }, 422);
    const record = newProject({});
    state.uploads.push({
      project_id: record.project_id,
      fileName: parts.file.fileName ?? '',
      bytes: Buffer.byteLength(parts.file.value),
      params: parts.params?.value ?? '',
    });
    return json({ project_id: record.project_id });
  });
  route('POST', '/ai-studio/projects/from-data-view', (request) => {
    const viewId = String(parse(request).data_view_id ?? '');
    return json({ project_id: newProject({ data_views: [viewId] }).project_id });
  });
  route('PUT', '/ai-studio/projects/:id', (request, { id }) => {
    const record = project(id!);
    if (!record) return notFound;
    Object.assign(record, parse(request), { updated: now() });
    return json(record);
  });
  route('DELETE', '/ai-studio/projects/:id', (_r, { id }) => {
    const at = state.projects.findIndex((p) => p.project_id === id);
    if (at < 0) return notFound;
    state.projects.splice(at, 1);
    return json({ status: 'deleted' });
  });
  route('POST', '/ai-studio/projects/:id/duplicate', (_r, { id }) => {
    const record = project(id!);
    if (!record) return notFound;
    const copy = newProject({ ...record, project_id: undefined, name: `${record.name} (copy)` });
    copy.project_id = nextId('project');
    return json({ project_id: copy.project_id });
  });
  route('POST', '/ai-studio/projects/:id/generate/outline', (_r, { id }) => {
    if (!project(id!)) return notFound;
    return json({ task_id: startTask(id!, 'outline_generation').task_id });
  });
  route('GET', '/ai-studio/projects/:id/outline', (_r, { id }) => json(state.outlines[id!] ?? {}));
  route('POST', '/ai-studio/projects/:id/generate', (request, { id }) => {
    const record = project(id!);
    if (!record) return notFound;
    const body = parse(request);
    state.generated.push({ project_id: id!, body });
    record.draft = false;
    // The service names a project made from a data file after the outline
    // it generates from; a name the user already gave stays.
    const outline = (body.app_outline ?? {}) as { project_name?: unknown; project_description?: unknown };
    if (!record.name && typeof outline.project_name === 'string') record.name = outline.project_name;
    if (record.description === null && typeof outline.project_description === 'string') {
      record.description = outline.project_description;
    }
    return json({ task_id: startTask(id!, 'app_generation').task_id });
  });
  route('GET', '/ai-studio/projects/:id/tasks', (_r, { id }) =>
    json({ active_tasks: state.tasks.filter((t) => t.project_id === id && t.status !== 'cancelled') }),
  );
  route('GET', '/ai-studio/projects/:id/tasks/:task', (_r, { id, task }) => {
    const found = state.tasks.find((t) => t.project_id === id && t.task_id === task);
    return found ? json(found) : json({ detail: 'Task not found' }, 404);
  });
  route('DELETE', '/ai-studio/projects/:id/tasks/:task', (_r, { task }) => {
    const found = state.tasks.find((t) => t.task_id === task);
    if (!found) return json({ detail: 'Task not found' }, 404);
    found.status = 'cancelled';
    return json({ status: 'cancelled' });
  });
  route('GET', '/ai-studio/projects/:id/components', (_r, { id }) => {
    const list = state.components[id!] ?? [];
    const one = (key: string) => list.find((c) => c.key === key) ?? null;
    return json({
      components: {
        theme: one('theme'),
        filter_component: one('filter_component'),
        data_table: one('data_table'),
        data_cards: one('data_cards'),
        charts: list.filter((c) => c.type === 'chart'),
        layout: list.filter((c) => c.key === 'layout'),
      },
    });
  });
  route('POST', '/ai-studio/projects/:id/components', (request, { id }) => {
    const body = parse(request);
    const key = nextId('chart');
    const created: FakeComponent = {
      id: `id-${key}`,
      key,
      name: String(body.title ?? key),
      type: String(body.type ?? 'chart'),
      status: 'generating',
      prompt: String(body.prompt ?? ''),
      prompt_edits: false,
      can_delete: true,
    };
    (state.components[id!] ??= []).push(created);
    return json({ component: created });
  });
  route('DELETE', '/ai-studio/projects/:id/components/:key', (_r, { id, key }) => {
    const list = state.components[id!] ?? [];
    const at = list.findIndex((c) => c.key === key);
    if (at < 0) return json({ detail: 'Component not found' }, 404);
    list.splice(at, 1);
    return json({ status: 'deleted' });
  });
  route('GET', '/ai-studio/projects/:id/components/:key', (_r, { id, key }) => {
    const found = component(id!, key!);
    return found ? json({ component: found }) : json({ detail: 'Component not found' }, 404);
  });
  route('PUT', '/ai-studio/projects/:id/components/:key/prompt', (request, { id, key }) => {
    const found = component(id!, key!);
    if (!found) return json({ detail: 'Component not found' }, 404);
    found.prompt = String(parse(request).prompt ?? '');
    found.prompt_edits = true;
    return json({ component: found });
  });
  route('PUT', '/ai-studio/projects/:id/components/:key/prompt/sync', (_r, { id, key }) => {
    const found = component(id!, key!);
    if (!found) return json({ detail: 'Component not found' }, 404);
    found.prompt_edits = false;
    return json({ task_id: startTask(id!, 'component_prompt_sync', found.id).task_id });
  });
  route('PUT', '/ai-studio/projects/:id/components/:key/regenerate', (_r, { id, key }) => {
    const found = component(id!, key!);
    if (!found) return json({ detail: 'Component not found' }, 404);
    return json({ task_id: startTask(id!, 'component_regenerate', found.id).task_id });
  });
  route('GET', '/ai-studio/projects/:id', (_r, { id }) => {
    const record = project(id!);
    return record ? json({ id: record.project_id, deployments: [], ...record }) : notFound;
  });
  route('POST', '/:platform/apps/:operation', (request, { platform, operation }) => {
    if (platform !== 'velmora_cloud' && platform !== 'tessal_bastion') return json({ detail: 'Not Found' }, 404);
    const queue = state.apps[`${platform}/${operation}`] ?? [];
    const answer = (queue.length > 1 ? queue.shift() : queue[0]) ?? json({ detail: 'No scripted answer' }, 500);
    const record = project(String(parse(request).project_id ?? ''));
    if (operation === 'publish' && record && (answer.status ?? 200) < 400) {
      const at = new Date().toISOString();
      const body = (answer.body ?? {}) as Record<string, unknown>;
      const deployments = ((record.deployments as unknown[] | undefined) ?? []).slice();
      deployments.push({
        id: nextId('deployment'),
        platform,
        app_id: String(body.app_id ?? body.app_slug ?? 'app-1'),
        ...(platform === 'tessal_bastion' ? { host: 'bastion.example.test' } : {}),
        created_at: at,
        updated_at: at,
      });
      record.deployments = deployments;
    }
    return answer;
  });
  route('POST', '/ai-studio/data-views', (request) => {
    const body = parse(request);
    const view = {
      id: nextId('dv'),
      key: String(body.key ?? ''),
      name: String(body.name ?? ''),
      use_duckdb: body.use_duckdb === true,
    };
    state.dataViews.push(view);
    return json(view);
  });

  installWorkspaceRoutes(route, state);

  return {
    state,
    finishTask(taskId, status, extra = {}) {
      const task = state.tasks.find((t) => t.task_id === taskId);
      if (!task) throw new Error(`no task ${taskId}`);
      task.status = status;
      if (extra.message !== undefined) task.message = extra.message;
      if (extra.outline !== undefined) state.outlines[task.project_id] = extra.outline;
      push({ event: `${task.type}/status`, payload: { ...task } });
    },
    addComponents(projectId, components) {
      state.components[projectId] = [...(state.components[projectId] ?? []), ...structuredClone(components)];
    },
  };
}
