// The workspace routes of the fake Python service: the preview server's
// start, restart, stop and status (scripted answers, optionally slow), its
// failures and logs, a project's data views, component versions with
// preview and restore, component logs, suggestions (also from an image) and
// generation logs.

import type { RouteHandler, ScriptedAnswer } from './fakeDataApi';
import type { StudioState } from './fakeProjects';

export interface PreviewAnswer {
  status: string;
  port?: number | null;
  message?: string;
}

export interface FakePreview {
  // The port a running preview reports.
  port: number;
  running: boolean;
  // Answers to the next start (POST) and status (GET) requests, in turn;
  // when empty, a start answers "started" and a status tells the state.
  startAnswers: PreviewAnswer[];
  restartAnswers: PreviewAnswer[];
  statusAnswers: PreviewAnswer[];
  startDelayMs: number;
}

export interface FakeVersion {
  id: string;
  order_number: number;
  created_at: string;
  edit_type: string;
  prompt: string;
  spec: string;
  code: string;
}

export interface WorkspaceState {
  previews: Record<string, FakePreview>;
  failures: Record<string, { component_key: string; error_message: string }[]>;
  logs: Record<string, string>;
  // By "<project id>:<component id>".
  componentLogs: Record<string, string>;
  // By "<project id>/<component key>", oldest first.
  versions: Record<string, FakeVersion[]>;
  // The version a preview shows, by "<project id>/<component key>".
  previewedVersions: Record<string, string | null>;
  dataViews: Record<string, { id: string; code?: string }[]>;
  suggestions: Record<string, unknown>;
  generationLogs: Record<string, unknown[]>;
}

export function emptyWorkspace(): WorkspaceState {
  return {
    previews: {},
    failures: {},
    logs: {},
    componentLogs: {},
    versions: {},
    previewedVersions: {},
    dataViews: {},
    suggestions: {},
    generationLogs: {},
  };
}

export function fakePreview(port: number, fields: Partial<FakePreview> = {}): FakePreview {
  return { port, running: false, startAnswers: [], restartAnswers: [], statusAnswers: [], startDelayMs: 0, ...fields };
}

type Route = (method: string, pattern: string, handler: RouteHandler) => void;
const json = (body: unknown, status = 200): ScriptedAnswer => ({ status, body });

