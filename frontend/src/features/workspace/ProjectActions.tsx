// The project actions in the navigation bar of the project pages: the ZIP
// export of the project's files, the PDF report and publishing. Each is
// closed while an older version of a component is viewed, wherever that is.

import { Button, Flex, Text, Tooltip } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { useAppSelector } from '../../app/hooks';
import { ShellWrapper } from '../../shell/ShellWrapper';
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
  const closed = disabled || viewingOld || state.isLoading;
  return (
    <>
      {/* The wrapper keeps the tooltip on a disabled button. */}
      <Tooltip content={tooltip}>
        <span tabIndex={closed ? 0 : -1} style={{ display: 'inline-flex' }}>
          <Button variant="soft" disabled={closed} onClick={() => void run()} data-testid="zip-export-button">
            Export
          </Button>
        </span>
      </Tooltip>
      {notice && (
        <Text role="status" size="2">
          {notice}
        </Text>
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
