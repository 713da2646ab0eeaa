import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { startFakeDataApi } from '../test/fakes/fakeDataApi';
import type { Page } from 'playwright-core';
import { artifactsDir, openApp, SCHEMES, schemePicture, showScheme, untilSettled, type AppPage } from './harness';

let app: AppPage | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const emit = (text: string, event = 'backend:step-complete') =>
  app!.shell(`(s) => s.emit(${JSON.stringify(event)}, ${JSON.stringify(text)})`);
const callCount = (command: string) => app!.shell<number>(`(s) => s.callsOf(${JSON.stringify(command)}).length`);
const stepStatus = (id: string) => app!.page.getAttribute(`[data-step="${id}"]`, 'data-status');
const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

describe('the start-up screen', () => {
  it('follows a fresh start step by step', async () => {
    app = await openApp();
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    expect(await page.getByText('Session ID: fake-session-id').count()).toBe(1);
    expect(await callCount('frontend_ready')).toBe(1);
    for (const text of [
      'Fresh install',
      'Checking for updates',
      'Starting environment manager',
      'Ensuring Python runtime',
      'Extracting Python runtime',
      'Python runtime ready',
      'Running system checks',
      'Checking network connectivity',
      'Network connectivity check passed',
      'Checking disk space',
    ]) {
      await emit(text);
    }
    await page.getByText(/^We are setting up your AI environment/).waitFor();
    expect([await stepStatus('python-setup'), await stepStatus('preflight'), await stepStatus('backend-init')]).toEqual(
      ['complete', 'active', 'pending'],
    );
    await screenshot('startup-fresh-steps');

    for (const text of [
      'System checks complete',
      'Starting backend',
      'Downloading dependencies',
      'Migrations complete',
    ]) {
      await emit(text);
    }
    expect(await stepStatus('finalizing')).toBe('active');
    expect(app.aborted).toEqual([]);
  });

  it.each([
    { width: 1280, height: 720, picture: 'startup-preflight-warnings-dark' },
    { width: 800, height: 600, picture: 'startup-preflight-warnings-800x600-dark' },
  ])('shows failed checks and continues when the user acknowledges them ($width x $height)', async (size) => {
    app = await openApp({ colorScheme: 'dark', viewport: size });
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    for (const text of ['Fresh install', 'Checking for updates', 'Starting environment manager']) await emit(text);
    for (const text of ['Ensuring Python runtime', 'Extracting Python runtime', 'Python runtime ready'])
      await emit(text);
    await emit('Running system checks');
    await emit('Disk space check failed: Only 12.5 GB available, at least 20 GB required');
    await emit('OpenSSL support check failed: TLS 1.3 handshake failed');
    await emit('Preflight checks failed');
    await page.getByText('⚠️ System Check Warnings').waitFor();
    // The header and the whole list show, from its first row through the
    // warnings to its last row, the button clear of the footer: nothing cut
    // off by the window's edges or by a scroll box.
    const wholeListInView = () =>
      page.evaluate(() => {
        if (document.getAnimations().some((a) => a instanceof CSSTransition)) return 'moving';
        const list = document.querySelector('.step-list')!;
        const button = [...list.querySelectorAll('button')].find((b) => b.textContent === 'Continue Anyway')!;
        const footer = document.querySelector('.support-footer')!.getBoundingClientRect();
        return {
          headerShown: document.querySelector('.startup-header')!.getBoundingClientRect().top >= 0,
          listEndShown: list.getBoundingClientRect().bottom <= window.innerHeight,
          buttonClearOfFooter: button.getBoundingClientRect().bottom <= footer.top,
          unclipped: list.scrollHeight <= list.clientHeight,
        };
      });
    await expect
      .poll(wholeListInView)
      .toEqual({ headerShown: true, listEndShown: true, buttonClearOfFooter: true, unclipped: true });
    await screenshot(size.picture);
    await page.getByRole('button', { name: 'Continue Anyway' }).click();
    await page.getByText('⚠️ System Check Warnings').waitFor({ state: 'detached' });
    expect(await callCount('acknowledge_preflight_failures')).toBe(1);
    await emit('Starting backend');
    expect(await stepStatus('backend-init')).toBe('active');
  });

  // A reload, "Restart App" or the window's return from a blank page while
  // the checks wait: the new page sees only the newest event, and reads the
  // checks of the pause from the native side.
  const KEPT = [
    'Running system checks',
    'Checking network connectivity',
    'Network connectivity check passed',
    'Checking disk space',
    'Disk space check failed: Only 12.5 GB available, at least 20 GB required',
    'Checking OS compatibility',
    'OS compatibility check passed',
    'Checking Python binary',
    'Python binary check passed',
    'Checking UV binary',
    'UV binary check passed',
    'Checking OpenSSL support',
    'OpenSSL support check failed: TLS 1.3 handshake failed',
    'System checks failed: System checks failed: disk_space: Only 12.5 GB available, at least 20 GB required, ' +
      'openssl_support: TLS 1.3 handshake failed. The application will continue, but you may experience issues.',
    'Preflight checks failed',
  ];
  it.each([
    { width: 1280, height: 720, picture: 'startup-preflight-reloaded' },
    { width: 800, height: 600, picture: 'startup-preflight-reloaded-800x600' },
  ])('a page loaded while the checks wait shows them and goes on ($width x $height)', async (size) => {
    app = await openApp({
      viewport: size,
      bridge: {
        answers: {
          get_latest_app_event: { resolve: ['backend:step-complete', 'Preflight checks failed'] },
          get_preflight_pause: { resolve: KEPT },
        },
      },
    });
    const { page } = app;
    const box = page.getByRole('alert').filter({ hasText: '⚠️ System Check Warnings' });
    await box.waitFor();
    expect(await box.getByRole('listitem').allTextContents()).toEqual([
      'Only 12.5 GB available, at least 20 GB required',
      'TLS 1.3 handshake failed',
    ]);
    expect([await stepStatus('updates'), await stepStatus('preflight'), await stepStatus('backend-init')]).toEqual([
      'complete',
      'failed',
      'pending',
    ]);
    const button = page.getByRole('button', { name: 'Continue Anyway' });
    const footerTop = await page.locator('.support-footer').evaluate((f) => f.getBoundingClientRect().top);
    await expect
      .poll(async () => (await button.boundingBox())!.y + (await button.boundingBox())!.height)
      .toBeLessThanOrEqual(footerTop);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture(size.picture, scheme));
    }
    await button.click();
    await box.waitFor({ state: 'detached' });
    expect(await callCount('acknowledge_preflight_failures')).toBe(1);
  });

  it.each([
    { width: 1280, height: 720, picture: 'startup-poll-timeout' },
    { width: 800, height: 600, picture: 'startup-poll-timeout-800x600' },
  ])(
    'after 300 unanswered polls says it still waits, asks slower, and hands over when the service answers ($width x $height)',
    async (size) => {
      const dataApi = await startFakeDataApi();
      try {
        app = await openApp({
          viewport: size,
          bridge: {
            answers: {
              get_backend_connection_info: {
                sequence: Array.from({ length: 302 }, () => ({ resolve: null })),
                then: { resolve: { services: [{ host: '127.0.0.1', port: dataApi.port, name: 'src_backend' }] } },
              },
            },
          },
          beforeLoad: async (page) => {
            // Time moves only when the test says, however slow the machine.
            await page.clock.install({ time: 0 });
            await page.clock.pauseAt(1000);
          },
        });
        const { page } = app;
        await page.getByTestId('loading-screen').waitFor();
        await page.clock.runFor(299_000);
        expect(await callCount('get_backend_connection_info')).toBe(300);
        const notice = page.getByRole('status', { name: 'Waiting for the backend' });
        expect(await notice.count()).toBe(0);
        await page.clock.runFor(1_000);
        await notice.waitFor();
        expect(await notice.textContent()).toContain('Timed out connecting to the backend after multiple attempts.');
        expect(await stepStatus('updates')).toBe('active');
        expect(app.console.some((line) => line.includes('Timed out waiting for backend connection'))).toBe(true);
        for (const scheme of SCHEMES) {
          await showScheme(page, scheme, { clockPaused: true });
          await screenshot(schemePicture(size.picture, scheme));
        }
        await page.clock.runFor(9_000);
        expect(await callCount('get_backend_connection_info')).toBe(300);
        await page.clock.runFor(1_000);
        expect(await callCount('get_backend_connection_info')).toBe(301);
        await page.clock.runFor(20_000);
        await untilSettled(page, page.getByTestId('login-page'));
        expect(await callCount('get_backend_connection_info')).toBe(303);
      } finally {
        await dataApi.close();
      }
    },
  );

  it('hands over to the sign-in once the Python service answers', async () => {
    const dataApi = await startFakeDataApi();
    try {
      app = await openApp({
        bridge: {
          answers: {
            get_backend_connection_info: {
              sequence: [{ resolve: null }],
              then: { resolve: { services: [{ host: '127.0.0.1', port: dataApi.port, name: 'src_backend' }] } },
            },
          },
        },
      });
      await app.page.getByTestId('login-page').waitFor();
      expect(await app.page.getByTestId('loading-screen').count()).toBe(0);
      expect(dataApi.requestsTo('GET', '/health')).toHaveLength(1);
      await screenshot('startup-handed-over');
    } finally {
      await dataApi.close();
    }
  });

  const BUILD = '/home/newcomer/src/velmora-studio/build/desktop';
  // A build folder deep enough that its paths do not fit the box's width.
  const DEEP = '/home/newcomer/src/checkouts/velmora-studio-with-the-longer-folder-name/build-relwithdebinfo/desktop';
  const incomplete = (build: string) =>
    [
      'Velmora Studio installation is incomplete or corrupted. These companions are missing:',
      `- uv (the Python package manager): ${build}/uv`,
      `- python-x86_64-unknown-linux-gnu.tar.gz (the Python runtime archive): ${build}/python-x86_64-unknown-linux-gnu.tar.gz`,
      `- src_backend-*.whl (the application service's wheel): ${build}/resources/src_backend-*.whl`,
      'See the README\'s section "What you will see, and what a build from source lacks".',
    ].join('\n');
  const missing = (build: string) => [
    `${build}/uv`,
    `${build}/python-x86_64-unknown-linux-gnu.tar.gz`,
    `${build}/resources/src_backend-*.whl`,
  ];
  it.each([
    {
      event: 'backend:app-translocation-error',
      text: 'Velmora Studio must be installed in the Applications folder to run. Quit Velmora Studio, drag it to your Applications folder, and launch it from there.',
      paths: [],
      picture: 'startup-error',
    },
    {
      event: 'backend:installation-incomplete',
      text: incomplete(BUILD),
      paths: missing(BUILD),
      picture: 'startup-installation-incomplete',
    },
    {
      event: 'backend:installation-incomplete',
      text: incomplete(DEEP),
      paths: missing(DEEP),
      picture: 'startup-installation-incomplete-deep',
    },
  ])('shows $event in place of the steps, each path whole ($picture)', async ({ event, text, paths, picture }) => {
    app = await openApp();
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    await emit(text, event);
    await page.getByText('Contact Support').waitFor();
    // Each path whole inside the box: a path too wide for it wraps, only
    // after a slash (never at its hyphens), so that the file's own name
    // stays whole on the last line; nothing is cut off at the right.
    const shown = () =>
      page.locator('.startup-error-path').evaluateAll((codes) =>
        codes.map((code) => {
          const box = code.closest('.startup-error')!.getBoundingClientRect();
          const range = document.createRange();
          const breaks: string[] = [];
          let previousTop: number | null = null;
          let before = '';
          const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const text = node.textContent ?? '';
            for (let i = 0; i < text.length; i++) {
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const { top } = range.getBoundingClientRect();
              if (previousTop !== null && top > previousTop + 1) breaks.push(before);
              previousTop = top;
              before = text[i]!;
            }
          }
          return {
            path: code.textContent,
            breaksAfterSlash: breaks.every((c) => c === '/'),
            inBox: code.getBoundingClientRect().right <= box.right && code.scrollWidth <= code.clientWidth,
            wrapped: breaks.length > 0,
          };
        }),
      );
    const lines = await shown();
    expect(lines.map(({ wrapped: _, ...line }) => line)).toEqual(
      paths.map((path) => ({ path, breaksAfterSlash: true, inBox: true })),
    );
    // The deep folder's longest path does wrap: the case tests the wrapping.
    if (picture.endsWith('-deep')) expect(lines.some((line) => line.wrapped)).toBe(true);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture(picture, scheme));
    }
  });
});

