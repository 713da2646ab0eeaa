// One project as its running app: the generation controls, the preview with
// its errors and logs, the export of the project's files and, for staff,
// the generation logs.

import '../../ui/toolkitStyles';
import './workspace.css';
import { Button, DropdownMenu, Flex, Heading, Link, Skeleton, Text, Tooltip } from '@radix-ui/themes';
import { lazy, Suspense, useEffect, useState } from 'react';
import { track } from '../../clients/analytics';
import { config } from '../../config';
import { LoadingIndicator } from '../../ui/LoadingIndicator';
import { openLink } from '../../ui/openExternal';
import { LayoutEditor } from '../editors';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { useGuardedNavigate } from '../frame';
import { projectsApi } from '../projects';
import { suggestionsApi } from '../projects';
import { fetchProjectData, getSelectedProjectId, setSelectedComponentKey } from '../projects';
import { getUser } from '../signIn';
import { setIsAddChartModalOpen } from '../editors';
import { AppErrorBanner } from './AppErrorBanner';
import { NewChartGateTooltip } from './NewChartGateTooltip';
import { isStaff } from './projectRules';
import { useProjectName, useProjectTitle } from './projectName';
import { restartAppPreview, useAppPreviewStartup } from './preview/appPreview';
import { PreviewPane } from './preview/PreviewPane';
import { useWorkspaceData } from './useWorkspaceData';
import { LOOPBACK } from '../../clients/loopback';

const PreviewLogsDialog = lazy(() => import('./PreviewLogsDialog'));
const GenerationLogsDialog = lazy(() => import('./generationLogs/GenerationLogsDialog'));

function NoChartsView({ projectId, gate }: { projectId: string; gate: ReturnType<typeof useWorkspaceData>['gate'] }) {
  const dispatch = useAppDispatch();
  const navigate = useGuardedNavigate();
  const suggestions = suggestionsApi.useGetChartSuggestionsQuery({ projectId });
  // Per project, as "Continue Generating": charts asked for the project the
  // user left are not this one's.
  const [batch, batchState] = suggestionsApi.useBatchGenerateFromSuggestionsMutation({
    fixedCacheKey: `batchGenerateFromSuggestions${projectId}`,
  });
  const data = useWorkspaceData(projectId);
  const has = (suggestions.data?.suggestions ?? []).length > 0;
  const generating = batchState.isLoading || data.generation.batchGenerating;
  return (
    <div className="no-charts" data-testid="no-charts">
      <Flex direction="column" gap="3" p="4" aria-hidden="true">
        <Skeleton height="60px" />
        <Skeleton height="200px" />
      </Flex>
      {has && (
        <Flex direction="column" align="center" gap="3" className="no-charts-overlay">
          <Text>This first draft gives you 6 charts and supporting components that you can edit as you like.</Text>
          <NewChartGateTooltip gate={gate}>
            <Button
              disabled={gate.prevented || generating}
              onClick={() => {
                track('suggestions_generate_batch_clicked', { project_id: projectId });
                void batch({ projectId, count: 6 })
                  .unwrap()
                  .catch((error: unknown) => console.error('Failed to generate charts:', error));
              }}
            >
              {generating ? 'Generating...' : 'Generate charts'}
            </Button>
          </NewChartGateTooltip>
          <Text size="2">
            <Link href="#" onClick={(e) => (e.preventDefault(), dispatch(setIsAddChartModalOpen(true)))}>
              Create a new visualization
            </Link>{' '}
            from scratch or{' '}
            <Link href="#" onClick={(e) => (e.preventDefault(), navigate('suggestions'))}>
              explore suggestions.
            </Link>
          </Text>
        </Flex>
      )}
    </div>
  );
}

