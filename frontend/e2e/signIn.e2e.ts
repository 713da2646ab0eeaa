import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { openSignedIn, openSignedOut as openCloudApp } from './cloudSignIn';
import { artifactsDir, SCHEMES, schemePicture, type AppPage } from './harness';

const PLATFORM_HOST = 'tb.example.test';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;

beforeEach(async () => {
  [backend, dataApi, idp] = await Promise.all([startFakeBackend(), startFakeDataApi(), startFakeIdentityProvider()]);
  backend.relayHosts[`auth-${PLATFORM_HOST}`] = idp.url;
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

// The app against the three fakes, its clock under the test's control.
async function openSignedOut(): Promise<AppPage> {
  app = await openCloudApp({ backend, dataApi, idp });
  return app;
}

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

const openedUrls = () => app!.shell<string[]>(`(s) => s.callsOf('plugin:opener|open_url').map((c) => c.args.url)`);

// Moves the page's clock on a second at a time until the condition holds.
async function runUntil(condition: () => Promise<boolean>, limitMs = 60_000): Promise<void> {
  for (let spent = 0; !(await condition()); spent += 1000) {
    if (spent >= limitMs) throw new Error('the page never got there');
    await app!.page.clock.runFor(1000);
  }
}

// What the page's recording analytics adapter keeps.
interface RecordingWindow {
  __velmoraAnalytics: { events: { name: string }[]; sent: { name: string }[]; state: { optOut: boolean } };
}

// The names of the events the page tracked, and of those it sent.
async function recordedEvents(): Promise<{ tracked: string[]; sent: string[] }> {
  return app!.page.evaluate(() => {
    const recorded = (window as unknown as RecordingWindow).__velmoraAnalytics;
    return { tracked: recorded.events.map((e) => e.name), sent: recorded.sent.map((e) => e.name) };
  });
}

const shown = (testId: string) => async () => (await app!.page.getByTestId(testId).count()) > 0;

// The signed-in user's name, as the global menu shows it; the menu stays
// open when `keepOpen`.
async function menuUserName(keepOpen = false): Promise<string | null> {
  await app!.page.getByRole('button', { name: 'Toggle navigation menu' }).click();
  const name = await app!.page.getByTestId('signed-in-user').textContent();
  if (!keepOpen) await app!.page.keyboard.press('Escape');
  return name;
}

describe('cloud sign-in', () => {
  it('signs in when the redirect server delivers the code', async () => {
    await openSignedOut();
    await screenshot('login-page');
    await app!.page.getByRole('button', { name: 'Login to get started' }).click();
    await app!.page.getByText('Please complete the login process in your browser').waitFor();
    await screenshot('cloud-sign-in-waiting');

    const [authorizeUrl] = await openedUrls();
    expect(authorizeUrl).toMatch(new RegExp(`^${idp.url}/user_management/authorize\\?client_id=`));
    const code = await idp.authorize(authorizeUrl!);
    const state = new URL(authorizeUrl!).searchParams.get('state');
    expect(state).toMatch(/^[\w-]{43}$/);
    expect(
      await app!.shell<number>(`(s) => s.emit('oauth://url', 'http://localhost:61234/?code=${code}&state=${state}')`),
    ).toBe(1);

    await app!.page.getByTestId('app-frame').waitFor();
    // Without projects the signed-in root leads straight into project setup,
    // no control focused: the picture of the page as it opens, before the
    // menu is opened and closed from the keyboard below.
    await app!.page.getByTestId('project-setup-page').waitFor();
    expect(await app!.page.evaluate(() => document.querySelector(':focus-visible')?.outerHTML ?? null)).toBeNull();
    await screenshot('signed-in-root');
    expect(await menuUserName()).toBe('Ada');
    expect(backend.tokens.refresh_token).toBeTruthy();
    expect(backend.tokens.access_token).toMatch(/^[\w-]+\.[\w-]+\.[\w-]+$/);
    expect(app!.aborted).toEqual([]);
  });
});

describe('hosting-platform sign-in', () => {
  it('polls through slow_down, sets up the AI proxy, reaches the root and signs out at the realm', async () => {
    idp.deviceSteps = ['authorization_pending', 'slow_down', 'approve'];
    await openSignedOut();
    const { page } = app!;
    await page.getByRole('button', { name: 'Login with Tessal Bastion' }).click();
    expect(await page.getByRole('button', { name: /main login/ }).textContent()).toBe('Back to main login');
    await page.getByLabel('Your Tessal Bastion URL').fill(`http://${PLATFORM_HOST}`);
    const before = await recordedEvents().then((r) => ({ tracked: r.tracked.length, sent: r.sent.length }));
    await page.getByRole('button', { name: 'Login to Tessal Bastion' }).click();
    await page.getByText('Waiting for authentication').waitFor();
    await screenshot('device-flow-polling');
    expect(await openedUrls()).toEqual([`${idp.url}/device?user_code=ABCD-EFGH`]);

    await runUntil(shown('ai-proxy-setup-page'));
    expect(idp.devicePolls).toHaveLength(3);
    const field = page.getByLabel('Your AI Proxy URL');
    expect(await field.inputValue()).toBe(`https://${PLATFORM_HOST}/velmorastudioaiproxy`);
    await screenshot('ai-proxy-setup');

    await page.getByRole('button', { name: 'Test & Complete Setup' }).click();
    await page.getByText('✅ AI Test Successful').waitFor();
    await runUntil(shown('app-frame'));
    expect(dataApi.state.settings).toEqual({
      tb_client_url: `https://${PLATFORM_HOST}`,
      custom_ai_provider_url: `https://${PLATFORM_HOST}/velmorastudioaiproxy`,
    });
    const [testRequest] = dataApi.requestsTo('POST', '/ai-studio/settings/test-ai-provider');
    expect(testRequest!.headers['x-auth-method']).toBe('TESSAL_BASTION');
    expect(await menuUserName(true)).toBe('Grace Hopper');
    const storedRefresh = backend.tokens.refresh_token;
    expect(storedRefresh).toBeTruthy();

    await page.getByRole('menuitem', { name: 'Logout' }).click();
    await page.getByTestId('login-page').waitFor();
    await expect.poll(() => backend.tokens).toEqual({});
    expect(idp.logouts).toEqual([
      {
        path: '/auth/realms/tessal/protocol/openid-connect/logout',
        query: '',
        form: { client_id: 'tessal', refresh_token: storedRefresh! },
      },
    ]);
    // A platform user sends no analytics events: of all the events from the
    // sign-in's click to the report of the session's end (the sign-in page
    // shows while the sign-out runs), none left the page.
    await expect.poll(async () => (await recordedEvents()).tracked).toContain('session_expired');
    const { tracked, sent } = await recordedEvents();
    expect(tracked.slice(before.tracked)).toEqual(
      expect.arrayContaining(['login_button_clicked', 'login_success', 'logout_button_clicked', 'session_expired']),
    );
    expect(sent.slice(before.sent)).toEqual([]);
    expect(await app!.page.evaluate(() => (window as unknown as RecordingWindow).__velmoraAnalytics.state.optOut)).toBe(
      false,
    );
  });
});

describe('a sign-out the locked keychain refuses', () => {
  const SIZES = [
    { width: 1280, height: 720 },
    { width: 800, height: 600 },
  ];

  // Whether the element lies inside the window, wholly.
  const inWindow = (selector: string) =>
    app!.page.locator(selector).evaluate((element) => {
      const box = element.getBoundingClientRect();
      return box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    });

  it.each(SCHEMES)('is told on the login page in the %s scheme, and "Try again" deletes the tokens', async (scheme) => {
    app = await openSignedIn({ backend, dataApi, idp }, { colorScheme: scheme });
    const { page } = app;
    backend.keychainFailure = 'Secret Service delete failed: the item is locked';
    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.getByRole('menuitem', { name: 'Logout' }).click();
    const notice = page.getByTestId('tokens-left');
    await notice.waitFor();
    expect(await notice.textContent()).toContain(
      'Keyring error: Failed to delete refresh token: Secret Service delete failed: the item is locked',
    );
    expect(backend.tokens.refresh_token).toBeTruthy();
    // Both views of the page, the longer one too, fit the smallest window.
    for (const view of ['main', 'platform'] as const) {
      if (view === 'platform') await page.getByRole('button', { name: 'Login with Tessal Bastion' }).click();
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await screenshot(schemePicture(`login-tokens-left-${view}-${size.width}x${size.height}`, scheme));
        expect(await inWindow('.login-card')).toBe(true);
      }
    }

    backend.keychainFailure = null;
    await page.getByRole('button', { name: 'Try again' }).click();
    await notice.waitFor({ state: 'detached' });
    expect(backend.tokens).toEqual({});
  });
});

describe('the Python service', () => {
  it('gets the trace of a click through its relay', async () => {
    await openSignedOut();
    await app!.page.getByRole('button', { name: 'Login with Tessal Bastion' }).click();
    await runUntil(async () => {
      await app!.page.mouse.click(20, 20);
      return dataApi.traces.length > 0;
    }, 30_000);
    const [trace] = dataApi.traces;
    expect(trace!.headers['x-api-key']).toBe('velmora-studio-trace-relay');
    expect(trace!.body).toContain('"velmora-studio"');
    expect(trace!.body).toContain('"click"');
  });

  it('reopens the live-event socket with growing waits while the service restarts', async () => {
    await openSignedOut();
    await runUntil(async () => dataApi.openSockets() === 1);
    expect(dataApi.socketConnections).toBe(1);
    const errorsBefore = app!.console.filter((l) => l.includes('WebSocket error: WebSocket error occurred')).length;

    await dataApi.stop();
    // Reopens after 0.5, 1, 2 and 4 s: four tries in the first eight seconds.
    for (let i = 0; i < 8; i++) await app!.page.clock.runFor(1000);
    const failedTries =
      app!.console.filter((l) => l.includes('WebSocket error: WebSocket error occurred')).length - errorsBefore;
    expect(failedTries).toBeGreaterThanOrEqual(3);
    expect(failedTries).toBeLessThanOrEqual(5);

    await dataApi.start();
    await runUntil(async () => dataApi.openSockets() === 1, 30_000);
    expect(dataApi.socketConnections).toBe(2);
  });
});
