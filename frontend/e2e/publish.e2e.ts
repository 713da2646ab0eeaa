import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { emptyStudio, existingProject, fakeComponent, type FakeProject } from '../test/fakes/fakeProjects';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { openSignedIn } from './cloudSignIn';
import { artifactsDir, untilSettled, type AppPage } from './harness';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;

beforeEach(async () => {
  [backend, idp] = await Promise.all([startFakeBackend(), startFakeIdentityProvider()]);
  backend.projects.push(structuredClone(existingProject));
  dataApi = await startFakeDataApi({ studio: emptyStudio(backend.projects as FakeProject[]) });
  // The project page draws its header controls once the project is ready:
  // a schema component with code. Publishing needs a chart in the app.
  dataApi.studio.addComponents(existingProject.project_id, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    fakeComponent('sales', 'chart', 'Sales by month'),
  ]);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

describe('publishing to the cloud', () => {
  it('goes from the first publish through the build to a running app', async () => {
    // The platform builds for a while, then runs the app.
    let platformStatus = 'BUILDING';
    dataApi.studio.state.apps['velmora_cloud/publish'] = [{ body: { app_id: 'app-7' }, delayMs: 300 }];
    dataApi.route('POST', '/velmora_cloud/apps/details', () => ({
      body: { app: { status: platformStatus, app_url: 'quarterly-sales', is_view_private: true } },
    }));
    app = await openSignedIn({ backend, dataApi, idp });
    const { page } = app;
    await page.evaluate(() => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({ type: 'project/setSelectedProjectId', payload: 'p-existing' });
      store.dispatch({ type: 'navigateTo', payload: { app: 'project-details', path: [] } });
    });
    // The page's chunk shows once it has loaded and the fallback's throttle has passed.
    const control = page.getByTestId('publish-button');
    await untilSettled(page, control);
    await control.click();
    const status = page.getByTestId('publish-status');
    await expect.poll(() => status.textContent()).toBe('Your app has not yet been published');
    await page.getByRole('radio', { name: 'Private - Only you can view' }).click();
    await screenshot('publish-panel-unpublished');

    await page.getByRole('button', { name: 'Publish app' }).click();
    await expect.poll(() => status.textContent()).toBe('Uploading app (1-5m)...');
    // The answer reloads the project, whose deployment is then checked.
    await expect.poll(() => status.textContent()).toBe('Building app (1-5m)...');
    const publish = dataApi.requestsTo('POST', '/velmora_cloud/apps/publish').map((r) => JSON.parse(r.body));
    expect(publish).toEqual([
      {
        project_id: 'p-existing',
        app_name: 'Quarterly sales',
        app_description: '',
        is_view_private: true,
        team_id: null,
      },
    ]);
    await screenshot('publish-panel-building');

    platformStatus = 'RUNNING';
    await page.clock.runFor(5000);
    await expect
      .poll(() => status.textContent())
      .toMatch(/^Your private app was published on \w+ \d+, \d+:\d\d [AP]M \w+/);
    await page.getByRole('button', { name: 'Copy app URL' }).waitFor();
    await page.getByRole('button', { name: 'Republish app' }).waitFor();
    await page.getByRole('button', { name: 'View published app' }).click();
    const opened = await app.shell<string[]>(`(s) => s.callsOf('plugin:opener|open_url').map((c) => c.args.url)`);
    expect(opened[opened.length - 1]).toBe('https://quarterly-sales.apps.velmora.example');
    await screenshot('publish-panel-running');
    expect(app.aborted).toEqual([]);
  });
});
