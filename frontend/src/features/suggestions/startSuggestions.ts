// The start of suggestion generation for one project, shared by every
// showing of the page: a start under way (its retries included) or failed is
// not asked again, so leaving and reopening the page never doubles it, and
// another project has a start of its own.

import type { AppDispatch, RootState } from '../../app/store';
import { suggestionsApi } from '../projects';
import { startSuggestionGeneration } from './suggestionRules';

const startKey = (projectId: string) => `startChartSuggestions${projectId}`;

export function startSuggestionsOnce(
  dispatch: AppDispatch,
  getState: () => RootState,
  projectId: string,
  wait: (ms: number) => Promise<void>,
): void {
  const fixedCacheKey = startKey(projectId);
  const shared = suggestionsApi.endpoints.generateChartSuggestions.select({ fixedCacheKey, requestId: undefined })(
    getState(),
  );
  if (shared.isLoading || shared.isError) return;
  void startSuggestionGeneration(async () => {
    const result = await dispatch(
      suggestionsApi.endpoints.generateChartSuggestions.initiate({ projectId, categories: [] }, { fixedCacheKey }),
    );
    if (result.error === undefined) return { ok: true };
    return { ok: false, status: (result.error as { status?: number }).status, error: result.error };
  }, wait);
}
