// One project as its running app: the generation controls, the preview with
// its errors and logs, the export of the project's files and, for staff,
// the generation logs.

import '../../ui/toolkitStyles';
import './workspace.css';
import { Button, DropdownMenu, Flex, Heading, Link, Skeleton, Text, Tooltip } from '@radix-ui/themes';
import { lazy, Suspense, useEffect, useState } from 'react';
import { track } from '../../clients/analytics';
import { config } from '../../config';
import { LayoutEditor } from '../editors';
import { PdfExportControl, type PreviewCapturer } from '../pdfReport';
import { PublishControl } from '../publish';
import { captureChart, gridData } from './embedded/captures';
import { usePreviewFrame } from './embedded/previewFrames';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getIsViewingPreviousVersion, useGuardedNavigate } from '../frame';
import { projectsApi, useGetProjectsListQuery } from '../projects';
import { suggestionsApi } from '../projects';
import { fetchProjectData, getSelectedProjectId, setSelectedComponentKey } from '../projects';
import { getUser } from '../signIn';
import { setIsAddChartModalOpen, useReportSources } from '../editors';
import { AppErrorBanner } from './AppErrorBanner';
import { exportFileName, isStaff, shortPath } from './projectRules';
import { restartAppPreview, useAppPreviewStartup } from './preview/appPreview';
import { PreviewPane } from './preview/PreviewPane';
import { useWorkspaceData } from './useWorkspaceData';
import { LOOPBACK } from '../../clients/loopback';

const PreviewLogsDialog = lazy(() => import('./PreviewLogsDialog'));
const GenerationLogsDialog = lazy(() => import('./generationLogs/GenerationLogsDialog'));

function ExportButton({
  projectId,
  projectName,
  disabled,
}: {
  projectId: string;
  projectName: string | null;
  disabled: boolean;
}) {
  const [exportProject, state] = projectsApi.useExportProjectMutation();
  const viewingOld = useAppSelector(getIsViewingPreviousVersion);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => setNotice(null), 5300);
    return () => clearTimeout(timer);
  }, [notice]);
  const tooltip = viewingOld
    ? 'Cannot export while viewing a previous component version'
    : disabled
      ? 'Generating project files...'
      : state.isLoading
        ? 'Exporting...'
        : 'Export project files as ZIP';
  const run = async () => {
    const home = await ShellWrapper.homeDir();
    const defaultPath = await ShellWrapper.joinPath(home, exportFileName(projectName, 'zip'));
    const path = await ShellWrapper.saveDialog({
      defaultPath,
      filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
    });
    if (!path) return;
    try {
      const answer = (await exportProject({ projectId, exportPath: path }).unwrap()) as { message?: string } | null;
      setNotice(answer?.message ?? `Project exported successfully to ${shortPath(path)}`);
    } catch (error) {
      const e = error as { data?: { detail?: string }; error?: string; message?: string };
      setNotice(e.data?.detail ?? e.error ?? e.message ?? 'Export failed');
    }
  };
  return (
    <>
      <Tooltip content={tooltip}>
        <Button variant="soft" disabled={disabled || viewingOld || state.isLoading} onClick={() => void run()}>
          Export
        </Button>
      </Tooltip>
      {notice && (
        <Text role="status" size="2">
          {notice}
        </Text>
      )}
    </>
  );
}

function NoChartsView({ projectId, gate }: { projectId: string; gate: ReturnType<typeof useWorkspaceData>['gate'] }) {
  const dispatch = useAppDispatch();
  const navigate = useGuardedNavigate();
  const suggestions = suggestionsApi.useGetChartSuggestionsQuery({ projectId });
  const [batch, batchState] = suggestionsApi.useBatchGenerateFromSuggestionsMutation();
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
          <Tooltip content={gate.prevented ? gate.tooltip : 'Generate charts'}>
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
          </Tooltip>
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
  const navigate = useGuardedNavigate();
  const projectId = useAppSelector(getSelectedProjectId);
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const preview = useAppSelector((s) => s.project.appPreview);
  const user = useAppSelector(getUser);
  const data = useWorkspaceData(projectId);
  // The list's record stands in until the project's own has loaded.
  const listed = ((useGetProjectsListQuery().data ?? []) as unknown as { project_id: string; name?: string }[]).find(
    (p) => p.project_id === projectId,
  );
  const frame = usePreviewFrame(projectId);
  const viewingOld = useAppSelector(getIsViewingPreviousVersion);
  const reportSources = useReportSources();
  const capturer: PreviewCapturer | null = frame
    ? { captureChart: (request) => captureChart(frame, request), gridData: (id) => gridData(frame, id) }
    : null;
  const [generateApp, generateState] = projectsApi.useGenerateAppMutation();
  const [cancelTask] = projectsApi.useCancelTaskMutation();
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
  // The record's own list of components when it carries one; a record
  // without it is judged by the charts of the components list.
  const recordComponents = (project as { components?: unknown } | null)?.components;
  const hasComponents = Array.isArray(recordComponents) ? recordComponents.length > 0 : hasCharts;
  const name = (project?.name as string | undefined) ?? listed?.name ?? null;

  return (
    <section className="page workspace-page" data-testid="page" aria-label="Project details">
      <Flex justify="between" align="center" gap="3" p="3" className="workspace-top-bar">
        <Heading as="h1" size="5">
          {name ?? 'Project'}
        </Heading>
        <Flex gap="2" align="center">
          {generating ? (
            <>
              <Button disabled>Generating</Button>
              {generation.cancellableTask && (
                <Tooltip content="Cancel the App Generation">
                  <Button
                    variant="soft"
                    color="red"
                    onClick={() =>
                      void cancelTask({ projectId, taskId: generation.cancellableTask!.task_id })
                        .unwrap()
                        .catch((error: unknown) => console.error('Failed to cancel generation:', error))
                    }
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
          <PdfExportControl
            projectId={projectId}
            project={{ name: name ?? undefined, description: project?.description as string | undefined }}
            capturer={capturer}
            sources={reportSources}
            viewingPreviousVersion={viewingOld}
          />
          <PublishControl viewingPreviousVersion={viewingOld} isIdle={generation.idle} hasComponents={hasComponents} />
          <ExportButton projectId={projectId} projectName={name} disabled={!generation.idle} />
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
                  <DropdownMenu.Item onSelect={() => void ShellWrapper.openUrl(`${LOOPBACK}:${preview.port}`)}>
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
