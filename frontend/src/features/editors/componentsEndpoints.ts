import { createNextState } from '@reduxjs/toolkit';
import { withNewChart, withoutComponent } from './layoutEditor/layoutModel';
import { queryApi } from '../../app/queryApi';
import { componentPath, componentTagId, projectPath } from '../projects';

export interface ComponentRecord {
  id?: string;
  key?: string;
  implementation_content?: string;
  code_edits?: boolean;
  prompt?: string;
  prompt_edits?: boolean;
  [field: string]: unknown;
}

export interface ComponentAnswer {
  component?: ComponentRecord;
  [field: string]: unknown;
}

type Component = { projectId: string; componentKey: string };
type Version = Component & { versionId: string };

const componentTag = ({ projectId, componentKey }: Component) =>
  ({ type: 'Component', id: componentTagId(projectId, componentKey) }) as const;
const versionsTag = ({ projectId, componentKey }: Component) =>
  ({ type: 'ComponentVersions', id: componentTagId(projectId, componentKey) }) as const;
const activeTasksTag = ({ projectId }: { projectId: string }) => ({ type: 'ActiveTasks', id: projectId }) as const;

export const componentsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    getComponents: build.query<unknown, { projectId: string }>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/components` }),
      providesTags: (_r, _e, { projectId }) => [{ type: 'ComponentsList', id: projectId }],
    }),
    getComponent: build.query<ComponentAnswer, Component>({
      query: (arg) => ({ path: componentPath(arg.projectId, arg.componentKey) }),
      providesTags: (_r, _e, arg) => [componentTag(arg)],
    }),
    createChartComponent: build.mutation<
      ComponentAnswer,
      { projectId: string; type: string; prompt: string; title: string }
    >({
      query: ({ projectId, type, prompt, title }) => ({
        path: `${projectPath(projectId)}/components`,
        method: 'POST',
        body: { type, prompt, title },
      }),
      invalidatesTags: (_r, _e, { projectId }) => [
        { type: 'ComponentsList', id: projectId },
        activeTasksTag({ projectId }),
      ],
      async onQueryStarted({ projectId, type }, api) {
        const key = await answerOf(api.queryFulfilled).then((answer) => answer?.component?.key);
        if (type === 'chart' && key) await keepLayout(api, projectId, (prompt) => withNewChart(prompt, key));
      },
    }),
    deleteComponent: build.mutation<unknown, Component>({
      query: (arg) => ({ path: componentPath(arg.projectId, arg.componentKey), method: 'DELETE' }),
      invalidatesTags: (_r, _e, arg) => [componentTag(arg), { type: 'ComponentsList', id: arg.projectId }],
      async onQueryStarted({ projectId, componentKey }, api) {
        if ((await answerOf(api.queryFulfilled)) === undefined) return;
        await keepLayout(api, projectId, (prompt) => withoutComponent(prompt, componentKey));
      },
    }),
    updateComponentCode: build.mutation<ComponentAnswer, Component & { code: string }>({
      query: (arg) => ({
        path: `${componentPath(arg.projectId, arg.componentKey)}/code`,
        method: 'PUT',
        body: { code: arg.code },
      }),
      async onQueryStarted(arg, api) {
        await editOptimistically(api, arg, PROMPT_FIELDS, (component) => {
          component.implementation_content = arg.code;
          component.code_edits = true;
        });
      },
    }),
    syncComponentCode: build.mutation<ComponentAnswer, Component>({
      query: (arg) => ({ path: `${componentPath(arg.projectId, arg.componentKey)}/code/sync`, method: 'PUT' }),
      invalidatesTags: (_r, error, arg) => (error ? [componentTag(arg), versionsTag(arg)] : [versionsTag(arg)]),
      async onQueryStarted(arg, { dispatch, getState, queryFulfilled }) {
        const sentWith = cachedComponent(getState(), arg);
        try {
          const { data } = await queryFulfilled;
          // A read on its way was answered before the sync.
          const answer = keepingOtherText(getState(), arg, data, PROMPT_FIELDS, sentWith);
          dispatch(componentsApi.util.upsertQueryEntries([entry(arg, answer)], LATER_THAN_READS_ON_THEIR_WAY));
        } catch {
          // The invalidation fetches the component again.
        }
      },
    }),
    restoreComponentCode: build.mutation<unknown, Component>({
      query: (arg) => ({ path: `${componentPath(arg.projectId, arg.componentKey)}/code/restore`, method: 'PUT' }),
      invalidatesTags: (_r, _e, arg) => [componentTag(arg)],
    }),
    updateComponentPrompt: build.mutation<ComponentAnswer, Component & { prompt: string }>({
      query: (arg) => ({
        path: `${componentPath(arg.projectId, arg.componentKey)}/prompt`,
        method: 'PUT',
        body: { prompt: arg.prompt },
      }),
      async onQueryStarted(arg, api) {
        await editOptimistically(api, arg, CODE_FIELDS, (component) => {
          component.prompt = arg.prompt;
          component.prompt_edits = true;
        });
      },
    }),
    syncComponentPrompt: build.mutation<unknown, Component>({
      query: (arg) => ({ path: `${componentPath(arg.projectId, arg.componentKey)}/prompt/sync`, method: 'PUT' }),
      invalidatesTags: (_r, _e, arg) => [componentTag(arg), activeTasksTag(arg), versionsTag(arg)],
    }),
    regenerateComponent: build.mutation<unknown, Component & { source: string }>({
      query: (arg) => ({
        path: `${componentPath(arg.projectId, arg.componentKey)}/regenerate`,
        method: 'PUT',
        body: { source: arg.source },
      }),
      invalidatesTags: (_r, _e, arg) => [componentTag(arg), activeTasksTag(arg), versionsTag(arg)],
    }),
    getTheme: build.query<unknown, { projectId: string }>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/theme-definition` }),
    }),
    getComponentVersions: build.query<unknown, Component>({
      query: (arg) => ({ path: `${componentPath(arg.projectId, arg.componentKey)}/versions` }),
      providesTags: (_r, _e, arg) => [versionsTag(arg)],
    }),
    getComponentVersion: build.query<unknown, Version>({
      query: (arg) => ({ path: `${componentPath(arg.projectId, arg.componentKey)}/versions/${arg.versionId}` }),
    }),
    restoreComponentVersion: build.mutation<unknown, Version>({
      query: (arg) => ({
        path: `${componentPath(arg.projectId, arg.componentKey)}/versions/${arg.versionId}/restore`,
        method: 'PUT',
      }),
      invalidatesTags: (_r, _e, arg) => [componentTag(arg), versionsTag(arg)],
    }),
    previewComponentVersion: build.mutation<unknown, Version>({
      query: (arg) => ({
        path: `${componentPath(arg.projectId, arg.componentKey)}/versions/${arg.versionId}/preview`,
        method: 'PUT',
      }),
    }),
    clearVersionPreview: build.mutation<unknown, Component>({
      query: (arg) => ({
        path: `${componentPath(arg.projectId, arg.componentKey)}/versions/preview`,
        method: 'DELETE',
      }),
    }),
  }),
});

