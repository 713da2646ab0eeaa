// The report exported from the whole app: the charts and the grid captured
// from the generated app's own page in the preview frame. That page knows
// nothing of us; the frame agent, which the shell adds to every frame as a
// user script, answers for it. The test plays the shell by adding the built
// agent to the page and its frames before anything loads, then reads back
// the bytes the shell was asked to write. A page that nothing answers for
// gives the error mark instead of each chart and no table.

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { startFakePreviewServer, type FakePreviewServer } from '../test/fakes/fakePreviewServer';
import {
  emptyStudio,
  fakeComponent,
  gridLayoutPrompt,
  salesProject,
  type FakeProject,
} from '../test/fakes/fakeProjects';
import { fakePreview } from '../test/fakes/fakeWorkspace';
import { openSignedIn } from './cloudSignIn';
import { artifactsDir, type AppPage } from './harness';
import { SLOW_WAIT_MS } from '../test/waits';

const agentScript = readFileSync(resolve(__dirname, '../dist-e2e/frame-agent.js'), 'utf8');
const SAVE_PATH = '/home/tester/Sales_app.pdf';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;
let preview: FakePreviewServer;

const PROJECT = salesProject;

beforeEach(async () => {
  [backend, idp, preview] = await Promise.all([
    startFakeBackend(),
    startFakeIdentityProvider(),
    startFakePreviewServer({ page: 'plain' }),
  ]);
  backend.projects.push(structuredClone(PROJECT));
  dataApi = await startFakeDataApi({ studio: emptyStudio(backend.projects as FakeProject[]) });
  // The charts in the order the app draws them; the first asks for its
  // data table, which the app keeps as the grid "sales_table".
  dataApi.studio.addComponents(PROJECT.project_id, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    fakeComponent('theme', 'theme', 'Theme'),
    fakeComponent('sales', 'chart', 'Sales by month', 'Monthly sales, with the figures', '- Chart: bars\n- Data Table'),
    fakeComponent('region', 'chart', 'Sales by region', 'Sales per region', '- Chart: bars'),
    fakeComponent('layout', 'layout', 'Layout', gridLayoutPrompt(['sales', 'region'])),
  ]);
  dataApi.studio.state.workspace.previews[PROJECT.project_id] = fakePreview(preview.port);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close(), preview.close()]);
});

async function openProject(agent: boolean): Promise<AppPage> {
  app = await openSignedIn(
    { backend, dataApi, idp },
    {
      variants: { 'enable-pdf-export': { value: 'on' } },
      answers: { 'plugin:dialog|save': { resolve: SAVE_PATH } },
      beforeLoad: async (page) => {
        if (agent) await page.addInitScript({ content: agentScript });
      },
    },
  );
  const { page } = app;
  // The preview's start and the report's waits run on the page's own time.
  await page.clock.resume();
  await page.getByTestId('projects-page').getByRole('button', { name: 'Sales app' }).click();
  await page.getByRole('region', { name: 'Project details' }).waitFor();
  await page
    .frameLocator('iframe[data-testid="embedded-app"]')
    .getByRole('heading', { name: 'Sales app' })
    .waitFor({ timeout: SLOW_WAIT_MS });
  return app;
}

describe('the PDF report of the running app', () => {
  it.each([
    {
      page: 'plain' as const,
      agent: true,
      // The labels inside the app's two drawings, and the grid's cells.
      holds: ['Sales app', 'Sales by month', 'sales_chart', 'region_chart', 'Region', 'North'],
      lacks: ['Error exporting graph'],
    },
    {
      // Nothing in the frame answers: every chart runs out of time, and the
      // table without its grid is left out.
      page: 'silent' as const,
      agent: false,
      holds: ['Sales app', 'Sales by month', 'Error exporting graph'],
      lacks: ['sales_chart', 'region_chart', 'North'],
    },
  ])('$page page, agent $agent', async ({ page: kind, agent, holds, lacks }) => {
    preview.page = kind;
    const { page } = await openProject(agent);
    const control = page.getByTestId('pdf-export-button');
    await expect.poll(() => control.isEnabled()).toBe(true);
    await control.click();
    await page.getByTestId('report-sections').waitFor();
    // The first chart's data table, asked for in its section.
    const sales = page.locator('[data-section="chart-sales"]');
    await sales.getByRole('button', { name: 'Expand' }).click();
    await sales.getByText('Data Table', { exact: true }).click();
    await page.getByRole('button', { name: 'Export PDF' }).click();
    await page.getByText('PDF exported successfully!').waitFor({ timeout: SLOW_WAIT_MS });

    const bytes = await app!.shell<number[] | undefined>(`(s) => s.files['${SAVE_PATH}']`);
    expect(bytes?.length ?? 0).toBeGreaterThan(1000);
    const name = `pdf-capture-${kind}`;
    const file = join(artifactsDir, `${name}.pdf`);
    writeFileSync(file, Buffer.from(bytes!));
    const text = execFileSync('pdftotext', ['-layout', file, '-']).toString();
    for (const expected of holds) expect(text).toContain(expected);
    for (const absent of lacks) expect(text).not.toContain(absent);
    execFileSync('pdftoppm', ['-r', '40', '-png', file, join(artifactsDir, name)]);
    expect(app!.console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    expect(app!.aborted).toEqual([]);
  });
});
