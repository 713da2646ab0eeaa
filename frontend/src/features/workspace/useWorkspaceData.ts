// What the project pages read of a project, and what they derive from it.

import { useMemo } from 'react';
import { componentsApi } from '../editors';
import { projectsApi } from '../projects';
import {
  bannerFailure,
  generationState,
  hasAppErrors,
  isProjectReady,
  shouldPreventNewCharts,
  type ActiveTask,
  type ComponentsList,
  type PreviewFailure,
} from './projectRules';

export const FAILURES_POLL_MS = 10000;

export function useWorkspaceData(projectId: string | null) {
  const skip = projectId === null;
  const arg = { projectId: projectId ?? '' };
  const components = componentsApi.useGetComponentsQuery(arg, { skip });
  const tasks = projectsApi.useGetActiveTasksQuery(arg, { skip });
  const failures = projectsApi.useGetPreviewFailuresQuery(arg, {
    skip,
    pollingInterval: FAILURES_POLL_MS,
    skipPollingIfUnfocused: true,
    refetchOnFocus: true,
    refetchOnReconnect: true,
  });
  const schema = componentsApi.useGetComponentQuery({ projectId: arg.projectId, componentKey: 'schema' }, { skip });
  const dataViews = projectsApi.useGetProjectDataViewsQuery(arg, { skip });

  return useMemo(() => {
    const list = (components.data as { components?: ComponentsList } | undefined)?.components;
    const activeTasks = (tasks.data as { active_tasks?: ActiveTask[] } | undefined)?.active_tasks ?? [];
    const failureList = (failures.data as { failures?: PreviewFailure[] } | undefined)?.failures ?? [];
    const ready = isProjectReady(
      schema.data?.component as { implementation_content?: string } | undefined,
      dataViews.data as { code?: string }[] | undefined,
    );
    return {
      list,
      listLoaded: components.data !== undefined,
      activeTasks,
      failures: failureList,
      refetchFailures: failures.refetch,
      ready,
      gate: shouldPreventNewCharts(ready, list),
      generation: generationState(list, activeTasks),
      hasAppErrors: hasAppErrors(failureList),
      appFailure: bannerFailure(failureList),
    };
  }, [components.data, tasks.data, failures.data, failures.refetch, schema.data, dataViews.data]);
}

export type WorkspaceData = ReturnType<typeof useWorkspaceData>;