describe('the colour scheme at start', () => {
  // Every frame's colour from the page's start until the start-up screen
  // has shown for a while: the background under the window's corner, and
  // which screen it belongs to.
  const recordFrames = () => {
    const frames: { color: string; logos: string[]; app: boolean }[] = [];
    (window as unknown as { __frames: typeof frames }).__frames = frames;
    const background = (element: Element | null): string => {
      for (let node = element; node; node = node.parentElement) {
        const color = getComputedStyle(node).backgroundColor;
        if (color !== 'rgba(0, 0, 0, 0)' && color !== 'transparent') return color;
      }
      return 'none';
    };
    // The loader's logo as drawn (none before its image has loaded).
    const logos = () =>
      [...document.querySelectorAll<HTMLImageElement>('.static-loader img')]
        .filter((image) => image.getBoundingClientRect().width > 0 && image.complete && image.naturalWidth > 0)
        .map((image) => image.currentSrc);
    let shown = 0;
    const frame = () => {
      const app = document.querySelector('[data-testid="loading-screen"]') !== null;
      if (document.body) frames.push({ color: background(document.elementFromPoint(4, 4)), logos: logos(), app });
      if (app) shown++;
      if (shown < 30) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  const luminance = (color: string) => {
    const [r = 0, g = 0, b = 0] = (color.match(/\d+/g) ?? []).map(Number);
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  };
  // The schemes the frames showed, the loader's and the app's apart.
  const framesShown = async () => {
    await expect
      .poll(() =>
        app!.page.evaluate(
          () => (window as unknown as { __frames: { app: boolean }[] }).__frames.filter((f) => f.app).length,
        ),
      )
      .toBeGreaterThanOrEqual(30);
    const frames = await app!.page.evaluate(
      () => (window as unknown as { __frames: { color: string; logos: string[]; app: boolean }[] }).__frames,
    );
    const schemes = (list: typeof frames) => [
      ...new Set(list.map((f) => (luminance(f.color) < 0.5 ? 'dark' : 'light'))),
    ];
    const loader = frames.filter((f) => !f.app);
    return {
      loader: schemes(loader),
      // Each loader frame draws one logo, the dark one in the dark scheme.
      logo: [
        ...new Set(
          loader
            .filter((f) => f.logos.length > 0)
            .map((f) => f.logos.map((src) => (/_dark\.svg$/.test(src) ? 'dark' : 'light')).join()),
        ),
      ],
      app: schemes(frames.filter((f) => f.app)),
    };
  };

  // The page served under the desktop's content policy for scripts and
  // styles (desktop/src/shell/context.cpp): no inline script runs, so what
  // the loader needs before its first paint must come from a file.
  const POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
    "font-src 'self' data:; connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*";
  const underThePolicy = async (page: Page) => {
    await page.route(
      (url) => url.pathname === '/',
      async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': POLICY } });
      },
    );
    await page.addInitScript(() => {
      const refused: string[] = [];
      (window as unknown as { __refused: string[] }).__refused = refused;
      document.addEventListener('securitypolicyviolation', (event) => refused.push(event.violatedDirective));
    });
  };
  const refused = () => app!.page.evaluate(() => (window as unknown as { __refused: string[] }).__refused);

  // From the static loader's first frame through the app's, the user's
  // choice, else the system's.
  it.each<{ system: 'light' | 'dark'; stored: string | null; shown: string }>([
    { system: 'dark', stored: null, shown: 'dark' },
    { system: 'dark', stored: 'system', shown: 'dark' },
    { system: 'light', stored: 'dark', shown: 'dark' },
    { system: 'dark', stored: 'light', shown: 'light' },
  ])('system $system, stored choice $stored: every frame of the start and of a reload is $shown', async (c) => {
    app = await openApp({
      colorScheme: c.system,
      beforeLoad: async (page) => {
        if (c.stored !== null)
          await page.addInitScript(`localStorage.setItem('theme_preference', ${JSON.stringify(c.stored)})`);
        await page.addInitScript(recordFrames);
        await underThePolicy(page);
      },
    });
    const shown = { loader: [c.shown], logo: [c.shown], app: [c.shown] };
    expect(await framesShown()).toEqual(shown);
    await app.page.reload();
    expect(await framesShown()).toEqual(shown);
    expect(await refused()).toEqual([]);
  });

  it("shows the page of a boot that failed in the loader's scheme, the user's choice", async () => {
    app = await openApp({
      colorScheme: 'light',
      bridge: { answers: { get_device_id: { reject: 'device id cell poisoned' } } },
      beforeLoad: async (page) => {
        await page.addInitScript(`localStorage.setItem('theme_preference', 'dark')`);
      },
    });
    await app.page.getByTestId('boot-failure').waitFor();
    expect(await app.page.locator('.radix-themes').evaluate((root) => [...root.classList])).toContain('dark');
  });
});

describe('a move of the former app data that stopped', () => {
  const left =
    'The former app data was not moved at this start: Cannot read "/home/tester/.local/share/com.velmora-studio.app/databases/projects/9f1c2a7e-5b0d-4c8e-a0f3-3d2b6e1f4c55/project.db": Permission denied. It stays in "/home/tester/.local/share/com.velmora-studio.app" and is tried again at the next start';
  it('says what stayed behind under the steps, whole, while the start goes on', async () => {
    // Moved before the page loaded: the page learns of it as the latest event.
    app = await openApp({ bridge: { answers: { get_latest_app_event: { resolve: ['migration:failed', left] } } } });
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    const notice = page.getByRole('status').filter({ hasText: 'The former app data was not moved' });
    await notice.waitFor();
    expect(await notice.textContent()).toBe(left);
    for (const text of ['Upgrade startup', 'Checking for updates', 'Starting environment manager']) await emit(text);
    expect(await notice.textContent()).toBe(left);
    // Whole inside the window: the long path wraps rather than running off.
    const box = await notice.evaluate((element) => {
      const { left: x, right } = element.getBoundingClientRect();
      return { x, right, width: window.innerWidth, overflow: element.scrollWidth > element.clientWidth };
    });
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.right).toBeLessThanOrEqual(box.width);
    expect(box.overflow).toBe(false);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('startup-move-failed', scheme));
    }
  });
});

