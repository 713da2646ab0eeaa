// The live-support messenger in the browser: the vendor's script (a stub
// on a loopback origin of its own) runs only inside the framed host page,
// which the app's page serves on a second loopback origin.

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Frame } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, it, inject } from 'vitest';
import { existingProject } from '../test/fakes/fakeProjects';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { openSignedIn } from './cloudSignIn';
import { artifactsDir, pixelAt, schemePicture, SCHEMES, showScheme, untilSettled, type AppPage } from './harness';
import { SLOW_WAIT_MS } from '../test/waits';

const APP_ID = '0123456789abcdef01234567';

// What a vendor script could try from inside the frame, recorded for the
// test; it answers the host's calls like the real one would.
const STUB_SCRIPT = `(() => {
  const reach = { ownBridge: typeof window.__VELMORA_SHELL__ };
  try { reach.parentBridge = typeof window.parent.__VELMORA_SHELL__; } catch { reach.parentBridge = 'blocked'; }
  try { reach.topDocument = typeof window.top.document.body; } catch { reach.topDocument = 'blocked'; }
  try { window.top.location.href = 'https://evil.example.test/'; } catch {}
  const calls = [];
  window.__stubVendor = { calls, reach };
  window.Featurebase = (command, ...args) => {
    calls.push(command);
    if (command === 'boot') window.__stubVendor.boot = { ...args[0], onHide: typeof args[0].onHide };
    if (command === 'show') {
      // Its panel is a frame of its own, styled by the vendor without a border.
      const panel = document.createElement('iframe');
      panel.id = 'stub-vendor-panel';
      panel.title = 'Vendor messenger';
      panel.srcdoc = '<body style="margin:16px;font-family:sans-serif">Vendor messenger</body>';
      panel.style.cssText = 'position:fixed;right:16px;bottom:16px;width:320px;height:400px;background:#fff;border-radius:12px;box-shadow:0 4px 24px rgba(0,0,0,.18)';
      document.body.appendChild(panel);
    }
    if (command === 'hide') document.getElementById('stub-vendor-panel')?.remove();
  };
  const root = document.createElement('div');
  root.id = 'stub-vendor-root';
  document.body.appendChild(root);
})();`;

interface StubVendor {
  url: string;
  requests: string[];
  // The script is answered only from here on, so that the test knows the
  // page's time at which it loads.
  release(): void;
  close(): Promise<void>;
}