const key = ({ projectId, componentKey }: Component): Component => ({ projectId, componentKey });

// The answer, or undefined when the call failed (its failure is the caller's).
function answerOf<T>(fulfilled: Promise<{ data: T }>): Promise<T | undefined> {
  return fulfilled.then(
    ({ data }) => data ?? (null as T),
    () => undefined,
  );
}

// A graphical layout follows charts added and components deleted: the
// cached layout prompt changes at once and is then saved and applied.
// Failures of this upkeep are left alone.
async function keepLayout(
  api: { dispatch: (action: unknown) => unknown; getState: () => unknown },
  projectId: string,
  change: (prompt: string) => string | null,
): Promise<void> {
  const layout = { projectId, componentKey: 'layout' };
  const cached = componentsApi.endpoints.getComponent.select(layout)(api.getState() as never).data?.component;
  const prompt = cached ? change(cached.prompt ?? '') : null;
  if (prompt === null) return;
  api.dispatch(
    componentsApi.util.updateQueryData('getComponent', layout, (draft) => {
      if (draft.component) draft.component.prompt = prompt;
    }),
  );
  try {
    await (
      api.dispatch(componentsApi.endpoints.updateComponentPrompt.initiate({ ...layout, prompt })) as {
        unwrap(): Promise<unknown>;
      }
    ).unwrap();
    await (
      api.dispatch(componentsApi.endpoints.syncComponentPrompt.initiate(layout)) as { unwrap(): Promise<unknown> }
    ).unwrap();
  } catch (error) {
    console.debug('Layout upkeep failed:', error);
  }
}

// The prompt and the code are written apart, and each write answers with the
// whole component as the service held it then. Where the other text was
// written here (or read again) after this write was sent, the answer's copy
// of it may be the older: the cached one stays. Where it was not, the answer
// is the newest word on it (the service may have changed it by itself, as a
// code patch does), and it is taken.
const PROMPT_FIELDS = ['prompt', 'prompt_edits'] as const;
const CODE_FIELDS = ['implementation_content', 'code_edits'] as const;

const cachedComponent = (state: unknown, arg: Component) =>
  componentsApi.endpoints.getComponent.select(key(arg))(state as never).data?.component;

function keepingOtherText(
  state: unknown,
  arg: Component,
  answer: ComponentAnswer,
  otherText: readonly string[],
  sentWith: ComponentRecord | undefined,
): ComponentAnswer {
  const cached = cachedComponent(state, arg);
  if (!cached || !answer?.component) return answer;
  const component = { ...answer.component };
  for (const field of otherText) {
    if (field in cached && (!sentWith || cached[field] !== sentWith[field])) component[field] = cached[field];
  }
  return { ...answer, component };
}

// Shows an edit at once; the answer then replaces the cached component (but
// for the other text), or a failure fetches it again. A read of the
// component that was on its way when the edit was shown, or when its answer
// came, was read by the service before it took the edit: its answer does not
// put the text back to the one before it.
async function editOptimistically(
  api: {
    dispatch: (action: unknown) => unknown;
    getState: () => unknown;
    queryFulfilled: Promise<{ data: ComponentAnswer }>;
  },
  arg: Component,
  otherText: readonly string[],
  edit: (component: ComponentRecord) => void,
): Promise<void> {
  const cached = componentsApi.endpoints.getComponent.select(key(arg))(api.getState() as never).data;
  const sentWith = cached?.component;
  if (cached?.component) {
    const shown = createNextState(cached, (draft) => edit(draft.component!));
    api.dispatch(componentsApi.util.upsertQueryEntries([entry(arg, shown)], LATER_THAN_READS_ON_THEIR_WAY));
  }
  try {
    const { data } = await api.queryFulfilled;
    const answer = keepingOtherText(api.getState(), arg, data, otherText, sentWith);
    api.dispatch(componentsApi.util.upsertQueryEntries([entry(arg, answer)], LATER_THAN_READS_ON_THEIR_WAY));
  } catch (error) {
    console.error('Failed to save the component edit:', error);
    api.dispatch(componentsApi.util.invalidateTags([componentTag(arg)]));
  }
}

const LATER_THAN_READS_ON_THEIR_WAY = { ignoreEarlierFetches: true, keepRequestState: true } as const;

const entry = (arg: Component, value: ComponentAnswer) => ({
  endpointName: 'getComponent' as const,
  arg: key(arg),
  value,
});
