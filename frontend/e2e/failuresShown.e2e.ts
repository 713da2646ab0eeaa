// Failures the user is told of where they happened, in both schemes and at
// a large and a small window: a project that could not be made in the
// setup flow, an application whose generation could not start, a project's
// details that could not be saved, a new project through a data view that
// could not be made, the projects list the user emptied, the empty list of
// a user who may not make projects, and credentials that could not be saved. Each
// keeps what the user typed. Pictures go to the artifacts folder.

import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { emptyStudio, existingProject, type FakeProject } from '../test/fakes/fakeProjects';
import { openSignedIn } from './cloudSignIn';
import { artifactsDir, schemePicture, SCHEMES, showScheme, untilSettled, type AppPage } from './harness';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;

beforeEach(async () => {
  [backend, idp] = await Promise.all([startFakeBackend(), startFakeIdentityProvider()]);
  // The backend lists the projects the service holds.
  dataApi = await startFakeDataApi({ studio: emptyStudio(backend.projects as FakeProject[]) });
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

const SIZES = [
  { width: 1280, height: 720 },
  { width: 800, height: 600 },
];

// The screen as it is now, at each size and in each scheme; `reveal` brings
// what the picture is about into view again after each change of size.
async function pictures(name: string, reveal?: () => Promise<void>) {
  const { page } = app!;
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await reveal?.();
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await page.screenshot({
        path: join(artifactsDir, `${schemePicture(`${name}-${size.width}`, scheme)}.png`),
        animations: 'disabled',
      });
    }
  }
  await page.setViewportSize(SIZES[0]!);
  await showScheme(page, 'light');
}

