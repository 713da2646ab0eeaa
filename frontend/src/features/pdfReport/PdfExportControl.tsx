// The report's control in the project pages' header, its dialog and the
// notice that tells how the export ended.

import { Button, Callout, Flex, IconButton, Tooltip } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { TooltipTarget } from '../../ui/TooltipTarget';
import { openFile } from '../../ui/openExternal';
import { useFeatureFlag } from '../signIn';
import type { PreviewCapturer } from './captureStep';
import type { ExportOutcome } from './exportFile';
import { PdfReportDialog } from './PdfReportDialog';
import type { ReportSources } from './useReportPreparation';

export const NOTICE_MS = 15_000;

export interface PdfExportControlProps {
  projectId: string;
  project: { name: string | null | undefined; description: string | null | undefined };
  // The rendered preview's frame; null while no preview is rendered.
  capturer: PreviewCapturer | null;
  sources: ReportSources;
  viewingPreviousVersion?: boolean;
}

function tooltipOf(previousVersion: boolean, exporting: boolean, rendered: boolean): string {
  if (previousVersion) return 'Cannot create PDF while viewing a previous component version';
  if (exporting) return 'Generating PDF...';
  return rendered ? 'Create a PDF report' : 'Preview must be rendered first';
}

export function PdfExportControl(props: PdfExportControlProps) {
  const flag = useFeatureFlag('enable-pdf-export');
  if (!flag.value) return null;
  return <PdfExport {...props} />;
}

export function PdfExport({
  projectId,
  project,
  capturer,
  sources,
  viewingPreviousVersion = false,
}: PdfExportControlProps) {
  const [open, setOpen] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [notice, setNotice] = useState<ExportOutcome | null>(null);
  const disabled = viewingPreviousVersion || exporting || !capturer;
  return (
    <>
      <Tooltip content={tooltipOf(viewingPreviousVersion, exporting, capturer !== null)}>
        <TooltipTarget disabled={disabled}>
          <Button
            variant="soft"
            disabled={disabled}
            data-testid="pdf-export-button"
            onClick={() => {
              if (!capturer) return void console.error('Preview must be rendered before exporting');
              setNotice(null);
              setOpen(true);
            }}
          >
            PDF
          </Button>
        </TooltipTarget>
      </Tooltip>
      {open ? (
        <PdfReportDialog
          open={open}
          onOpenChange={(next) => {
            setOpen(next);
            if (!next) setExporting(false);
          }}
          projectId={projectId}
          project={project}
          capturer={capturer}
          sources={sources}
          onExportStarted={() => setExporting(true)}
          onExported={(outcome) => {
            setExporting(false);
            if (outcome.kind !== 'cancelled') setNotice(outcome);
          }}
        />
      ) : null}
      {notice ? <ExportNotice outcome={notice} onDismiss={() => setNotice(null)} /> : null}
    </>
  );
}

export function ExportNotice({ outcome, onDismiss }: { outcome: ExportOutcome; onDismiss: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onDismiss, NOTICE_MS);
    return () => clearTimeout(timer);
  }, [outcome, onDismiss]);
  if (outcome.kind === 'cancelled') return null;
  const success = outcome.kind === 'written';
  return (
    <Callout.Root
      color={success ? 'green' : 'red'}
      role="status"
      aria-live="polite"
      className="pdf-export-notice"
      data-testid="pdf-export-notice"
      tabIndex={0}
      style={{ position: 'fixed', right: 24, bottom: 24, zIndex: 10, maxWidth: 420 }}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          onDismiss();
        }
      }}
    >
      <Flex align="center" gap="3">
        <Callout.Text>
          {success ? 'PDF exported successfully!' : `Failed to export the PDF: ${outcome.reason}`}
        </Callout.Text>
        {success ? (
          <Button size="1" variant="soft" onClick={() => void openFile(outcome.path, 'Failed to open PDF:')}>
            Open file
          </Button>
        ) : null}
        <IconButton
          size="1"
          variant="ghost"
          aria-label={success ? 'Dismiss success notification' : 'Dismiss error notification'}
          onClick={onDismiss}
        >
          ×
        </IconButton>
      </Flex>
    </Callout.Root>
  );
}
