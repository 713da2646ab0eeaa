// The bar under a project's pages that connects the chosen data-view
// artifact to the app. What it says comes from dataSourceBarState.

import { Button, Callout, Text } from '@radix-ui/themes';
import { ENABLE_DATA_VIEWS } from '../../clients/flags';
import { componentsApi } from '../editors';
import { dataViewsApi } from '../projects';
import { projectsApi } from '../projects';
import { useFeatureFlag } from '../signIn';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { markPlace, navigateTo } from '../../app/navigation';
import { getSelectedArtifact } from '../projects';
import { getOnboardingDontShowAgain, setShowOnboardingModal } from '../frame';
import { readArtifacts } from '../chat';
import { dataSourceBarState, DETAIL_PAGE } from './dataSourceBar';

function generationRuns(answer: unknown): boolean {
  const tasks = (answer as { active_tasks?: unknown } | undefined)?.active_tasks;
  return (
    Array.isArray(tasks) &&
    tasks.some(
      (t) => (t as { type?: string }).type === 'app_generation' && (t as { status?: string }).status === 'running',
    )
  );
}

function hasImplementation(answer: unknown): boolean {
  const component = (answer as { component?: { implementation_content?: unknown } } | undefined)?.component;
  return typeof component?.implementation_content === 'string' && component.implementation_content !== '';
}

export default function DataSourceBar() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const page = useAppSelector((s) => s.routing.app);
  const pathId = useAppSelector((s) => s.routing.path[0] ?? '');
  const projectId = useAppSelector((s) => s.project.selected_project_id);
  const componentKey = useAppSelector((s) => s.project.selected_component_id);
  const dontShow = useAppSelector(getOnboardingDontShowAgain);
  const dataViewsEnabled = useFeatureFlag(ENABLE_DATA_VIEWS).value;
  const skipProject = { skip: projectId === null };
  const projectViews = projectsApi.endpoints.getProjectDataViews.useQuery({ projectId: projectId ?? '' }, skipProject);
  const schema = componentsApi.endpoints.getComponent.useQuery(
    { projectId: projectId ?? '', componentKey: 'schema' },
    skipProject,
  );
  const tasks = projectsApi.endpoints.getActiveTasks.useQuery({ projectId: projectId ?? '' }, skipProject);
  const firstViewId = projectViews.data?.[0]?.id ?? (projectId === null && page === DETAIL_PAGE ? pathId : '');
  const view = dataViewsApi.endpoints.getDataView.useQuery({ dataViewId: firstViewId }, { skip: firstViewId === '' });
  const conversationId = typeof view.data?.conversation_id === 'string' ? view.data.conversation_id : '';
  const artifacts = dataViewsApi.endpoints.getConversationArtifacts.useQuery(
    { conversationId },
    { skip: conversationId === '' },
  );
  const chosen = useAppSelector((s) => getSelectedArtifact(s, conversationId));
  const artifactId = chosen ?? (typeof view.data?.artifact_id === 'string' ? view.data.artifact_id : null);
  const artifact = readArtifacts(artifacts.data).find((a) => a.id === artifactId) ?? null;
  // Kept in the store by view, and the move to the chat by project: the bar
  // of a view or project the user went to is its own (an update or a move
  // of the one left, on its way or failed, is not told there), and back on
  // the one left it shows again.
  const [update, updateState] = dataViewsApi.endpoints.updateDataView.useMutation({
    fixedCacheKey: `data-source-bar-update${firstViewId}`,
  });
  const [migrate, migrateState] = dataViewsApi.endpoints.createDataViewFromDataModule.useMutation({
    fixedCacheKey: `data-source-bar-migrate${projectId ?? ''}`,
  });

  const firstView = projectViews.data?.[0] as { code?: unknown } | undefined;
  const readinessLoading = projectId !== null && (projectViews.isLoading || schema.isLoading);
  const projectReady =
    projectId !== null &&
    hasImplementation(schema.data) &&
    (firstView === undefined || (typeof firstView.code === 'string' && firstView.code !== ''));

  const state = dataSourceBarState({
    page,
    selectedComponentKey: componentKey,
    dataViewsEnabled,
    readinessLoading,
    projectReady,
    dataView: view.data
      ? { id: view.data.id, artifact_id: (view.data.artifact_id as string | null | undefined) ?? null }
      : null,
    updating: updateState.isLoading,
    generating: generationRuns(tasks.data),
    updateError: updateState.isError ? { message: (updateState.error as { data?: string })?.data } : null,
    artifact: artifact ? { ...artifact, name: artifact.name ?? 'Data View Artifact' } : null,
  });

  if (state.message === null) return null;

  const act = async () => {
    const stillHere = markPlace(store.getState);
    if (state.action?.kind === 'migrate') {
      if (projectId === null) return;
      try {
        const created = await migrate({ project_id: projectId }).unwrap();
        if (stillHere()) dispatch(navigateTo(`data-view-detail/${created.id}`));
      } catch (error) {
        console.error('Failed to create data view from data module:', error);
      }
      return;
    }
    if (!view.data || artifactId === null) return;
    try {
      await update({ dataViewId: view.data.id, updates: { artifact_id: artifactId } }).unwrap();
    } catch {
      return;
    }
    if (!stillHere()) return;
    if (!dontShow) dispatch(setShowOnboardingModal({ show: true, allowPermanentDismissal: true }));
    dispatch(navigateTo('project-details'));
  };

  const busy = state.action?.kind === 'migrate' ? migrateState.isLoading : updateState.isLoading;
  const button = state.action && (
    <Button size="2" disabled={state.action.disabled || busy} onClick={() => void act()}>
      {busy && state.action.busyLabel ? state.action.busyLabel : state.action.label}
    </Button>
  );

  return (
    <div className="data-source-bar" data-testid="data-source-bar" data-rule={state.rule}>
      {state.alert ? (
        <Callout.Root color="red" size="1" role="alert">
          <Callout.Text>{state.message}</Callout.Text>
        </Callout.Root>
      ) : (
        <Text size="2">{state.message}</Text>
      )}
      {button}
    </div>
  );
}
