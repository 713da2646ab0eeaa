// The project actions in the navigation bar of the project pages: the ZIP
// export of the project's files, the PDF report and publishing. Each is
// closed while an older version of a component is viewed, wherever that is.

import './workspace.css';
import { Button, Callout, Flex, Tooltip } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { useAppSelector } from '../../app/hooks';
import { requestErrorText } from '../../clients/requestError';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { TooltipTarget } from '../../ui/TooltipTarget';
import { useReportSources } from '../editors';
import { getIsViewingPreviousVersion } from '../frame';
import { PdfExportControl, type PreviewCapturer } from '../pdfReport';
import { getSelectedProjectId, projectsApi } from '../projects';
import { PublishControl } from '../publish';
import { captureChart, gridData } from './embedded/captures';
import { usePreviewFrame } from './embedded/previewFrames';
import { exportFileName, shortPath } from './projectRules';
import { useProjectName } from './projectName';
import { useWorkspaceData } from './useWorkspaceData';

// How long the export's notice shows, and how long it then takes to fade.
export const EXPORT_NOTICE_MS = 5000;
export const EXPORT_NOTICE_FADE_MS = 300;

function exportedText({ answer, exportPath }: { answer: unknown; exportPath: string }): string {
  const message = (answer as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== ''
    ? message
    : `Project exported successfully to ${shortPath(exportPath)}`;
}

function exportEnd(state: {
  isSuccess: boolean;
  isError: boolean;
  data?: { answer: unknown; exportPath: string };
  error?: unknown;
}): string | null {
  if (state.isSuccess && state.data) return exportedText(state.data);
  if (state.isError) return requestErrorText(state.error, 'Export failed');
  return null;
}

function ExportButton({
  projectId,
  projectName,
  disabled,
  noticeMs = EXPORT_NOTICE_MS,
  fadeMs = EXPORT_NOTICE_FADE_MS,
}: {
  projectId: string;
  projectName: string | null;
  disabled: boolean;
  noticeMs?: number;
  fadeMs?: number;
}) {
  // Per project, kept in the store: the export of the project the user left
  // is not this one's, and back on its project it is still under way.
  const [exportProject, state] = projectsApi.useExportProjectMutation({ fixedCacheKey: `exportProject${projectId}` });
  const viewingOld = useAppSelector(getIsViewingPreviousVersion);
  // What came of an export, told on its own project's page only: the end of
  // its request is kept in the store until told, so that an export that
  // ends while the user is elsewhere is told back on its project.
  const [told, setTold] = useState<{ projectId: string; text: string } | null>(null);
  const notice = (told?.projectId === projectId ? told.text : null) ?? exportEnd(state);
  const resetExport = state.reset;
  const [fading, setFading] = useState(false);
  useEffect(() => {
    setFading(false);
    if (notice === null) return;
    const fade = setTimeout(() => setFading(true), noticeMs);
    const gone = setTimeout(() => {
      setTold(null);
      resetExport();
    }, noticeMs + fadeMs);
    return () => {
      clearTimeout(fade);
      clearTimeout(gone);
    };
  }, [notice, noticeMs, fadeMs, resetExport]);
  const tooltip = viewingOld
    ? 'Cannot export while viewing a previous component version'
    : disabled
      ? 'Generating project files...'
      : state.isLoading
        ? 'Exporting...'
        : 'Export project files as ZIP';
  // The home lookup and the dialog may fail too (the window refuses a second
  // dialog): they are part of the export the notice reports on.
  const run = async () => {
    const setNotice = (text: string) => setTold({ projectId, text });
    try {
      const home = await ShellWrapper.homeDir();
      const defaultPath = await ShellWrapper.joinPath(home, exportFileName(projectName, 'zip'));
      const path = await ShellWrapper.saveDialog({
        defaultPath,
        filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
      });
      if (!path) return;
      setNotice(exportedText(await exportProject({ projectId, exportPath: path }).unwrap()));
    } catch (error) {
      setNotice(requestErrorText(error, 'Export failed'));
    }
  };
  const closed = disabled || viewingOld || state.isLoading;
  return (
    <>
      <Tooltip content={tooltip}>
        <TooltipTarget disabled={closed}>
          <Button variant="soft" disabled={closed} onClick={() => void run()} data-testid="zip-export-button">
            Export
          </Button>
        </TooltipTarget>
      </Tooltip>
      {notice && (
        <Callout.Root
          role="status"
          size="1"
          color="gray"
          variant="surface"
          className="zip-export-notice"
          data-fading={fading || undefined}
          style={{ transitionDuration: `${fadeMs}ms` }}
        >
          <Callout.Text>{notice}</Callout.Text>
        </Callout.Root>
      )}
    </>
  );
}

export default function ProjectActions() {
  const projectId = useAppSelector(getSelectedProjectId);
  if (projectId === null) return null;
  return <Actions projectId={projectId} />;
}

function Actions({ projectId }: { projectId: string }) {
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const viewingOld = useAppSelector(getIsViewingPreviousVersion);
  const name = useProjectName(projectId);
  const data = useWorkspaceData(projectId);
  const frame = usePreviewFrame(projectId);
  const reportSources = useReportSources();
  const capturer: PreviewCapturer | null = frame
    ? { captureChart: (request) => captureChart(frame, request), gridData: (id) => gridData(frame, id) }
    : null;
  // The record's own list of components when it carries one; a record
  // without it is judged by the charts of the components list.
  const recordComponents = (project as { components?: unknown } | null)?.components;
  const hasComponents = Array.isArray(recordComponents)
    ? recordComponents.length > 0
    : (data.list?.charts ?? []).length > 0;
  return (
    <Flex gap="2" align="center" data-testid="project-actions">
      <ExportButton projectId={projectId} projectName={name} disabled={!data.generation.idle} />
      <PdfExportControl
        projectId={projectId}
        project={{ name: name ?? undefined, description: project?.description as string | undefined }}
        capturer={capturer}
        sources={reportSources}
        viewingPreviousVersion={viewingOld}
      />
      <PublishControl viewingPreviousVersion={viewingOld} isIdle={data.generation.idle} hasComponents={hasComponents} />
    </Flex>
  );
}
