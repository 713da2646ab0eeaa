import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { emptyStudio, fakeComponent, type FakeProject } from '../test/fakes/fakeProjects';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { againstFakes, artifactsDir, openApp, SCHEMES, schemePicture, showScheme, type AppPage } from './harness';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;

beforeEach(async () => {
  [backend, idp] = await Promise.all([startFakeBackend(), startFakeIdentityProvider()]);
  // The backend lists the projects the service creates.
  dataApi = await startFakeDataApi({ studio: emptyStudio(backend.projects as FakeProject[]) });
  backend.tokens.refresh_token = idp.issueRefreshToken('cloud');
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

// Signed in already: the stored cloud session is resumed at start.
async function openSignedIn(): Promise<AppPage> {
  app = await openApp(againstFakes(backend, dataApi, idp));
  return app;
}

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled', fullPage: true });
const emit = (event: string, payload: unknown) =>
  app!.shell<number>(`(s) => s.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);

const CSV = 'site,defects,inspected\nOsaka,3,120\nPune,5,98\nOhio,1,77\n';

describe('a new user', () => {
  it('goes from an empty list through setup to the generation of an app', async () => {
    await openSignedIn();
    const { page } = app!;
    // No projects: the setup flow opens by itself.
    await page.getByTestId('project-setup-page').waitFor();
    await page.getByText('Drag & drop file here').waitFor();
    await screenshot('setup-upload');

    await page.getByRole('button', { name: 'Try sample data' }).click();
    await page.getByText('velmora-studio-sample-dataset.csv').waitFor();
    await expect.poll(() => page.getByTestId('file-rows').textContent()).toBe('10.0K');
    expect(await page.getByTestId('file-columns').textContent()).toBe('11');
    await screenshot('setup-sample-data');

    // A file dropped on the window instead: only the first path counts.
    await page.getByRole('button', { name: 'Remove file' }).click();
    await app!.shell(
      `(s) => { s.files['/home/tester/data/qc.csv'] = ${JSON.stringify([...Buffer.from(CSV)])}; s.files['/home/tester/notes.txt'] = [104, 105]; }`,
    );
    const box = (await page.getByTestId('drop-zone').boundingBox())!;
    const position = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await emit('window://drag-over', { position });
    await expect.poll(() => page.getByTestId('drop-zone').getAttribute('data-over')).toBe('true');
    await screenshot('setup-drag-over');
    await emit('window://drag-drop', { paths: ['/home/tester/notes.txt'], sizes: [2], position });
    await expect
      .poll(() =>
        app!.console.some((l) => l.includes('File type not accepted: notes.txt. Accepted types: .csv, .parquet')),
      )
      .toBe(true);
    await emit('window://drag-drop', {
      paths: ['/home/tester/data/qc.csv', '/home/tester/notes.txt'],
      sizes: [Buffer.byteLength(CSV), 2],
      position,
    });
    await page.getByText('qc.csv').waitFor();
    await expect.poll(() => page.getByTestId('file-rows').textContent()).toBe('5');
    expect(await page.getByTestId('file-columns').textContent()).toBe('3');

    await page.getByRole('button', { name: 'Next' }).click();
    // The context field grows with its text between two limits.
    const context = page.getByLabel('Context and goals');
    const height = () => context.evaluate((field) => field.getBoundingClientRect().height);
    expect(await height()).toBe(112);
    await context.fill('Which plant?\n'.repeat(12));
    expect(await height()).toBe(192);
    await context.fill('Which site has the most defects per inspection?');
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Generating' }).waitFor();
    await expect.poll(() => dataApi.studio.state.tasks.length).toBe(1);
    const [upload] = dataApi.studio.state.uploads;
    expect(upload).toMatchObject({ fileName: 'qc.csv', bytes: CSV.length, params: '{"custom_packages":""}' });
    const [outlineTask] = dataApi.studio.state.tasks;
    const [outlineRequest] = dataApi.requestsTo('POST', `/ai-studio/projects/${upload!.project_id}/generate/outline`);
    expect(JSON.parse(outlineRequest!.body)).toEqual({
      app_context_prompt: 'Which site has the most defects per inspection?',
    });
    await page.clock.runFor(3000);
    expect(await page.getByRole('timer').textContent()).toBe('3s');
    await screenshot('setup-generating');

    // The outline arrives through the live event; nothing polls for it.
    const before = dataApi.requestsTo('GET', `/ai-studio/projects/${upload!.project_id}/outline`).length;
    dataApi.studio.finishTask(outlineTask!.task_id, 'completed', {
      outline: {
        project_name: 'Defect dashboard',
        project_description: 'Defects by site',
        charts: [
          { id: 'c1', initial_prompt: 'Bar chart of defects per site\nSorted descending' },
          { id: 'c2', initial_prompt: '   ' },
        ],
        global_filters: [{ id: 'f1', initial_prompt: 'Site dropdown', prompt_title: 'Site' }],
        theme: { initial_prompt: 'Calm blues' },
        other_details: '',
      },
    });
    await page.getByRole('button', { name: 'Generate application' }).waitFor();
    expect(dataApi.requestsTo('GET', `/ai-studio/projects/${upload!.project_id}/outline`).length).toBe(before + 1);
    expect(await page.getByTestId('outline-chart').count()).toBe(2);
    await page.getByText('Bar chart of defects per site').click();
    await page.getByLabel('Chart 1').press('Control+End');
    await page.getByLabel('Chart 1').pressSequentially(', top 5');
    await page.getByLabel('Chart 1').press('Shift+Enter');
    await page.getByRole('button', { name: '+ Add Chart' }).click();
    expect(await page.getByTestId('outline-chart').count()).toBe(3);
    await screenshot('setup-outline');

    // The service lays out the app's components as it starts generating
    // them: the data's schema first, the rest not generated yet.
    dataApi.studio.addComponents(upload!.project_id, [
      { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
      { ...fakeComponent('c1', 'chart', 'Defects per site'), status: null },
      { ...fakeComponent('layout', 'layout', 'Layout'), status: null },
    ]);
    await page.getByRole('button', { name: 'Generate application' }).click();
    // The first generation brings the welcome tour, which runs to its end.
    const tour = page.getByTestId('onboarding-modal');
    await tour.waitFor();
    await screenshot('onboarding-first-slide');
    await page.keyboard.press('Escape');
    expect(await tour.isVisible()).toBe(true);
    for (let slide = 1; slide < 5; slide++) await tour.getByRole('button', { name: 'Next' }).click();
    await screenshot('onboarding-last-slide');
    await tour.getByRole('button', { name: 'Get Started' }).click();
    await tour.waitFor({ state: 'detached' });
    // Below it, the project under the outline's name, its preview saying
    // that the app is being generated.
    const details = page.getByRole('region', { name: 'Project details' });
    await details.getByRole('heading', { level: 1, name: 'Defect dashboard' }).waitFor();
    await details.getByRole('status').getByText('Generating your app').waitFor();
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('project-generating', scheme));
    }
    const [generated] = dataApi.studio.state.generated;
    const sent = (generated!.body as { app_outline: Record<string, unknown> }).app_outline;
    expect(sent.charts).toEqual([
      { id: 'c1', initial_prompt: 'Bar chart of defects per site\nSorted descending, top 5' },
    ]);
    expect(sent.global_filters).toEqual([{ id: 'f1', initial_prompt: 'Site dropdown', prompt_title: 'Site' }]);
    expect(sent.finalized).toBe(true);
    expect(app!.aborted).toEqual([]);
  });
});

describe('a user with projects', () => {
  it('opens a project and rearranges its app in the layout editor', async () => {
    const project = {
      project_id: 'p-qc',
      name: 'Plant quality',
      description: 'Defects and weights of every part shipped from the five plants',
      created: '2025-03-01T09:00:00',
      updated: '2025-03-02T09:00:00',
      tags: ['manufacturing', 'quality-review', 'weekly', 'ops'],
      team_id: null,
      draft: false,
      data_views: [],
    };
    backend.projects.push(project, { ...project, project_id: 'p-2', name: '', description: null, tags: [] });
    dataApi.studio.addComponents('p-qc', [
      fakeComponent('data_cards', 'data_card', 'Key figures'),
      fakeComponent('chart_defects', 'chart', 'Defects by site'),
      fakeComponent('chart_weight', 'chart', 'Weight trend'),
      fakeComponent('data_table', 'data_table', 'All parts'),
      fakeComponent('layout', 'layout', 'Layout', 'Two charts per row'),
      { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    ]);
    await openSignedIn();
    const { page } = app!;
    await page.getByTestId('projects-page').getByRole('button', { name: 'Plant quality' }).waitFor();
    // The first three tags, sorted, show whole inside their card; the
    // fourth is counted.
    const tags = page.getByRole('button', { name: 'Plant quality' }).locator('.project-tags > *');
    const shownTags = () =>
      tags.evaluateAll((badges) =>
        badges.map((badge) => {
          const card = badge.closest('.project-card')!.getBoundingClientRect();
          const box = badge.getBoundingClientRect();
          const whole = badge.scrollWidth <= badge.clientWidth && box.left >= card.left && box.right <= card.right;
          return `${badge.textContent}${whole ? '' : ' (cut)'}`;
        }),
      );
    expect(await shownTags()).toEqual(['manufacturing', 'ops', 'quality-review', '+1']);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('projects-page', scheme));
    }
    await showScheme(page, 'light');
    await page.getByRole('button', { name: 'Plant quality' }).click();
    await page.getByRole('region', { name: 'Project details' }).waitFor();

    await page.getByRole('button', { name: 'Open layout editor' }).click();
    const grid = page.getByTestId('layout-grid');
    await grid.getByText('Weight trend').waitFor();
    const card = (name: string) => page.getByTestId('layout-card').filter({ hasText: name });
    expect(await card('Defects by site').textContent()).toContain('width: 50%');

    // The right edge widens the first chart; the width snaps to a step.
    const first = (await card('Defects by site').boundingBox())!;
    const handle = card('Defects by site').locator('.react-resizable-handle-e');
    const from = (await handle.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 100, from.y + from.height / 2, { steps: 8 });
    expect(await card('Defects by site').textContent()).toMatch(/width: (67|75)%/);
    await page.mouse.up();
    // The grid settles on animation frames, which follow the page's clock.
    await page.clock.runFor(500);
    const wider = (await card('Defects by site').boundingBox())!;
    expect(wider.width).toBeGreaterThan(first.width);
    // The second chart no longer fits beside it and moved below.
    const weight = (await card('Weight trend').boundingBox())!;
    expect(weight.y).toBeGreaterThan(first.y);

    await card('All parts').getByRole('button', { name: 'Hide component from app' }).click({ timeout: 3000 });
    await page.getByRole('dialog').getByRole('button', { name: 'All parts' }).waitFor();
    await screenshot('layout-editor');

    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('button', { name: 'Saving...' }).waitFor();
    await page.clock.runFor(1600);
    await page.getByRole('button', { name: 'Saved' }).waitFor();
    const saved = JSON.parse(dataApi.studio.state.components['p-qc']!.find((c) => c.key === 'layout')!.prompt);
    expect(saved.hiddenIds).toEqual(['data_table']);
    expect(saved.items.find((i: { id: string }) => i.id === 'chart_defects').w).toBeGreaterThan(6);
    await page.clock.runFor(1600);
    await page.getByRole('button', { name: 'Save' }).waitFor();
    expect(app!.console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
  });
});