export default function ProjectDetailPage() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const navigate = useGuardedNavigate();
  const projectId = useAppSelector(getSelectedProjectId);
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const preview = useAppSelector((s) => s.project.appPreview);
  const user = useAppSelector(getUser);
  const data = useWorkspaceData(projectId);
  const name = useProjectName(projectId);
  const title = useProjectTitle(projectId);
  // Shared per project (with the setup flow's start of the same project):
  // a generation asked for the project the user left is not this one's.
  const [generateApp, generateState] = projectsApi.useGenerateAppMutation({
    fixedCacheKey: `generateApp${projectId ?? ''}`,
  });
  // Off while on its way (per project, as the generation): a double click
  // asks once.
  const cancelKey = `cancelTask${projectId ?? ''}`;
  const [cancelTask, cancelState] = projectsApi.useCancelTaskMutation({ fixedCacheKey: cancelKey });
  const [dialog, setDialog] = useState<'logs' | 'generation' | null>(null);
  useAppPreviewStartup();

  useEffect(() => {
    if (projectId === null) console.error('Project ID is not defined');
    else void dispatch(fetchProjectData({ projectId }));
  }, [dispatch, projectId]);

  if (projectId === null) return null;
  if (!data.ready) {
    return (
      <section className="page" data-testid="page" aria-label="Project details" aria-busy="true">
        <Flex direction="column" gap="3" p="4">
          <Skeleton height="40px" width="40%" />
          <Skeleton height="420px" />
        </Flex>
      </section>
    );
  }

  const { generation } = data;
  const generating = generation.appGenerating || generateState.isLoading;
  const previewGenerating = generation.appGenerating || generation.batchGenerating || generation.anyNotGenerated;
  const canShowPreviewActions =
    preview.port !== null && !generation.appGenerating && !generation.anyNotGenerated && preview.status !== 'starting';
  const hasCharts = (data.list?.charts ?? []).length > 0;

  return (
    <section className="page workspace-page" data-testid="page" aria-label="Project details">
      <Flex justify="between" align="center" gap="3" p="3" className="workspace-top-bar">
        <Heading as="h1" size="5" aria-busy={title === null || undefined}>
          {title ?? <Skeleton>Project name</Skeleton>}
        </Heading>
        <Flex gap="2" align="center">
          {generating ? (
            <>
              <Button disabled>Generating</Button>
              <LoadingIndicator active />
              {generation.cancellableTask && (
                <Tooltip content="Cancel the App Generation">
                  <Button
                    variant="soft"
                    color="red"
                    disabled={cancelState.isLoading}
                    onClick={() => {
                      // Read at the press itself: a second click may come before the render.
                      if (projectsApi.endpoints.cancelTask.select(cancelKey)(store.getState()).isLoading) return;
                      void cancelTask({ projectId, taskId: generation.cancellableTask!.task_id })
                        .unwrap()
                        .catch((error: unknown) => console.error('Failed to cancel generation:', error));
                    }}
                  >
                    Cancel
                  </Button>
                </Tooltip>
              )}
            </>
          ) : (
            generation.anyNotGenerated && (
              <Button
                onClick={() =>
                  void generateApp({ projectId, body: {} })
                    .unwrap()
                    .catch((error: unknown) => console.error('Failed to continue generating:', error))
                }
              >
                Continue Generating
              </Button>
            )
          )}
          <LayoutEditor
            projectId={projectId}
            projectName={name ?? undefined}
            projectDescription={project?.description as string | undefined}
          />
          <DropdownMenu.Root>
            <DropdownMenu.Trigger>
              <Button variant="soft" aria-label="More actions">
                •••
              </Button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Content>
              <DropdownMenu.Item onSelect={() => void dispatch(restartAppPreview({ projectId }))}>
                Restart Preview
              </DropdownMenu.Item>
              {canShowPreviewActions && (
                <>
                  <DropdownMenu.Item onSelect={() => setDialog('logs')}>Show Preview Logs</DropdownMenu.Item>
                  <DropdownMenu.Item onSelect={() => void openLink(`${LOOPBACK}:${preview.port}`)}>
                    Preview in Browser
                  </DropdownMenu.Item>
                </>
              )}
              {isStaff(user?.email, config.staffDomains) && (
                <DropdownMenu.Item onSelect={() => setDialog('generation')}>Generation Logs</DropdownMenu.Item>
              )}
            </DropdownMenu.Content>
          </DropdownMenu.Root>
        </Flex>
      </Flex>
      <AppErrorBanner failure={data.appFailure} onViewLogs={() => setDialog('logs')} />
      <div className="workspace-preview">
        {data.listLoaded && !hasCharts ? (
          <NoChartsView projectId={projectId} gate={data.gate} />
        ) : (
          <PreviewPane
            projectId={projectId}
            generating={previewGenerating}
            onComponentPicked={(key) => {
              if (navigate(`component-details/${key}`, { componentKey: key })) dispatch(setSelectedComponentKey(key));
            }}
          />
        )}
      </div>
      <Suspense fallback={null}>
        {dialog === 'logs' && <PreviewLogsDialog projectId={projectId} onClose={() => setDialog(null)} />}
        {dialog === 'generation' && <GenerationLogsDialog projectId={projectId} onClose={() => setDialog(null)} />}
      </Suspense>
    </section>
  );
}
