import { queryApi } from '../../app/queryApi';
import { backendCall } from '../../clients/backendCall';
import { formOf, projectPath } from './paths';

export interface TaskStatus {
  task_id?: string;
  status?: string;
  [field: string]: unknown;
}

type Project = { projectId: string };

export interface ProjectListEntry {
  id: string;
  name?: string | null;
  [field: string]: unknown;
}

export const projectsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    // The list comes from the backend's HTTP API, the rest from the Python service.
    getProjectsList: build.query<ProjectListEntry[], void>({
      queryFn: (_arg, { extra }) =>
        backendCall<ProjectListEntry[]>(extra, '/api/projects', {}, 'Failed to fetch projects list', true),
      providesTags: ['ProjectsList'],
    }),
    createProject: build.mutation<unknown, { file: Blob; customPackages?: string }>({
      query: ({ file, customPackages }) => ({
        path: '/ai-studio/projects',
        method: 'POST',
        body: formOf({ file, params: JSON.stringify({ custom_packages: customPackages ?? '' }) }),
      }),
      // The new project is listed at once, not when the cached list expires.
      invalidatesTags: ['ProjectsList'],
    }),
    createProjectFromDataView: build.mutation<unknown, { dataViewId: string }>({
      query: ({ dataViewId }) => ({
        path: '/ai-studio/projects/from-data-view',
        method: 'POST',
        body: { data_view_id: dataViewId },
      }),
      invalidatesTags: ['ProjectsList'],
    }),
    updateProject: build.mutation<unknown, Project & { updates: Record<string, unknown> }>({
      query: ({ projectId, updates }) => ({ path: projectPath(projectId), method: 'PUT', body: updates }),
      // The list is read again by listAfter, once the change shows.
      async onQueryStarted({ projectId, updates }, api) {
        await listAfter(api, (list) =>
          list.map((entry) => (entry.project_id === projectId ? { ...entry, ...updates } : entry)),
        );
      },
    }),
    deleteProject: build.mutation<unknown, Project>({
      query: ({ projectId }) => ({ path: projectPath(projectId), method: 'DELETE' }),
      // The list is read again by listAfter, once the change shows.
      async onQueryStarted({ projectId }, api) {
        await listAfter(api, (list) => list.filter((entry) => entry.project_id !== projectId));
      },
    }),
    duplicateProject: build.mutation<unknown, Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/duplicate`, method: 'POST' }),
      invalidatesTags: ['ProjectsList'],
    }),
    // The answer comes with the path it was asked for, so that what came of
    // it can be told wherever the user is when it ends.
    exportProject: build.mutation<{ answer: unknown; exportPath: string }, Project & { exportPath: string }>({
      query: ({ projectId, exportPath }) => ({
        path: `${projectPath(projectId)}/export`,
        method: 'POST',
        body: { export_path: exportPath },
      }),
      transformResponse: (answer: unknown, _meta, { exportPath }) => ({ answer, exportPath }),
    }),
    getProjectDataViews: build.query<{ id: string; [field: string]: unknown }[], Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/data-views` }),
      providesTags: (result, _error, { projectId }) => [
        { type: 'ProjectDataViews', id: projectId },
        ...(Array.isArray(result) ? result.map((view) => ({ type: 'DataView' as const, id: view.id })) : []),
      ],
    }),
    getCustomPackages: build.query<unknown, Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/custom-packages` }),
    }),
    updateCustomPackages: build.mutation<unknown, Project & { customPackages: string }>({
      query: ({ projectId, customPackages }) => ({
        path: `${projectPath(projectId)}/custom-packages`,
        method: 'PUT',
        body: { custom_packages: customPackages },
      }),
    }),
    generateAppOutline: build.mutation<unknown, Project & { appContextPrompt?: string }>({
      query: ({ projectId, appContextPrompt }) => ({
        path: `${projectPath(projectId)}/generate/outline`,
        method: 'POST',
        body: { app_context_prompt: appContextPrompt ?? '' },
      }),
    }),
    getProjectOutline: build.query<unknown, Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/outline` }),
      providesTags: (_r, _e, { projectId }) => [{ type: 'ProjectOutline', id: projectId }],
    }),
    generateApp: build.mutation<unknown, Project & { body?: Record<string, unknown> }>({
      query: ({ projectId, body }) => ({
        path: `${projectPath(projectId)}/generate`,
        method: 'POST',
        body: body ?? {},
      }),
      invalidatesTags: (_r, _e, { projectId }) => [{ type: 'ActiveTasks', id: projectId }, 'ProjectsList'],
    }),
    getActiveTasks: build.query<unknown, Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/tasks` }),
      providesTags: (_r, _e, { projectId }) => [{ type: 'ActiveTasks', id: projectId }],
    }),
    getTaskStatus: build.query<TaskStatus, Project & { taskId: string }>({
      query: ({ projectId, taskId }) => ({ path: `${projectPath(projectId)}/tasks/${taskId}` }),
      providesTags: (_r, _e, { taskId }) => [{ type: 'TaskStatus', id: taskId }],
    }),
    cancelTask: build.mutation<unknown, Project & { taskId: string }>({
      query: ({ projectId, taskId }) => ({ path: `${projectPath(projectId)}/tasks/${taskId}`, method: 'DELETE' }),
      invalidatesTags: (_r, _e, { projectId, taskId }) => [
        { type: 'TaskStatus', id: taskId },
        { type: 'ActiveTasks', id: projectId },
      ],
    }),
    getPreviewFailures: build.query<unknown, Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/preview/failures` }),
      providesTags: (_r, _e, { projectId }) => [{ type: 'PreviewFailures', id: projectId }],
    }),
    getPreviewLogs: build.query<unknown, Project>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/preview/logs` }),
      providesTags: (_r, _e, { projectId }) => [{ type: 'PreviewLogs', id: projectId }],
    }),
    getComponentPreviewLogs: build.query<unknown, Project & { componentId: string }>({
      query: ({ projectId, componentId }) => ({
        path: `${projectPath(projectId)}/preview/logs/components/${componentId}`,
      }),
      providesTags: (_r, _e, { projectId, componentId }) => [
        { type: 'ComponentPreviewLogs', id: `${projectId}:${componentId}` },
      ],
    }),
  }),
});

export const { useGetProjectsListQuery } = projectsApi;

// The list is read again after an edit or a deletion; until that answers
// (or when a read from before the change answers after it), the cached list
// shows what the service took, so that a card, and an edit dialog opened
// meanwhile, start from the saved details rather than the ones before. The
// read is asked for only once the change shows: a read begun before it
// counts as one from before the change, and its answer would be dropped.
async function listAfter(
  api: { dispatch: (action: unknown) => unknown; getState: () => unknown; queryFulfilled: Promise<unknown> },
  change: (list: ProjectListEntry[]) => ProjectListEntry[],
): Promise<void> {
  const readAgain = () => api.dispatch(projectsApi.util.invalidateTags(['ProjectsList']));
  try {
    await api.queryFulfilled;
  } catch {
    readAgain();
    return;
  }
  const list = projectsApi.endpoints.getProjectsList.select()(api.getState() as never).data;
  if (list) {
    api.dispatch(
      projectsApi.util.upsertQueryEntries([{ endpointName: 'getProjectsList', arg: undefined, value: change(list) }], {
        ignoreEarlierFetches: true,
        keepRequestState: true,
      }),
    );
  }
  readAgain();
}