describe('failures shown where they happened', () => {
  it('a project the setup flow could not make, with "Retry"', async () => {
    dataApi.route('POST', '/ai-studio/projects', () => ({ status: 500, body: { detail: 'No space left on device' } }));
    app = await openSignedIn({ backend, dataApi, idp });
    const { page } = app;
    await page.getByTestId('project-setup-page').waitFor();
    await page.getByRole('button', { name: 'Try sample data' }).click();
    await page.getByText('velmora-studio-sample-dataset.csv').waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByLabel('Context and goals').fill('Which site has the most defects?');
    await page.getByRole('button', { name: 'Done' }).click();
    await untilSettled(page, page.getByRole('button', { name: 'Retry' }));
    expect(await page.getByRole('alert').textContent()).toBe(
      'An error occurred while creating the project: No space left on device',
    );
    await pictures('setup-create-failed');
  });

  it('an application whose generation could not be started', async () => {
    dataApi.route('POST', '/ai-studio/projects/:id/generate', () => ({
      status: 500,
      body: { detail: 'Build quota used up' },
    }));
    app = await openSignedIn({ backend, dataApi, idp });
    const { page } = app;
    await page.getByTestId('project-setup-page').waitFor();
    await page.getByRole('button', { name: 'Try sample data' }).click();
    await page.getByText('velmora-studio-sample-dataset.csv').waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: 'Skip' }).click();
    await expect
      .poll(async () => {
        await page.clock.runFor(100);
        return dataApi.studio.state.tasks.length;
      })
      .toBe(1);
    const [task] = dataApi.studio.state.tasks;
    dataApi.studio.finishTask(task!.task_id, 'completed', {
      outline: {
        project_name: 'Defect dashboard',
        project_description: 'Defects by site',
        charts: [{ id: 'c1', initial_prompt: 'Bar chart of defects per site' }],
        global_filters: [{ id: 'f1', initial_prompt: 'Site dropdown', prompt_title: 'Site' }],
      },
    });
    await untilSettled(page, page.getByRole('button', { name: 'Generate application' }));
    await page.getByRole('button', { name: 'Generate application' }).click();
    await untilSettled(page, page.getByRole('alert'));
    expect(await page.getByRole('alert').textContent()).toBe(
      'An error occurred while generating the application: Build quota used up',
    );
    expect(await page.getByRole('button', { name: 'Generate application' }).isEnabled()).toBe(true);
    // Where the user clicked: the end of the outline.
    await pictures('setup-generate-failed', () =>
      page.getByRole('button', { name: 'Generate application' }).scrollIntoViewIfNeeded(),
    );
  });

  it('a new project through a data view that could not be made', async () => {
    backend.projects.push({ ...existingProject });
    dataApi.route('POST', '/ai-studio/data-views', () => ({
      status: 500,
      body: { detail: 'Data view limit reached' },
    }));
    app = await openSignedIn({ backend, dataApi, idp }, { variants: { 'enable-data-views': { value: 'on' } } });
    const { page } = app;
    await page
      .getByTestId('projects-page')
      .getByRole('button', { name: /New Project/ })
      .click();
    await untilSettled(page, page.getByRole('alert'));
    expect(await page.getByRole('alert').textContent()).toBe(
      'An error occurred while creating the project: Data view limit reached',
    );
    await pictures('projects-create-failed');
  });

  it('a viewer without projects stays on the list, "New Project" refused', async () => {
    backend.users['user_01FAKE'] = {
      teams: [{ id: 't1', external_id: 'ext-t1', name: 'Plant QA', description: null, role: 'viewer' }],
      selected_team_id: 't1',
    };
    app = await openSignedIn({ backend, dataApi, idp }, { variants: { 'ff-enable-teams-ui': { value: 'on' } } });
    const { page } = app;
    const card = page.getByTestId('projects-page').getByRole('button', { name: /New Project/ });
    await untilSettled(page, card);
    expect(await card.getAttribute('title')).toBe('You need the creator role to create projects in this team');
    // It looks as refused as the header's button, not like a card to click.
    expect(
      await card.evaluate((element) => [getComputedStyle(element).opacity, getComputedStyle(element).cursor]),
    ).toEqual(['0.6', 'not-allowed']);
    expect(await page.getByTestId('project-setup-page').count()).toBe(0);
    expect(dataApi.studio.state.projects).toEqual([]);
    await pictures('projects-empty-refused');
  });

  it("a project's details that could not be saved, and the list the user emptied", async () => {
    backend.projects.push({ ...existingProject });
    dataApi.route('PUT', '/ai-studio/projects/:id', () => ({ status: 500, body: { detail: 'database is locked' } }));
    app = await openSignedIn({ backend, dataApi, idp });
    const { page } = app;
    const card = page.getByTestId('projects-page').getByRole('button', { name: 'Quarterly sales' });
    await card.waitFor();
    await card.getByRole('button', { name: 'Project options' }).click();
    await page.getByRole('menuitem', { name: 'Edit Details' }).click();
    await page.getByPlaceholder('Enter project title').fill('Quarterly sales by region');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit Project' });
    await untilSettled(page, dialog.getByRole('alert'));
    expect(await dialog.getByRole('alert').textContent()).toBe('Failed to update project');
    expect(await page.getByPlaceholder('Enter project title').inputValue()).toBe('Quarterly sales by region');
    await pictures('project-edit-failed');

    await page.keyboard.press('Escape');
    await card.getByRole('button', { name: 'Project options' }).click();
    await page.getByRole('menuitem', { name: 'Delete Project' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete Project' }).click();
    await untilSettled(page, card, 'detached');
    await page.getByRole('button', { name: /New Project/ }).waitFor();
    // Nothing new was made, and the user stays on the list.
    expect(await page.getByTestId('project-setup-page').count()).toBe(0);
    expect(backend.projects).toEqual([]);
    expect(dataApi.requestsTo('POST', '/ai-studio/data-views')).toEqual([]);
    await pictures('projects-emptied');
  });

  it('credentials that could not be saved, the values kept', async () => {
    dataApi.dataViews.addView({ id: 'dv-1', name: 'Warehouse orders', artifact_id: 'art-1' });
    dataApi.state.conversations['conv-dv-1'] = [
      {
        id: 'a-1',
        role: 'assistant',
        content: 'Here is the data view.',
        created_at: '2026-01-05T09:00:00',
        tool_calls: [{ id: 'c1', name: 'generate_data_view_artifact_duckdb', args: { name: 'Orders from Postgres' } }],
      },
    ];
    dataApi.dataViews.addArtifact('conv-dv-1', {
      id: 'art-1',
      message_id: 'a-1',
      name: 'Orders from Postgres',
      credentials: [
        { key: 'db_host', required: true },
        { key: 'password', required: true },
      ],
      has_credentials_configured: false,
    });
    dataApi.route('POST', '/ai-studio/credentials', () => ({
      status: 500,
      body: { detail: 'credential store locked' },
    }));
    app = await openSignedIn({ backend, dataApi, idp }, { variants: { 'enable-data-views': { value: 'on' } } });
    const { page } = app;
    await page.evaluate(() => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({ type: 'navigateTo', payload: { app: 'data-view-detail', path: ['dv-1'] } });
    });
    await untilSettled(page, page.getByRole('button', { name: 'Configure Credentials' }));
    await page.getByRole('button', { name: 'Configure Credentials' }).click();
    await page.getByLabel('db_host*').fill('db.internal.example.test');
    await page.getByLabel('password*').fill('made-up-Passw0rd-for-tests');
    await page.getByRole('button', { name: 'Save Credentials' }).click();
    const alert = page.locator('.credentials-form').getByRole('alert');
    await untilSettled(page, alert);
    expect(await alert.textContent()).toBe('Failed to save credentials: credential store locked');
    expect(await page.getByLabel('password*').inputValue()).toBe('made-up-Passw0rd-for-tests');
    await pictures('credentials-save-failed');
  });
});
