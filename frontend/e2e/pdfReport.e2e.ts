// The report dialog in Chromium over the fake shell bridge: the live
// preview drawn by the bundled pdf.js worker, keyboard reordering, and the
// bytes the shell is asked to write, read back with poppler.

import react from '@vitejs/plugin-react';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { emptyStudio, existingProject, reportComponents } from '../test/fakes/fakeProjects';
import { artifactsDir, openApp, type AppPage } from './harness';
import { buildTestPage } from './testPage';
import { SLOW_WAIT_MS } from '../test/waits';

let page: { url: string; close: () => Promise<void> };

beforeAll(async () => {
  page = await buildTestPage(resolve(__dirname, 'pdf-report-page'), { plugins: [react()] });
}, 120_000);

afterAll(async () => {
  await page?.close();
});

let app: AppPage | undefined;
let dataApi: FakeDataApi;

beforeEach(async () => {
  dataApi = await startFakeDataApi({ studio: emptyStudio([structuredClone(existingProject)]) });
  dataApi.studio.addComponents('p-existing', reportComponents());
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await dataApi.close();
});

const chart = (label: string, fill: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="500" height="400"><rect x="40" y="60" width="200" height="300" fill="${fill}"/><text x="40" y="40" font-size="24">${label}</text></svg>`;
const defectsGrid = {
  columnDefs: [
    { field: 'line', headerName: 'Line' },
    { field: 'defects', headerName: 'Defects found' },
  ],
  rowData: [
    { line: 'L-Osaka', defects: 3 },
    { line: 'L-Pune', defects: 5 },
  ],
};

async function openReport(
  charts: (string | null)[],
  savePath: string | null = '/home/tester/report.pdf',
  grids: Record<string, unknown> | null = { defects_table: defectsGrid },
) {
  app = await openApp({
    url: page.url,
    bridge: { answers: { 'plugin:dialog|save': { resolve: savePath } } },
    beforeLoad: async (p) => {
      await p.addInitScript({
        content: `window.__PDF_PAGE__ = ${JSON.stringify({ dataApiUrl: dataApi.url, charts, grids })};`,
      });
    },
  });
  await app.page.getByTestId('pdf-export-button').click();
  await app.page.getByTestId('report-sections').waitFor();
  return app;
}

async function writtenPdf(a: AppPage, name: string): Promise<string> {
  const bytes = await a.shell<number[] | undefined>(`(s) => s.files['/home/tester/report.pdf']`);
  expect(bytes?.length ?? 0).toBeGreaterThan(1000);
  const file = join(artifactsDir, `${name}.pdf`);
  writeFileSync(file, Buffer.from(bytes!));
  return execFileSync('pdftotext', ['-layout', file, '-']).toString();
}

const sectionOrder = (a: AppPage) =>
  a.page.getByTestId('report-section').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-section')));

describe('the PDF report in the browser', () => {
  it('previews the pages, reorders with the keyboard and writes the captured charts', async () => {
    const { page: p } = await openReport([chart('LabelAlphaSeven', '#d81b60'), chart('LabelBetaNine', '#1e88e5')]);
    expect(await p.getByTestId('report-section').nth(0).getByTestId('drag-handle').count()).toBe(0);
    // Fixed and movable sections line up their check boxes, and the list
    // fits its column (no scroll bar across it).
    const checkboxLefts = await p
      .getByTestId('report-section')
      .evaluateAll((rows) =>
        rows.map((row) => Math.round(row.querySelector('[role="checkbox"]')!.getBoundingClientRect().left)),
      );
    expect(new Set(checkboxLefts).size).toBe(1);
    const column = p.getByTestId('report-editor-column');
    expect(await column.evaluate((c) => c.scrollWidth - c.clientWidth)).toBe(0);
    // The data table of "Defects", included.
    const defects = p.locator('[data-section="chart-defects"]');
    await defects.getByRole('button', { name: 'Expand' }).click();
    await defects.getByText('Data Table', { exact: true }).click();
    // Keyboard: pick "Defects" up, move it above "Sales by site", drop it.
    const handle = p.getByRole('button', { name: 'Reorder Defects' });
    await handle.focus();
    await p.keyboard.press('Space');
    await expect.poll(() => handle.getAttribute('aria-pressed')).toBe('true');
    await p.keyboard.press('ArrowUp');
    // The picked section follows the keys before it is dropped.
    await expect
      .poll(() => handle.evaluate((h) => (h.parentElement as HTMLElement).style.transform))
      .toContain('translate');
    // Dropped where the list says it is over (its spoken announcement): the
    // drop takes the place the last move has reached, which a busy machine
    // works out a frame or more after the picture moved.
    await p.getByText('was moved over droppable area chart-sales.').waitFor({ state: 'attached' });
    await p.keyboard.press('Space');
    await expect
      .poll(() => sectionOrder(app!))
      .toEqual(['titlepage', 'table-of-content', 'overview', 'chart-defects', 'chart-sales', 'datatable-project']);

    // The preview: every page drawn 460 px wide, without text layers.
    const pages = p.getByTestId('preview-page');
    await expect.poll(() => pages.count(), { timeout: SLOW_WAIT_MS }).toBeGreaterThanOrEqual(5);
    // A page's canvas is laid out a moment after it is added.
    const widths = () =>
      p
        .locator('[data-testid="preview-page"] canvas')
        .evaluateAll((canvases) => [...new Set(canvases.map((c) => Math.round(c.getBoundingClientRect().width)))]);
    await expect.poll(widths, { timeout: SLOW_WAIT_MS }).toEqual([460]);
    expect(await p.locator('.textLayer, .annotationLayer').count()).toBe(0);
    // Drawn pages, not blank canvases, in the picture.
    await expect.poll(() => p.locator('[data-testid="preview-page"] canvas').count()).toBeGreaterThanOrEqual(5);
    // The ring stays on the handle while the keyboard holds the focus there;
    // a click elsewhere in the dialog takes it away.
    expect(await handle.evaluate((h) => h.matches(':focus-visible'))).toBe(true);
    await p.getByText('Choose what the report holds', { exact: false }).click();
    expect(await p.evaluate(() => document.querySelector(':focus-visible')?.outerHTML ?? null)).toBeNull();
    await p.screenshot({ path: join(artifactsDir, 'pdf-report-dialog.png') });

    await p.getByRole('button', { name: 'Export PDF' }).click();
    await p.getByText('PDF exported successfully!').waitFor();
    const text = await writtenPdf(app!, 'pdf-report-exported');
    for (const expected of [
      'Plant review',
      'Owner: Ops',
      'LabelAlphaSeven',
      'LabelBetaNine',
      'L-Pune',
      'Defects found',
    ]) {
      expect(text).toContain(expected);
    }
    // The new order reached the document, the contents included.
    expect(text.indexOf('LabelBetaNine')).toBeLessThan(text.indexOf('LabelAlphaSeven'));
    execFileSync('pdftoppm', [
      '-r',
      '40',
      '-png',
      join(artifactsDir, 'pdf-report-exported.pdf'),
      join(artifactsDir, 'pdf-report-page'),
    ]);
    expect(app!.aborted).toEqual([]);
  });

  it('marks a chart the preview never answers for and leaves out a table without its grid', async () => {
    const { page: p } = await openReport([chart('LabelAlphaSeven', '#d81b60'), null], undefined, null);
    const defects = p.locator('[data-section="chart-defects"]');
    await defects.getByRole('button', { name: 'Expand' }).click();
    await defects.getByText('Data Table', { exact: true }).click();
    await p.getByLabel('Include Data Table').click();
    await p.getByRole('button', { name: 'Export PDF' }).click();
    await p.getByText('PDF exported successfully!').waitFor({ timeout: SLOW_WAIT_MS });
    const text = await writtenPdf(app!, 'pdf-report-silent');
    expect(text).toContain('LabelAlphaSeven');
    expect(text).toContain('Error exporting graph');
    // Neither the project's table (no grid in the app) nor the chart's.
    expect(text).not.toContain('Defects found');
  });

  it('writes nothing when the save is cancelled and names the refusal of a write', async () => {
    const cancelled = await openReport([chart('LabelAlphaSeven', '#d81b60')], null);
    await cancelled.page.getByRole('button', { name: 'Export PDF' }).click();
    await cancelled.page.getByTestId('pdf-report-dialog').waitFor({ state: 'detached' });
    expect(await cancelled.shell<Record<string, unknown>>(`(s) => s.files`)).toEqual({});
    expect(await cancelled.page.getByTestId('pdf-export-notice').count()).toBe(0);
    await cancelled.close();

    const refused = await openReport([chart('LabelAlphaSeven', '#d81b60')], '/etc/report.pdf');
    await refused.page.getByRole('button', { name: 'Export PDF' }).click();
    const notice = refused.page.getByTestId('pdf-export-notice');
    await notice.waitFor();
    expect(await notice.textContent()).toContain('forbidden path: /etc/report.pdf');
    expect(await notice.textContent()).not.toContain('successfully');
  });
});
