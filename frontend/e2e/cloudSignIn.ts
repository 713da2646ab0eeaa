// Opens the app and signs in to the cloud against the fakes, with the
// given experiment flags; the page's clock is paused once the frame shows.

import type { FakeBackend } from '../test/fakes/fakeBackend';
import type { FakeDataApi } from '../test/fakes/fakeDataApi';
import type { FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import type { FakeBridgeOptions } from '../test/fakes/fakeBridge';
import type { Page } from 'playwright-core';
import { againstFakes, openApp, pauseClockWhereItStands, type AppPage } from './harness';

export interface Fakes {
  backend: FakeBackend;
  dataApi: FakeDataApi;
  idp: FakeIdentityProvider;
}

export interface SignInOptions {
  config?: Record<string, unknown>;
  variants?: Record<string, { key?: string; value: string; payload?: unknown }>;
  colorScheme?: 'light' | 'dark';
  // Answers of the fake bridge beside those the fakes need.
  answers?: FakeBridgeOptions['answers'];
  // Runs after the fakes' own set-up, before the app loads.
  beforeLoad?: (page: Page) => Promise<void>;
}

// The app against the fakes at its login page, its clock installed.
export async function openSignedOut(
  { backend, dataApi, idp }: Fakes,
  options: Omit<SignInOptions, 'variants'> = {},
): Promise<AppPage> {
  const base = againstFakes(backend, dataApi, idp);
  const app = await openApp({
    ...base,
    config: { ...base.config, ...options.config },
    colorScheme: options.colorScheme,
    bridge: { ...base.bridge, answers: { ...base.bridge?.answers, ...options.answers } },
    beforeLoad: async (page) => {
      await base.beforeLoad?.(page);
      await options.beforeLoad?.(page);
    },
  });
  await app.page.getByTestId('login-page').waitFor();
  return app;
}

export async function openSignedIn(fakes: Fakes, options: SignInOptions = {}): Promise<AppPage> {
  const app = await openSignedOut(fakes, options);
  const { page } = app;
  await page.evaluate((variants) => {
    (window as unknown as { __velmoraAnalytics: { variants: unknown } }).__velmoraAnalytics.variants = variants;
  }, options.variants ?? {});
  await page.getByRole('button', { name: 'Login to get started' }).click();
  await page.getByText('Please complete the login process in your browser').waitFor();
  const [authorizeUrl] = await app.shell<string[]>(`(s) => s.callsOf('plugin:opener|open_url').map((c) => c.args.url)`);
  const code = await fakes.idp.authorize(authorizeUrl!);
  const state = new URL(authorizeUrl!).searchParams.get('state');
  await app.shell(`(s) => s.emit('oauth://url', 'http://localhost:61234/?code=${code}&state=${state}')`);
  await page.getByTestId('app-frame').waitFor();
  // From here on the page's time moves only when the test says so.
  await pauseClockWhereItStands(page);
  return app;
}
