import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState, type ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { reportComponents } from '../../../test/fakes/fakeProjects';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { PreviewCapturer } from './captureStep';
import { PdfExport, type PdfExportControlProps } from './PdfExportControl';
import { chartSvg, grid } from './testReport';
import { useReportSources } from '../editors';

function SourcedExport(props: Omit<PdfExportControlProps, 'sources'>) {
  return <PdfExport {...props} sources={useReportSources()} />;
}

// The document as bytes of its definition, so that a test can read what was
// written (or a failure, when a test asks for one); the viewer as a list of
// the bytes' sizes.
const rendering = vi.hoisted(() => ({ fails: false, calls: 0 }));
vi.mock('./renderPdf', () => ({
  renderPdf: async (definition: unknown) => {
    rendering.calls++;
    if (rendering.fails) throw new Error('The generator is out of fonts');
    return new TextEncoder().encode(JSON.stringify(definition));
  },
}));
vi.mock('./PdfPreview', () => ({
  default: ({ file }: { file: { data: Uint8Array } }) => <div data-testid="preview-stub">{file.data.length} bytes</div>,
}));

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  rendering.fails = false;
  rendering.calls = 0;
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();

const capturer: PreviewCapturer = {
  captureChart: ({ index }) => Promise.resolve({ svg: chartSvg(`LabelOfChart${index}`) }),
  gridData: (id) => Promise.resolve(id === 'data_table_grid' ? grid(3) : 'not-found'),
};

const reportOf = (given: PreviewCapturer) => (
  <SourcedExport projectId="p1" project={{ name: 'Plant review', description: 'Lines' }} capturer={given} />
);

async function open(page: ReactElement = reportOf(capturer)) {
  service.api.studio.addComponents('p1', reportComponents());
  renderInStore(service.store, page);
  await user.click(screen.getByTestId('pdf-export-button'));
}

// The project page renders again as its data is polled, and hands the
// control a new capturer of the same preview each time.
function RenderedAgain() {
  const [, setRound] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setRound((n) => n + 1), 300);
    return () => clearInterval(timer);
  }, []);
  return reportOf({ ...capturer });
}

function stubShell(path: string | null, write: () => Promise<void> = () => Promise.resolve()) {
  vi.spyOn(ShellWrapper, 'homeDir').mockResolvedValue('/home/ada');
  vi.spyOn(ShellWrapper, 'joinPath').mockImplementation((...parts) => Promise.resolve(parts.join('/')));
  const save = vi.spyOn(ShellWrapper, 'saveDialog').mockResolvedValue(path);
  const writeFile = vi.spyOn(ShellWrapper, 'writeFile').mockImplementation(write);
  const openPath = vi.spyOn(ShellWrapper, 'openPath').mockResolvedValue();
  return { save, writeFile, openPath };
}

