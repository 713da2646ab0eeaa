// "Create a PDF Report": the section editor on the left, the live preview of
// the generated document on the right, and the export.

import './pdfReport.css';
import { Box, Button, Dialog, Flex, Select, Text, TextField } from '@radix-ui/themes';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore } from '../../app/hooks';
import { DataApiClient } from '../../clients/dataApiClient';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { PreviewCapturer } from './captureStep';
import type { GridColumn } from './documentBuilder';
import { exportReport, type ExportOutcome } from './exportFile';
import { generateReport } from './generate';
import { gridIdOf, PAGE_SIZES, type DataTableConfig, type PageSize, type ReportOptions } from './reportModel';
import { Field } from './Field';
import { SectionEditor } from './SectionEditor';
import { useReportPreparation, type ReportSources } from './useReportPreparation';

const PdfPreview = lazy(() => import('./PdfPreview'));

export const PREVIEW_DEBOUNCE_MS = 1000;

const PAGE_SIZE_LABELS: Record<PageSize, string> = {
  LETTER: 'Letter',
  LEGAL: 'Legal',
  A4: 'A4',
  A3: 'A3',
  TABLOID: 'Tabloid',
};

export interface PdfReportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  projectId: string;
  project: { name: string | null | undefined; description: string | null | undefined };
  sources: ReportSources;
  capturer: PreviewCapturer | null;
  // The export has begun: a path is being asked for, then the document written.
  onExportStarted?: () => void;
  onExported: (outcome: ExportOutcome) => void;
}

type Group = 'content' | 'page' | 'info';

function GroupHeader({
  id,
  label,
  open,
  toggle,
}: {
  id: Group;
  label: string;
  open: Group | null;
  toggle: (g: Group) => void;
}) {
  // Its label lines up with the sections below through the ghost button's
  // outward margin on the left; on the right that margin would reach past
  // the column and give it a horizontal scroll bar.
  return (
    <Button
      variant="ghost"
      aria-expanded={open === id}
      onClick={() => toggle(id)}
      style={{ justifyContent: 'start', marginRight: 0 }}
    >
      {label}
    </Button>
  );
}