describe('a move of the former app data that stopped, while the checks wait', () => {
  // A nearly full disk: the move does not fit, and the disk check fails.
  const full =
    'The former app data was not moved at this start: the copy needs 1843.2 MiB in 2417 files and folders, 64.0 MiB and 256 more to spare, and the disk of "/home/tester/.local/share/com.velmora.studio" has 912.4 MiB and 1203311 entries free. It stays in "/home/tester/.local/share/com.velmora-studio.app" and is tried again at the next start';
  it.each([
    { width: 1280, height: 720, picture: 'startup-move-failed-paused' },
    { width: 800, height: 600, picture: 'startup-move-failed-paused-800x600' },
  ])('shows what stayed behind and "Continue Anyway" both in the window ($width x $height)', async (size) => {
    app = await openApp({
      viewport: size,
      bridge: { answers: { get_latest_app_event: { resolve: ['migration:failed', full] } } },
    });
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    const notice = page.getByRole('status').filter({ hasText: 'The former app data was not moved' });
    await notice.waitFor();
    for (const text of [
      'Fresh install',
      'Checking for updates',
      'Starting environment manager',
      'Ensuring Python runtime',
      'Extracting Python runtime',
      'Python runtime ready',
      'Running system checks',
      'Checking disk space',
      'Disk space check failed: Only 0.9 GB available, at least 20 GB required',
      'Preflight checks failed',
    ]) {
      await emit(text);
    }
    await page.getByText('⚠️ System Check Warnings').waitFor();
    expect(await notice.textContent()).toBe(full);
    // Each whole inside the window, clear of the footer, once the screen
    // has come to rest (the warnings are scrolled into view).
    const inView = () =>
      page.evaluate(() => {
        if (document.getAnimations().some((a) => a instanceof CSSTransition)) return 'moving';
        const footer = document.querySelector('.support-footer')!.getBoundingClientRect();
        const shown = (element: Element) => {
          const box = element.getBoundingClientRect();
          const underFooter = box.bottom > footer.top && box.right > footer.left && box.left < footer.right;
          return (
            box.top >= 0 &&
            box.left >= 0 &&
            box.right <= window.innerWidth &&
            box.bottom <= window.innerHeight &&
            !underFooter &&
            element.scrollWidth <= element.clientWidth
          );
        };
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Continue Anyway')!;
        return {
          notice: shown(document.querySelector('.startup-notice')!),
          button: shown(button),
          buttonAboveFooter: button.getBoundingClientRect().bottom <= footer.top,
        };
      });
    const all = { notice: true, button: true, buttonAboveFooter: true };
    await expect.poll(inView).toEqual(all);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await expect.poll(inView).toEqual(all);
      await screenshot(schemePicture(size.picture, scheme));
    }
    await page.getByRole('button', { name: 'Continue Anyway' }).click();
    await page.getByText('⚠️ System Check Warnings').waitFor({ state: 'detached' });
    expect(await notice.textContent()).toBe(full);
  });
});