describe('the PDF report dialog', () => {
  it('lists the sections with handles only on the movable ones, and previews after a quiet second', async () => {
    await open();
    await settle();
    const rows = screen.getAllByTestId('report-section');
    expect(
      rows.map((row) => [row.getAttribute('data-section'), within(row).queryByTestId('drag-handle') !== null]),
    ).toEqual([
      ['titlepage', false],
      ['table-of-content', false],
      ['overview', false],
      ['chart-sales', true],
      ['chart-defects', true],
      ['datatable-project', true],
    ]);
    expect(screen.getByText('Generating preview...')).toBeTruthy();
    // A change within the second starts the wait again.
    await act(() => vi.advanceTimersByTimeAsync(600));
    await user.click(screen.getByLabelText('Include Defects'));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(screen.queryByTestId('preview-stub')).toBeNull();
    expect(screen.getByText('Generating preview...')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(400));
    await settle();
    expect(screen.getByTestId('preview-stub')).toBeTruthy();
    expect(screen.queryByText('Generating preview...')).toBeNull();
    expect(screen.queryByText('No preview available')).toBeNull();
  });

  it('makes the preview again for a change of the options, not for a new render of the page', async () => {
    await open(<RenderedAgain />);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(screen.getByTestId('preview-stub')).toBeTruthy();
    expect(rendering.calls).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(rendering.calls).toBe(1);
    await user.click(screen.getByLabelText('Include Defects'));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(rendering.calls).toBe(2);
  });

  it('says there is no preview when the first document cannot be made, and shows the next one made', async () => {
    rendering.fails = true;
    await open();
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(screen.getByText('No preview available')).toBeTruthy();
    expect(screen.queryByText('Generating preview...')).toBeNull();
    rendering.fails = false;
    await user.click(screen.getByLabelText('Include Defects'));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(screen.getByTestId('preview-stub')).toBeTruthy();
    expect(screen.queryByText('No preview available')).toBeNull();
  });

  it('writes the generated document where the user chose and offers to open it', async () => {
    const shell = stubShell('/home/ada/review.pdf');
    await open();
    await settle();
    await user.click(within(screen.getByTestId('report-sections')).getByLabelText('Include Data Table'));
    await user.click(screen.getByRole('button', { name: 'Export PDF' }));
    await settle();
    expect(shell.save).toHaveBeenCalledWith({
      defaultPath: '/home/ada/Plant_review.pdf',
      filters: [{ name: 'PDF Document', extensions: ['pdf'] }],
    });
    const [path, bytes] = shell.writeFile.mock.calls[0]!;
    expect(path).toBe('/home/ada/review.pdf');
    const written = new TextDecoder().decode(bytes);
    for (const text of ['LabelOfChart0', 'LabelOfChart1', 'Sales per site', 'Owner: Ops', 'name-3']) {
      expect(written).toContain(text);
    }
    expect(screen.queryByTestId('pdf-report-dialog')).toBeNull();
    const notice = screen.getByTestId('pdf-export-notice');
    expect(notice.textContent).toContain('PDF exported successfully!');
    await user.click(within(notice).getByRole('button', { name: 'Open file' }));
    expect(shell.openPath).toHaveBeenCalledWith('/home/ada/review.pdf');
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(screen.queryByTestId('pdf-export-notice')).toBeNull();
  });

  it('keeps the control closed while the document is being written', async () => {
    let finish: () => void = () => {};
    const shell = stubShell('/home/ada/review.pdf', () => new Promise<void>((done) => (finish = done)));
    await open();
    await settle();
    await user.click(screen.getByRole('button', { name: 'Export PDF' }));
    await settle();
    expect(shell.writeFile).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Exporting...' })).toHaveProperty('disabled', true);
    expect(screen.getByTestId('pdf-export-button')).toHaveProperty('disabled', true);
    await act(async () => finish());
    await settle();
    expect(screen.getByTestId('pdf-export-button')).toHaveProperty('disabled', false);
    expect(screen.getByTestId('pdf-export-notice').textContent).toContain('PDF exported successfully!');
  });

  it('writes nothing and shows no notice when the save dialog is cancelled', async () => {
    const shell = stubShell(null);
    await open();
    await settle();
    await user.click(screen.getByRole('button', { name: 'Export PDF' }));
    await settle();
    expect(shell.writeFile).not.toHaveBeenCalled();
    expect(screen.queryByTestId('pdf-report-dialog')).toBeNull();
    expect(screen.queryByTestId('pdf-export-notice')).toBeNull();
  });

  it('shows the reason of a refused write, never the success notice', async () => {
    stubShell('/etc/review.pdf', () => Promise.reject(new Error('Path not allowed: /etc/review.pdf')));
    await open();
    await settle();
    await user.click(screen.getByRole('button', { name: 'Export PDF' }));
    await settle();
    const notice = screen.getByTestId('pdf-export-notice');
    expect(notice.textContent).toContain('Path not allowed: /etc/review.pdf');
    expect(notice.textContent).not.toContain('successfully');
    // Where the page's tab order reaches it is the page's business.
    act(() => notice.focus());
    await user.keyboard('{Enter}');
    expect(screen.queryByTestId('pdf-export-notice')).toBeNull();
  });
});

describe('the overview while the service writes it', () => {
  const ANSWER_MS = 2000;
  const paragraphs = () =>
    screen.getAllByPlaceholderText<HTMLTextAreaElement>('Content text...').map((field) => field.value);
  const include = (label: string) => screen.getByLabelText(`Include ${label}`).getAttribute('aria-checked');

  it.each<[string, string[], () => Promise<void>, () => Promise<void>, string[]]>([
    [
      'generating it',
      [],
      () => user.click(screen.getByRole('button', { name: 'Generate Content' })),
      async () => {
        await user.click(screen.getByRole('button', { name: 'Add Content' }));
        await user.type(screen.getByPlaceholderText('Content text...'), 'Written meanwhile');
      },
      ['Written meanwhile', 'Written by the service'],
    ],
    [
      'remixing a paragraph',
      ['First draft', 'Second'],
      () => user.click(screen.getAllByRole('button', { name: 'Remix' })[0]!),
      () => user.type(screen.getAllByPlaceholderText('Content text...')[1]!, ' and more'),
      ['Written by the service', 'Second and more'],
    ],
    [
      'remixing a paragraph since removed',
      ['First draft', 'Second'],
      () => user.click(screen.getAllByRole('button', { name: 'Remix' })[0]!),
      () => user.click(screen.getAllByRole('button', { name: 'Remove content' })[0]!),
      ['Second'],
    ],
  ])('keeps the edits made while %s', async (_while, before, press, edit, after) => {
    service.api.route(
      'POST',
      '/ai-studio/projects/:id/pdf/overview/:action',
      () =>
        new Promise((answer) => setTimeout(() => answer({ body: { content: 'Written by the service' } }), ANSWER_MS)),
    );
    await open();
    await settle();
    const overview = screen.getAllByTestId('report-section').find((row) => row.dataset.section === 'overview')!;
    await user.click(within(overview).getByRole('button', { name: 'Expand' }));
    for (const [i, text] of before.entries()) {
      await user.click(screen.getByRole('button', { name: 'Add Content' }));
      await user.type(screen.getAllByPlaceholderText('Content text...')[i]!, text);
    }

    await press();
    await edit();
    await user.click(screen.getByLabelText('Include Defects'));
    await act(() => vi.advanceTimersByTimeAsync(ANSWER_MS));
    await settle();
    expect(paragraphs()).toEqual(after);
    expect(include('Defects')).toBe('false');
  });
});
