// A cloud user's own settings, terms and the banner above the login page,
// against the fakes. Screenshots go to the artifacts folder.

import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { existingProject } from '../test/fakes/fakeProjects';
import { openSignedIn } from './cloudSignIn';
import { artifactsDir, textContrast, untilScheme, untilSettled, type AppPage } from './harness';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;

beforeEach(async () => {
  [backend, dataApi, idp] = await Promise.all([
    startFakeBackend(),
    startFakeDataApi({ eulaAccepted: false }),
    startFakeIdentityProvider(),
  ]);
  backend.projects.push(existingProject);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

describe('a cloud user', () => {
  it('accepts the terms, edits the settings and sees the banner again at the login page', async () => {
    app = await openSignedIn(
      { backend, dataApi, idp },
      {
        variants: {
          'enable-eula': { value: 'on' },
          'enable-user-settings': { value: 'on' },
          'notification-banner': {
            key: 'notice-7',
            value: 'on',
            payload: { message: 'Scheduled maintenance tonight' },
          },
        },
      },
    );
    const { page } = app;
    // The status answer and the dialog's chunk may land after the clock paused.
    const terms = page.getByTestId('terms-modal');
    await untilSettled(page, terms);
    await terms.getByRole('heading', { name: 'Terms of Use' }).waitFor();
    await screenshot('terms-dialog');
    await page.keyboard.press('Escape');
    expect(await terms.isVisible()).toBe(true);
    await terms.getByRole('button', { name: 'Accept' }).click();
    await expect.poll(() => dataApi.requestsTo('GET', '/ai-studio/eula/status').length).toBe(2);
    await untilSettled(page, terms, 'detached');
    expect(dataApi.state.eulaAccepted).toBe(true);

    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.getByRole('menuitem', { name: 'User Settings' }).click();
    // The switches stay disabled until the settings' answer reaches the page.
    await untilSettled(page, page.getByRole('switch', { name: 'Enable Custom Context', disabled: false }));
    expect(await page.getByRole('switch', { name: 'Enable Privacy Mode' }).getAttribute('aria-checked')).toBe('true');
    await page.getByRole('switch', { name: 'Enable Custom Context' }).click();
    await page.getByLabel('Context (Markdown)').fill('# Charts\n- Label every axis');
    await page.clock.runFor(2100);
    await expect
      .poll(() => dataApi.state.settings.user_context)
      .toEqual({ enabled: true, global_context: '# Charts\n- Label every axis' });
    await page.getByText('Dark', { exact: true }).click();
    // The choice reaches the page's scheme through the store and a render.
    await untilScheme(page, 'dark', { clockPaused: true });
    await screenshot('user-settings-dark');

    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.getByRole('menuitem', { name: 'Logout' }).click();
    await page.getByTestId('login-page').waitFor();
    await page.getByTestId('notification-banner').getByText('Scheduled maintenance tonight').waitFor();
    // The page follows the chosen dark scheme, not the light system's.
    for (const text of ['Welcome to Velmora Studio', 'Have a Tessal Bastion account?']) {
      expect(await textContrast(page.getByText(text, { exact: true }))).toBeGreaterThan(4.5);
    }
    await screenshot('login-banner');
    expect(app.aborted).toEqual([]);
  });
});