describe('a link the desktop refuses to open', () => {
  it('says so in a notice at the top of the window', async () => {
    const busy =
      'too many programs opening at once: the 4 xdg-open started before are still running; try again once one has finished';
    app = await openApp({ bridge: { answers: { 'plugin:opener|open_url': { reject: busy } } } });
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    await emit(
      'Velmora Studio must be installed in the Applications folder to run.',
      'backend:app-translocation-error',
    );
    await page.getByText('Contact Support').click();
    const notice = page.getByRole('alert').filter({ hasText: 'Could not open' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain(busy);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('startup-opener-refused', scheme));
    }
  });
});

describe('the whole web view', () => {
  it('zooms with the keyboard, the native menu and ctrl-wheel, and keeps the level', async () => {
    app = await openApp();
    const { page } = app;
    await page.getByTestId('loading-screen').waitFor();
    const zoom = () => app!.shell<number | null>('(s) => s.state.zoom');
    await page.keyboard.press('Control+=');
    await page.keyboard.press('Control+=');
    await expect.poll(zoom).toBeCloseTo(1.4);
    await page.keyboard.press('Control+-');
    await expect.poll(zoom).toBeCloseTo(1.2);
    await emit('', 'zoom-reset');
    await expect.poll(zoom).toBe(1);
    await page.keyboard.press('Control+0');
    await emit('', 'zoom-in');
    await expect.poll(zoom).toBeCloseTo(1.2);
    expect(await page.evaluate(() => localStorage.getItem('velmora_studio_zoom_level'))).toBe('1.2');
    await page.mouse.move(640, 360);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Control');
    await expect.poll(zoom).toBe(1);
  });
});

