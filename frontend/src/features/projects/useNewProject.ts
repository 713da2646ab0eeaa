// The way into a new project, shared by the projects page and the header's
// "New project" button: a new data view when data views are on, else the
// project setup flow.

import { useCallback } from 'react';
import { ENABLE_DATA_VIEWS, ENABLE_DUCKDB } from '../../clients/flags';
import { createProjectThroughDataView, getCreatingNewProject } from './newProjectSlice';
import { settingsApi, useFeatureFlag, getAuthMethod } from '../signIn';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { navigateTo } from '../../app/navigation';
import { setSelectedProjectId } from './projectSlice';

// Data views need the flag and an AI provider that calls tools: always so
// for the cloud; the platform's provider is asked.
export function useDataViewsSwitch(): { on: boolean; isLoading: boolean } {
  const flag = useFeatureFlag(ENABLE_DATA_VIEWS);
  const method = useAppSelector(getAuthMethod);
  const askProvider = flag.value && method === 'TESSAL_BASTION';
  const toolCalls = settingsApi.useTestAiProviderToolCallsQuery(undefined, { skip: !askProvider });
  if (flag.isLoading) return { on: false, isLoading: true };
  if (!flag.value) return { on: false, isLoading: false };
  if (method === 'VELMORA_CLOUD') return { on: true, isLoading: false };
  if (!askProvider) return { on: false, isLoading: false };
  const success = (toolCalls.data as { success?: unknown } | undefined)?.success === true;
  return { on: success, isLoading: toolCalls.isLoading || toolCalls.isUninitialized };
}

export function useNewProject(now: () => number = Date.now) {
  const dispatch = useAppDispatch();
  const dataViews = useDataViewsSwitch();
  const duckdb = useFeatureFlag(ENABLE_DUCKDB);
  const creating = useAppSelector(getCreatingNewProject);

  const handleNewProject = useCallback(async () => {
    if (dataViews.isLoading) return;
    if (!dataViews.on) {
      dispatch(navigateTo('project-setup'));
      dispatch(setSelectedProjectId(null));
      return;
    }
    await dispatch(createProjectThroughDataView({ useDuckdb: duckdb.value, now: now() }));
  }, [dataViews.isLoading, dataViews.on, duckdb.value, dispatch, now]);

  return { handleNewProject, creating, switchLoading: dataViews.isLoading };
}
