import { queryApi } from '../../app/queryApi';
import { formOf, suggestionsPath } from './paths';

export interface SuggestionComponent {
  component_id: string;
  component_key: string;
  status: string;
  [field: string]: unknown;
}

export interface Suggestion {
  id: string;
  components?: SuggestionComponent[];
  [field: string]: unknown;
}

export interface SuggestionsAnswer {
  suggestions?: Suggestion[];
  [field: string]: unknown;
}

type Project = { projectId: string };
const projectTags = (projectId: string) =>
  [
    { type: 'ChartSuggestions', id: projectId },
    { type: 'ComponentsList', id: projectId },
    { type: 'ActiveTasks', id: projectId },
  ] as const;

export const suggestionsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    getChartSuggestions: build.query<SuggestionsAnswer, Project>({
      query: ({ projectId }) => ({ path: suggestionsPath(projectId) }),
      providesTags: (_r, _e, { projectId }) => [{ type: 'ChartSuggestions', id: projectId }],
    }),
    generateChartSuggestions: build.mutation<
      unknown,
      Project & { appContextPrompt?: string; categories: unknown; force?: boolean }
    >({
      query: ({ projectId, appContextPrompt, categories, force }) => ({
        path: suggestionsPath(projectId),
        method: 'POST',
        body: { app_context_prompt: appContextPrompt ?? '', categories, force: force ?? false },
      }),
      invalidatesTags: (_r, _e, { projectId }) => [{ type: 'ChartSuggestions', id: projectId }],
    }),
    generateSuggestionComponent: build.mutation<
      { component?: { id?: string; key?: string; status?: string } },
      Project & { suggestionId: string; prompt: string; title: string }
    >({
      query: ({ projectId, suggestionId, prompt, title }) => ({
        path: `${suggestionsPath(projectId)}/${suggestionId}/components`,
        method: 'POST',
        body: { prompt, title },
      }),
      invalidatesTags: (_r, _e, { projectId }) => [...projectTags(projectId)],
      // A placeholder shows the component as generating until the answer
      // names it.
      async onQueryStarted({ projectId, suggestionId }, { dispatch, queryFulfilled }) {
        const placeholderId = `${suggestionId}-${Date.now()}`;
        const onSuggestion = (edit: (components: SuggestionComponent[]) => SuggestionComponent[]) =>
          dispatch(
            suggestionsApi.util.updateQueryData('getChartSuggestions', { projectId }, (draft) => {
              const suggestion = draft.suggestions?.find((s) => s.id === suggestionId);
              if (suggestion) suggestion.components = edit(suggestion.components ?? []);
            }),
          );
        onSuggestion((components) => [
          { component_id: placeholderId, component_key: placeholderId, status: 'generating' },
          ...components,
        ]);
        try {
          const { data } = await queryFulfilled;
          const made: SuggestionComponent = {
            component_id: data.component?.id ?? '',
            component_key: data.component?.key ?? '',
            status: data.component?.status ?? 'generating',
          };
          onSuggestion((components) =>
            components.some((c) => c.component_id === placeholderId)
              ? components.map((c) => (c.component_id === placeholderId ? made : c))
              : [made, ...components],
          );
        } catch (error) {
          console.error('Failed to generate the suggested component:', error);
          onSuggestion((components) => components.filter((c) => c.component_id !== placeholderId));
        }
      },
    }),
    batchGenerateFromSuggestions: build.mutation<unknown, Project & { count: number }>({
      query: ({ projectId, count }) => ({
        path: `${suggestionsPath(projectId)}/batch`,
        method: 'POST',
        body: { count },
      }),
      invalidatesTags: (_r, _e, { projectId }) => [...projectTags(projectId)],
    }),
    generateChartSuggestionFromImage: build.mutation<
      unknown,
      Project & { file: Blob; chartContextPrompt?: string; appContextPrompt?: string }
    >({
      query: ({ projectId, file, chartContextPrompt, appContextPrompt }) => ({
        path: `${suggestionsPath(projectId)}/from-image`,
        method: 'POST',
        body: formOf({
          file,
          chart_context_prompt: chartContextPrompt ?? '',
          app_context_prompt: appContextPrompt ?? '',
        }),
      }),
      invalidatesTags: (_r, _e, { projectId }) => [{ type: 'ActiveTasks', id: projectId }],
    }),
  }),
});