describe('boot', () => {
  it('says what the user can do, the cause behind "Details", with the support footer', async () => {
    app = await openApp({ bridge: { answers: { get_device_id: { reject: 'device id cell poisoned' } } } });
    const { page } = app;
    const box = page.getByTestId('boot-failure').getByRole('alert');
    await box.getByText(/^Velmora Studio could not start\. Quit it and open it again/).waitFor();
    expect(await page.getByText('device id cell poisoned').isVisible()).toBe(false);
    await box.getByText('Details', { exact: true }).click();
    expect(await box.locator('pre').textContent()).toBe('device id cell poisoned');
    expect(await page.locator('.static-loader-dots').count()).toBe(0);
    expect(await page.getByTestId('support-footer').textContent()).toBe('Feedback|Session ID: fake-session-id');
    await page.getByRole('link', { name: 'Feedback' }).click();
    const [opened] = await app.shell<string[]>(`(s) => s.callsOf('plugin:opener|open_url').map((c) => c.args.url)`);
    expect(new URL(opened!).searchParams.get('tf_39857546982541')).toBe('fake-session-id');
    expect(app.console).toContain('error: Failed to start: device id cell poisoned');
    await screenshot('boot-failure');
  });

  it('says the same in the static page when the bundle itself does not load', async () => {
    app = await openApp({
      beforeLoad: async (page) => {
        await page.route(/\/assets\/main-[^/]*\.js$/, (route) => route.abort());
      },
    });
    const { page } = app;
    await page.getByText(/^Velmora Studio could not start\. Quit it and open it again/).waitFor();
    expect(await page.locator('.static-loader-dots').count()).toBe(0);
    expect(await page.locator('details summary').textContent()).toBe('Details');
    expect(app.console.some((line) => line.startsWith('error: Failed to start:'))).toBe(true);
    await screenshot('boot-failure-static');
  });

  it('runs in a plain browser with its fallbacks', async () => {
    app = await openApp({ bridge: null });
    const { page } = app;
    await page
      .getByText(
        /^Failed to get backend connection info: Command "get_backend_connection_info" not supported in browser mode$/,
      )
      .waitFor();
    expect(await page.getByText(/^Session ID: browser-\d+-/).count()).toBe(1);
  });

  it('takes the test settings only in the test bundle', async () => {
    const settings = { helpDeskHost: 'desk.test' };
    app = await openApp({ config: settings });
    await app.page.getByTestId('loading-screen').waitFor();
    expect(await app.page.getAttribute('.feedback-link', 'href')).toMatch(/^https:\/\/desk\.test\//);
    await app.close();
    app = await openApp({ config: settings, url: (await import('vitest')).inject('productionUrl') });
    await app.page.getByTestId('loading-screen').waitFor();
    expect(await app.page.getAttribute('.feedback-link', 'href')).not.toMatch(/desk\.test/);
  });
});