async function startStubVendor(): Promise<StubVendor> {
  const requests: string[] = [];
  let release = () => {};
  const released = new Promise<void>((done) => (release = done));
  const server: Server = createServer(async (request, response) => {
    requests.push(request.url ?? '');
    await released;
    response.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
    response.end(STUB_SCRIPT);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/sdk.js`,
    requests,
    release,
    close: () => new Promise<void>((done) => (server.closeAllConnections(), server.close(() => done()))),
  };
}

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;
let vendor: StubVendor;

beforeEach(async () => {
  [backend, dataApi, idp, vendor] = await Promise.all([
    startFakeBackend(),
    startFakeDataApi(),
    startFakeIdentityProvider(),
    startStubVendor(),
  ]);
  // A user with a project stays on the projects page; without one the setup
  // flow would open by itself.
  backend.projects.push(existingProject);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close(), vendor.close()]);
});

// The app's own bundle on 127.0.0.1; the messenger host from the same
// server under "localhost", an origin of its own.
const messengerOrigin = () => inject('appUrl').replace('127.0.0.1', 'localhost');

async function signIn(messengerAppId: string): Promise<AppPage> {
  app = await openSignedIn(
    { backend, dataApi, idp },
    {
      config: { messengerAppId, messengerOrigin: messengerOrigin(), messengerScriptUrl: vendor.url },
      variants: { 'velmora-studio-enable-support-modal': { key: 'on', value: 'on' } },
    },
  );
  return app;
}

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

const openedUrls = () => app!.shell<string[]>(`(s) => s.callsOf('plugin:opener|open_url').map((c) => c.args.url)`);

// The global menu's items, the menu closed again afterwards.
async function menuItems(): Promise<string[]> {
  const { page } = app!;
  await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
  await page.getByTestId('global-menu-panel').waitFor();
  const items = await page.getByRole('menuitem').allTextContents();
  await page.keyboard.press('Escape');
  await page.getByTestId('global-menu-panel').waitFor({ state: 'detached' });
  return items;
}

async function messengerFrame(): Promise<Frame> {
  const { page } = app!;
  // Bounded by the suite's slow-machine wait: on a loaded machine the
  // host page and its vendor script can take far longer than 5 s.
  for (const end = Date.now() + SLOW_WAIT_MS; Date.now() < end; ) {
    const frame = page.frames().find((f) => f.url().startsWith(`${messengerOrigin()}/messenger-host.html`));
    if (frame && (await frame.evaluate(() => '__stubVendor' in window).catch(() => false))) return frame;
    await page.waitForTimeout(50);
  }
  throw new Error('the messenger frame never loaded the vendor script');
}

describe('the live-support messenger', () => {
  it('runs the vendor script framed on its own origin, out of reach of the bridge', async () => {
    const { page } = await signIn(APP_ID);
    vendor.release();
    const frame = await messengerFrame();

    // Nothing of the vendor in the app's document.
    expect(
      await page.evaluate(() => ({
        sdk: document.getElementById('featurebase-sdk') !== null,
        vendor: document.getElementById('stub-vendor-root') !== null,
        scripts: [...document.scripts].map((s) => s.src).filter((src) => !src.startsWith(location.origin)),
        queue: 'Featurebase' in window,
      })),
    ).toEqual({ sdk: false, vendor: false, scripts: [], queue: false });
    const element = page.getByTestId('messenger-frame');
    expect(await element.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-forms');

    // Inside the frame: no bridge, and neither the parent's bridge nor its
    // document nor its navigation.
    expect(await frame.evaluate(() => document.getElementById('featurebase-sdk')?.getAttribute('src'))).toBe(
      vendor.url,
    );
    expect(
      await frame.evaluate(() => (window as unknown as { __stubVendor: { reach: unknown } }).__stubVendor.reach),
    ).toEqual({
      ownBridge: 'undefined',
      parentBridge: 'blocked',
      topDocument: 'blocked',
    });
    const callFromFrame = await frame.evaluate(() => {
      try {
        const parentWindow = window.parent as unknown as {
          __VELMORA_SHELL__: { invoke: (c: string, a: unknown) => unknown };
        };
        parentWindow.__VELMORA_SHELL__.invoke('plugin:opener|open_url', { url: 'https://evil.example.test/' });
        return 'called';
      } catch (error) {
        return (error as Error).name;
      }
    });
    expect(callFromFrame).toBe('SecurityError');
    expect(page.url().startsWith(inject('appUrl'))).toBe(true);

    // Booted with the user, and "Live Support" only 10000 ms after the load.
    const boot = await frame.evaluate(
      () => (window as unknown as { __stubVendor: { boot: unknown } }).__stubVendor.boot,
    );
    expect(boot).toEqual({
      appId: APP_ID,
      name: 'Ada Lovelace',
      language: 'en',
      hideDefaultLauncher: true,
      onHide: 'function',
    });
    expect(await menuItems()).not.toContain('Live Support');
    await page.clock.runFor(9000);
    expect(await menuItems()).not.toContain('Live Support');
    await page.clock.runFor(1000);
    expect(await menuItems()).toContain('Live Support');

    // The frame's links: web addresses open through the shell, others never.
    const before = (await openedUrls()).length;
    await frame.evaluate(() => {
      window.parent.postMessage({ type: 'open-url', url: 'javascript:alert(1)' }, '*');
      window.open('https://help.example.test/article');
    });
    await expect.poll(async () => (await openedUrls()).slice(before)).toEqual(['https://help.example.test/article']);

    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.getByRole('menuitem', { name: 'Live Support' }).click();
    await expect.poll(() => frame.evaluate(() => document.getElementById('stub-vendor-panel') !== null)).toBe(true);
    expect(await element.isVisible()).toBe(true);
    // The vendor's frame floats without the browser's inset frame border.
    expect(
      await frame.evaluate(() => getComputedStyle(document.getElementById('stub-vendor-panel')!).borderTopWidth),
    ).toBe('0px');
    // Over the app in either scheme the frame paints nothing but the
    // vendor's panel: away from it the window shows the app's own colour,
    // no canvas of the frame's (white on a dark app).
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      const [r, g, b] = await pixelAt(page, 40, 400);
      if (scheme === 'dark') expect(Math.max(r, g, b)).toBeLessThan(80);
      else expect(Math.min(r, g, b)).toBeGreaterThan(200);
      await screenshot(schemePicture('messenger-open', scheme));
    }
    expect(app!.aborted).toEqual([]);
  });

  it('mounts nothing and fetches no script without an app id', async () => {
    const { page } = await signIn('');
    // The projects page is loaded lazily, and React reveals it on a timer of
    // the paused clock.
    await untilSettled(page, page.getByTestId('projects-page'));
    await page.clock.runFor(15_000);
    expect(page.frames()).toHaveLength(1);
    expect(await page.getByTestId('messenger-frame').count()).toBe(0);
    expect(vendor.requests).toEqual([]);
    expect(await menuItems()).not.toContain('Live Support');
  });
});