export function PdfReportDialog({
  open,
  onOpenChange,
  projectId,
  project: given,
  sources,
  capturer,
  onExportStarted,
  onExported,
}: PdfReportDialogProps) {
  const store = useAppStore();
  // Held by value: a new object with the same texts must not restart the preview.
  const project = useMemo(
    () => ({ name: given.name, description: given.description }),
    [given.name, given.description],
  );
  const prepared = useReportPreparation(projectId, project, open, sources);
  const [options, setOptions] = useState<ReportOptions | null>(null);
  const [group, setGroup] = useState<Group | null>('content');
  const [preview, setPreview] = useState<{ data: Uint8Array } | null>(null);
  const [generating, setGenerating] = useState(false);
  // A generation ended without a document while none is shown yet.
  const [failed, setFailed] = useState(false);
  const [exporting, setExporting] = useState(false);
  const latest = useRef(0);

  useEffect(() => {
    if (!open) {
      setOptions(null);
      setPreview(null);
      setFailed(false);
    }
  }, [open]);
  useEffect(() => {
    if (open && prepared.options) setOptions(prepared.options);
  }, [open, prepared.options]);

  // The page hands a new capturer of the same preview on each of its own
  // renders, which its polling makes frequent: the preview follows the
  // options (and whether a preview can be captured at all), and reads the
  // capturer of the moment.
  const capturerNow = useRef(capturer);
  capturerNow.current = capturer;
  const canCapture = capturer !== null;
  const generate = useCallback(
    (current: ReportOptions) => {
      const from = capturerNow.current;
      return from
        ? generateReport({
            options: current,
            capturer: from,
            theme: prepared.theme,
            project,
            fetcher: (url) => window.fetch(url),
          })
        : Promise.resolve({ error: 'Preview must be rendered before exporting' });
    },
    // canCapture: a preview that comes back is captured again.
    [canCapture, prepared.theme, project],
  );

  // Every change waits a second of quiet, then the whole document is
  // generated as the export would; an older generation's result is dropped.
  useEffect(() => {
    if (!open || !options) return;
    const run = ++latest.current;
    const timer = setTimeout(() => {
      setGenerating(true);
      void generate(options).then((result) => {
        if (run !== latest.current) return;
        setGenerating(false);
        setFailed('error' in result);
        if ('error' in result) console.error('Failed to generate PDF preview:', result.error);
        else setPreview({ data: result.bytes });
      });
    }, PREVIEW_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [open, options, generate]);

  const headers = () => ({
    'Content-Type': 'application/json',
    ...buildIdentityHeaders(selectIdentity(store.getState())),
  });
  const overviewPath = `/ai-studio/projects/${encodeURIComponent(projectId)}/pdf/overview`;
  const generateOverview = async (): Promise<string | null> => {
    const charts = (options?.sections ?? []).flatMap((s) =>
      s.type === 'chart' && s.include ? [{ id: s.config.id, name: s.config.name, spec: s.config.description }] : [],
    );
    const result = await DataApiClient.request<{ content?: string }>(`${overviewPath}/generate`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ included_charts: charts }),
    });
    if (result.error !== undefined || typeof result.payload?.content !== 'string') {
      console.error('Failed to generate overview:', result.error ?? 'no content');
      return null;
    }
    return result.payload.content;
  };
  const remixParagraph = async (current: string, context: string): Promise<string | null> => {
    const result = await DataApiClient.request<{ content?: string }>(`${overviewPath}/remix`, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ current_content: current, ...(context ? { context } : {}) }),
    });
    if (result.error !== undefined || typeof result.payload?.content !== 'string') {
      console.error('Failed to remix paragraph:', result.error ?? 'no content');
      return null;
    }
    return result.payload.content;
  };
  const loadColumns = useCallback(
    async (table: DataTableConfig): Promise<GridColumn[] | null> => {
      const from = capturerNow.current;
      if (!from) return null;
      try {
        const grid = await from.gridData(gridIdOf(table));
        return grid === 'not-found' ? [] : grid.columnDefs;
      } catch {
        return null;
      }
    },
    [canCapture],
  );

  const onExport = async () => {
    if (!options || !capturer) {
      console.error('Preview must be rendered before exporting');
      return;
    }
    setExporting(true);
    onExportStarted?.();
    const outcome = await exportReport(ShellWrapper, project.name, () => generate(options));
    setExporting(false);
    if (outcome.kind === 'failed') console.error('Failed to generate or write PDF:', outcome.reason);
    onOpenChange(false);
    onExported(outcome);
  };

  const pdf = options?.pdfOptions;
  const setPdf = (change: Partial<ReportOptions['pdfOptions']>) =>
    options && setOptions({ ...options, pdfOptions: { ...options.pdfOptions, ...change } });
  const toggle = (g: Group) => setGroup(group === g ? null : g);

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content maxWidth="1100px" data-testid="pdf-report-dialog">
        <Dialog.Title>Create a PDF Report</Dialog.Title>
        <Dialog.Description size="2" color="gray">
          Choose what the report holds; the preview follows your changes.
        </Dialog.Description>
        <Flex gap="4" mt="3" style={{ height: '65vh' }}>
          <Box
            data-testid="report-editor-column"
            style={{ flex: '1 1 50%', overflowY: 'auto', paddingLeft: 'var(--space-2)' }}
          >
            {options && pdf ? (
              <Flex direction="column" gap="2">
                <GroupHeader id="content" label="Content" open={group} toggle={toggle} />
                {group === 'content' ? (
                  <SectionEditor
                    options={options}
                    onChange={(change) => setOptions((current) => current && change(current))}
                    loadColumns={loadColumns}
                    generateOverview={generateOverview}
                    remixParagraph={remixParagraph}
                    pageTextColour={prepared.theme.bodyText}
                  />
                ) : null}
                <GroupHeader id="page" label="Page Settings" open={group} toggle={toggle} />
                {group === 'page' ? (
                  <Flex direction="column" gap="2">
                    <Field label="Page Size">
                      <Select.Root value={pdf.pageSize} onValueChange={(v) => setPdf({ pageSize: v as PageSize })}>
                        <Select.Trigger aria-label="Page Size" />
                        <Select.Content>
                          {PAGE_SIZES.map((size) => (
                            <Select.Item key={size} value={size}>
                              {PAGE_SIZE_LABELS[size]}
                            </Select.Item>
                          ))}
                        </Select.Content>
                      </Select.Root>
                    </Field>
                    <Field label="Orientation">
                      <Select.Root
                        value={pdf.pageOrientation}
                        onValueChange={(v) => setPdf({ pageOrientation: v === 'landscape' ? 'landscape' : 'portrait' })}
                      >
                        <Select.Trigger aria-label="Orientation" />
                        <Select.Content>
                          <Select.Item value="portrait">Portrait</Select.Item>
                          <Select.Item value="landscape">Landscape</Select.Item>
                        </Select.Content>
                      </Select.Root>
                    </Field>
                    <Text size="1" weight="bold">
                      Margins
                    </Text>
                    <Flex gap="2">
                      {(['Top', 'Right', 'Bottom', 'Left'] as const).map((side, index) => (
                        <Field key={side} label={side}>
                          <TextField.Root
                            type="number"
                            value={String(pdf.pageMargins[index])}
                            onChange={(e) => {
                              const value = Math.max(0, Number(e.target.value));
                              if (!Number.isFinite(value)) return;
                              const margins = [...pdf.pageMargins] as typeof pdf.pageMargins;
                              margins[index] = value;
                              setPdf({ pageMargins: margins });
                            }}
                          />
                        </Field>
                      ))}
                    </Flex>
                  </Flex>
                ) : null}
                <GroupHeader id="info" label="Document Info" open={group} toggle={toggle} />
                {group === 'info' ? (
                  <Flex direction="column" gap="2">
                    {(
                      [
                        ['title', 'Title', 'Document title'],
                        ['author', 'Author', 'Document author'],
                        ['subject', 'Subject', 'Document subject'],
                        ['keywords', 'Keywords', 'Keywords (comma-separated)'],
                      ] as const
                    ).map(([key, label, placeholder]) => (
                      <Field key={key} label={label}>
                        <TextField.Root
                          placeholder={placeholder}
                          value={pdf.info[key]}
                          onChange={(e) => setPdf({ info: { ...pdf.info, [key]: e.target.value } })}
                        />
                      </Field>
                    ))}
                  </Flex>
                ) : null}
              </Flex>
            ) : (
              <Text size="2">Loading...</Text>
            )}
          </Box>
          <Box
            className="pdf-report-preview"
            data-testid="pdf-preview"
            style={{ flex: '0 0 480px', overflowY: 'auto' }}
          >
            {/* Until the first document is made: from the dialog's opening
                through the quiet second and the generation. */}
            {preview === null ? (
              <Text size="2" color="gray">
                {failed && !generating ? 'No preview available' : 'Generating preview...'}
              </Text>
            ) : null}
            {preview ? (
              <>
                {generating ? (
                  <Text size="1" color="gray">
                    Generating preview...
                  </Text>
                ) : null}
                <Suspense fallback={null}>
                  <PdfPreview file={preview} />
                </Suspense>
              </>
            ) : null}
          </Box>
        </Flex>
        <Flex gap="3" mt="4" justify="end">
          <Dialog.Close>
            <Button variant="soft" color="gray">
              Cancel
            </Button>
          </Dialog.Close>
          <Button disabled={exporting || !options || !capturer} onClick={() => void onExport()}>
            {exporting ? 'Exporting...' : 'Export PDF'}
          </Button>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