export function installWorkspaceRoutes(route: Route, state: StudioState & { workspace: WorkspaceState }): void {
  const w = state.workspace;
  const previewOf = (id: string) => w.previews[id];
  const answer = (preview: FakePreview, queued: PreviewAnswer | undefined, fallback: PreviewAnswer) => {
    const next = queued ?? fallback;
    // A server that is starting is running by the next question.
    if (['started', 'already_running', 'running', 'starting'].includes(next.status)) preview.running = true;
    return next;
  };

  route('POST', '/ai-studio/projects/:id/preview', (_r, { id }) => {
    const preview = previewOf(id!);
    if (!preview) return json({ status: 'error', message: 'No preview configured' });
    const body = answer(preview, preview.startAnswers.shift(), {
      status: preview.running ? 'already_running' : 'started',
      port: preview.port,
    });
    return { body, delayMs: preview.startDelayMs };
  });
  route('PUT', '/ai-studio/projects/:id/preview/restart', (_r, { id }) => {
    const preview = previewOf(id!);
    if (!preview) return json({ status: 'error', message: 'No preview configured' });
    return json(answer(preview, preview.restartAnswers.shift(), { status: 'started', port: preview.port }));
  });
  route('GET', '/ai-studio/projects/:id/preview', (_r, { id }) => {
    const preview = previewOf(id!);
    if (!preview) return json({ status: 'stopped', port: null });
    return json(
      answer(preview, preview.statusAnswers.shift(), {
        status: preview.running ? 'running' : 'stopped',
        port: preview.running ? preview.port : null,
      }),
    );
  });
  route('DELETE', '/ai-studio/projects/:id/preview', (_r, { id }) => {
    const preview = previewOf(id!);
    if (preview) preview.running = false;
    return json({ status: 'stopped' });
  });
  route('GET', '/ai-studio/projects/:id/preview/failures', (_r, { id }) => json({ failures: w.failures[id!] ?? [] }));
  route('GET', '/ai-studio/projects/:id/preview/logs', (_r, { id }) => json({ logs: w.logs[id!] ?? '' }));
  route('GET', '/ai-studio/projects/:id/preview/logs/components/:component', (_r, { id, component }) =>
    json({ logs: w.componentLogs[`${id}:${component}`] ?? '' }),
  );
  route('GET', '/ai-studio/projects/:id/data-views', (_r, { id }) => json(w.dataViews[id!] ?? []));
  route('GET', '/projects/:id/suggestions', (_r, { id }) =>
    json(w.suggestions[id!] ?? { generation: { status: 'completed' }, suggestions: [] }),
  );
  route('POST', '/projects/:id/suggestions/:suggestion/components', (_r, { id, suggestion }) => {
    const record = w.suggestions[id!] as { suggestions?: { id: string; components?: unknown[] }[] } | undefined;
    const found = record?.suggestions?.find((s) => s.id === suggestion);
    // The built-in showcase entries are not listed, yet make charts too.
    if (!found && !suggestion!.startsWith('carousel-')) return json({ error: 'Suggestion not found' }, 404);
    const key = `${suggestion}_chart`;
    if (found) found.components = [{ component_id: `id-${key}`, component_key: key, status: 'generating' }];
    (state.components[id!] ??= []).push({
      id: `id-${key}`,
      key,
      name: key,
      type: 'chart',
      status: 'generating',
      prompt: '',
      prompt_edits: false,
      can_delete: true,
    });
    return json({ component: { id: `id-${key}`, key, status: 'generating' } });
  });
  // An image to analyse: a running task whose answer names the suggestion
  // it will make; the test ends the task and adds the suggestion.
  let imageTasks = 0;
  route('POST', '/projects/:id/suggestions/from-image', (_r, { id }) => {
    const n = ++imageTasks;
    state.tasks.push({
      task_id: `image-task-${n}`,
      project_id: id!,
      type: 'suggestion_from_image_generation',
      status: 'running',
      created_at: new Date().toISOString(),
    });
    return json({ task_id: `image-task-${n}`, component_id: `image-suggestion-${n}` });
  });
  route('GET', '/ai-studio/projects/:id/generation-logs', (_r, { id }) => json({ logs: w.generationLogs[id!] ?? [] }));

  const versionsOf = (id: string, key: string) => (w.versions[`${id}/${key}`] ??= []);
  const newestFirst = (list: FakeVersion[]) => [...list].sort((a, b) => b.order_number - a.order_number);
  route('GET', '/ai-studio/projects/:id/components/:key/versions', (_r, { id, key }) =>
    json({
      versions: newestFirst(versionsOf(id!, key!)).map(({ id: vid, order_number, created_at, edit_type }) => ({
        id: vid,
        order_number,
        created_at,
        edit_type,
      })),
    }),
  );
  route('GET', '/ai-studio/projects/:id/components/:key/versions/:version', (_r, { id, key, version }) => {
    const found = versionsOf(id!, key!).find((v) => v.id === version);
    return found ? json({ version: found }) : json({ detail: 'Version not found' }, 404);
  });
  route('PUT', '/ai-studio/projects/:id/components/:key/versions/:version/preview', (_r, { id, key, version }) => {
    w.previewedVersions[`${id}/${key}`] = version!;
    return json({ status: 'previewing' });
  });
  route('DELETE', '/ai-studio/projects/:id/components/:key/versions/preview', (_r, { id, key }) => {
    w.previewedVersions[`${id}/${key}`] = null;
    return json({ status: 'cleared' });
  });
  route('PUT', '/ai-studio/projects/:id/components/:key/versions/:version/restore', (_r, { id, key, version }) => {
    const list = versionsOf(id!, key!);
    const found = list.find((v) => v.id === version);
    if (!found) return json({ detail: 'Version not found' }, 404);
    const order = Math.max(...list.map((v) => v.order_number)) + 1;
    const restored = {
      ...found,
      id: `${key}-v${order + 1}`,
      order_number: order,
      created_at: new Date().toISOString(),
      edit_type: 'restored',
    };
    list.push(restored);
    w.previewedVersions[`${id}/${key}`] = null;
    const component = state.components[id!]?.find((c) => c.key === key);
    if (component) {
      component.prompt = found.prompt;
      component.spec_content = found.spec;
      component.implementation_content = found.code;
    }
    return json({ version: restored });
  });
}
