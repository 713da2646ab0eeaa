// The application frame as a user sees it: banner, navigation bar, global
// menu and its dialogs, the reference panel. Screenshots go to the
// artifacts folder.

import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { emptyStudio, existingProject, fakeComponent } from '../test/fakes/fakeProjects';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { openSignedIn } from './cloudSignIn';
import type { Locator } from 'playwright-core';
import {
  artifactsDir,
  schemePicture,
  SCHEMES,
  showScheme,
  untilSettled,
  type AppPage,
  type ColorScheme,
} from './harness';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;

beforeEach(async () => {
  [backend, dataApi, idp] = await Promise.all([startFakeBackend(), startFakeDataApi(), startFakeIdentityProvider()]);
  // A user with a project stays on the projects page; without one the setup
  // flow would open by itself.
  backend.projects.push(existingProject);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

const opened = () => app!.shell<string[]>(`(s) => s.callsOf('plugin:opener|open_url').map((c) => c.args.url)`);

// The controls of the page that the element lies over, by their text.
const controlsUnder = (element: Locator) =>
  element.evaluate((over) => {
    const box = over.getBoundingClientRect();
    return [...document.querySelectorAll('button, a, input, textarea, select, [role="button"], [role="tab"]')]
      .filter((control) => control !== over && !over.contains(control))
      .filter((control) => {
        const r = control.getBoundingClientRect();
        return r.width > 0 && r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
      })
      .map((control) => control.textContent?.trim() || control.getAttribute('aria-label'));
  });

// The pictures inside an element, each with whether it loaded.
const loadedPictures = (element: Locator) =>
  element.locator('img').evaluateAll((images) =>
    (images as HTMLImageElement[]).map((img) => ({
      src: img.getAttribute('src'),
      loaded: img.complete && img.naturalWidth > 0,
    })),
  );

// Every picture loaded, each the variant of the scheme shown.
async function expectPicturesIn(element: Locator, scheme: ColorScheme): Promise<void> {
  await expect
    .poll(async () => (await loadedPictures(element)).filter((picture) => !picture.loaded).map((p) => p.src))
    .toEqual([]);
  const sources = (await loadedPictures(element)).map((picture) => picture.src ?? '');
  expect(sources.length).toBeGreaterThan(0);
  expect(sources.filter((src) => /-dark\.png$/.test(src) !== (scheme === 'dark'))).toEqual([]);
}

const BANNER_HTML =
  '<p>New: <b>layout editor</b>. <a href="docs.example.test/layout">Read more</a> <a href="javascript:alert(1)">bad</a><img src=x onerror="window.pwned=1"></p>';

describe('the application frame', () => {
  it('shows the banner, the menu, the tips carousel, the about dialog and the reference panel', async () => {
    app = await openSignedIn(
      { backend, dataApi, idp },
      {
        variants: {
          'notification-banner': { key: 'launch-1', value: 'on', payload: { message: 'News', html: BANNER_HTML } },
          'enable-user-settings': { value: 'on' },
        },
      },
    );
    const { page } = app;

    const banner = page.getByTestId('notification-banner');
    await banner.waitFor();
    expect(await banner.locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href')))).toEqual([
      'docs.example.test/layout',
      null,
    ]);
    expect(await banner.locator('img').count()).toBe(0);
    await banner.getByText('Read more').click();
    await expect.poll(opened).toContain('https://docs.example.test/layout');
    expect(await page.evaluate(() => 'pwned' in window)).toBe(false);
    await screenshot('frame-projects-banner');

    // The zoom level shows where it covers none of the controls.
    await page.keyboard.press('Control+=');
    const toast = page.getByRole('button', { name: 'Zoom level 120%. Click to dismiss.' });
    await toast.waitFor();
    expect(await controlsUnder(toast)).toEqual([]);
    await screenshot('frame-zoom-toast');
    await page.keyboard.press('Control+0');
    await page.getByRole('button', { name: 'Zoom level 100%. Click to dismiss.' }).waitFor();
    await page.clock.runFor(1000);
    await toast.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    const menu = page.getByTestId('global-menu-panel');
    await menu.waitFor();
    expect(await page.getByRole('menuitem').allTextContents()).toEqual([
      'Account',
      'Published Apps',
      'User Settings',
      'Tips and Tricks',
      'Documentation',
      'Example Apps',
      'FAQs',
      'Community',
      'Product Roadmap',
      'Changelog',
      'Feedback',
      'About',
      'Logout',
    ]);
    await screenshot('frame-global-menu');
    // Its links leave through the shell, as the banner's do.
    await page.getByRole('menuitem', { name: 'Documentation' }).click();
    await expect.poll(opened).toContain('https://docs.velmora.example/studio/');
    expect(page.url().startsWith(inject('appUrl'))).toBe(true);
    await menu.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();

    await page.getByRole('menuitem', { name: 'Tips and Tricks' }).click();
    const tips = page.getByTestId('tips-dialog');
    await tips.waitFor();
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await expectPicturesIn(tips, scheme);
      await screenshot(schemePicture('frame-tips', scheme));
    }
    await page.getByRole('button', { name: /^Overview/ }).click();
    const carousel = page.getByTestId('carousel');
    expect(await carousel.getAttribute('data-slide')).toBe('1');
    await page.getByRole('button', { name: 'Next slide' }).click();
    expect(await carousel.getAttribute('data-slide')).toBe('2');
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await expectPicturesIn(tips, scheme);
      await screenshot(schemePicture('frame-tips-carousel', scheme));
    }
    await showScheme(page, 'light');
    await page.keyboard.press('Escape');
    await tips.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.getByRole('menuitem', { name: 'About' }).click();
    const about = page.getByTestId('about-dialog');
    await about.waitFor();
    expect(await about.textContent()).toContain('Session IDfake-session-id');
    await screenshot('frame-about');
    await page.keyboard.press('Escape');
    await about.waitFor({ state: 'detached' });

    await page.evaluate(() => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({ type: 'project/setSelectedProjectId', payload: 'p1' });
      store.dispatch({ type: 'navigateTo', payload: { app: 'project-details', path: [] } });
    });
    // React reveals a lazily loaded page on a timer, and this clock is paused.
    const details = page.getByRole('region', { name: 'Project details' });
    await untilSettled(page, details);
    await page.getByRole('button', { name: 'Show reference' }).click();
    const panel = page.getByTestId('reference-panel');
    await panel.waitFor();
    await page.clock.runFor(400);
    expect(await panel.getAttribute('class')).toContain('reference-panel-open');
    await screenshot('frame-project-reference');
    expect(await page.getByRole('tab', { name: 'Navigate to App' }).getAttribute('aria-selected')).toBe('true');
    expect(app.aborted).toEqual([]);
  });

  it('follows the dark scheme and shows the project tabs with the sidebar toggle', async () => {
    // A service that knows the project and one of its components.
    await dataApi.close();
    dataApi = await startFakeDataApi({ studio: emptyStudio([existingProject]) });
    dataApi.studio.addComponents(existingProject.project_id, [
      fakeComponent('chart-1', 'chart', 'Sales by site', 'Bars of the sales per site'),
    ]);
    app = await openSignedIn({ backend, dataApi, idp }, { colorScheme: 'dark' });
    const { page } = app;
    await page.evaluate((projectId) => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({ type: 'project/setSelectedProjectId', payload: projectId });
      store.dispatch({ type: 'project/setSelectedComponentKey', payload: 'chart-1' });
      store.dispatch({ type: 'navigateTo', payload: { app: 'component-details', path: [] } });
    }, existingProject.project_id);
    await page.getByRole('button', { name: 'Hide navigation' }).waitFor();
    expect(await page.getByRole('tab', { name: 'Navigate to App' }).getAttribute('aria-selected')).toBe('true');
    const background = await page.getByTestId('nav-bar').evaluate((nav) => getComputedStyle(nav).backgroundColor);
    expect(background).not.toBe(await page.getByTestId('nav-bar').evaluate(() => 'rgba(0, 0, 0, 0)'));
    // The page's chunk shows after the toolkit's short fallback throttle,
    // the component once its record has come.
    await untilSettled(
      page,
      page.getByRole('region', { name: 'Component details' }).getByRole('tab', { name: 'Code' }),
    );
    await screenshot('frame-dark-component');
  });
});

describe('the navigation bar at every window size', () => {
  const TEAMS = [
    { id: 't1', external_id: 'ext-t1', name: 'Analytics', description: null, role: 'creator' },
    { id: 't2', external_id: 'ext-t2', name: 'Finance', description: null, role: 'viewer' },
  ];
  const SIZES = [
    { width: 1280, height: 720 },
    { width: 1024, height: 640 },
    { width: 800, height: 600 },
    { width: 640, height: 480 },
    { width: 480, height: 360 },
  ];
  // Pictures at a common window size and at a small one.
  const PICTURED = ['1280x720', '800x600'];

  // How the bar lays out: its height, whether each of its parts lies inside
  // it on the one line, the notice's lines, whether "Update available." is
  // shown whole, and the controls that cannot be brought into the bar's view.
  const barLayout = (page: AppPage['page']) =>
    page.getByTestId('nav-bar').evaluate((nav) => {
      const bar = nav.getBoundingClientRect();
      const parts = [...nav.querySelectorAll('*')]
        .map((e) => e.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.height > 0);
      const notice = nav.querySelector('[data-testid="update-notice"]')!;
      // The tops of the notice's text, line by line (8 px apart at least).
      const tops: number[] = [];
      const walker = document.createTreeWalker(notice, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < 8)) tops.push(r.top);
        }
      }
      const lead = document.createRange();
      const text = [...notice.querySelectorAll('*'), notice]
        .flatMap((e) => [...e.childNodes])
        .find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.includes('Update available.'))!;
      const at = text.textContent!.indexOf('Update available.');
      lead.setStart(text, at);
      lead.setEnd(text, at + 'Update available.'.length);
      const leadBox = lead.getBoundingClientRect();
      const shownWhole = (r: DOMRect) => r.left >= bar.left - 0.5 && r.right <= bar.right + 0.5;
      const unreachable = [...nav.querySelectorAll('button, [role="tab"]')]
        .filter((control) => {
          control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          return !shownWhole(control.getBoundingClientRect());
        })
        .map((control) => control.textContent?.trim() || control.getAttribute('aria-label'));
      nav.scrollLeft = 0;
      return {
        height: bar.height,
        partsInside: parts.every((r) => r.top >= bar.top - 0.5 && r.bottom <= bar.bottom + 0.5),
        noticeLines: tops.length,
        leadShown:
          shownWhole(leadBox) &&
          document.elementFromPoint(leadBox.left + 2, leadBox.top + leadBox.height / 2) !== null &&
          notice.contains(document.elementFromPoint(leadBox.left + 2, leadBox.top + leadBox.height / 2)),
        unreachable,
      };
    });

  // Where the zoom level shows: inside the window, not covered, and over
  // none of the bar's controls.
  const toastPlace = (page: AppPage['page']) =>
    page.getByRole('button', { name: /^Zoom level \d+%/ }).evaluate((toast) => {
      const box = toast.getBoundingClientRect();
      const centre = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const barControls = [
        ...document.querySelectorAll('[data-testid="nav-bar"] button, [data-testid="nav-bar"] [role="tab"]'),
      ]
        .filter((control) => {
          const r = control.getBoundingClientRect();
          return r.width > 0 && r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
        })
        .map((control) => control.textContent?.trim() || control.getAttribute('aria-label'));
      return {
        inWindow:
          box.width > 0 && box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        onTop: centre !== null && toast.contains(centre),
        barControls,
      };
    });

  // The app at the size with the update notice and the team selector, and
  // `check` run on the projects page and then on a project's page.
  async function onBothPages(
    size: { width: number; height: number },
    check: (place: 'projects' | 'project-details') => Promise<void>,
  ): Promise<void> {
    await dataApi.close();
    dataApi = await startFakeDataApi({ studio: emptyStudio([existingProject]) });
    backend.users['user_01FAKE'] = { teams: TEAMS, selected_team_id: 't1' };
    app = await openSignedIn({ backend, dataApi, idp }, { variants: { 'ff-enable-teams-ui': { value: 'on' } } });
    const { page } = app;
    await page.setViewportSize(size);
    await page.evaluate(() => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({
        type: 'app/checkForStudioUpdates/fulfilled',
        payload: { status: 'available', appVersion: '9.9.9', note: null, error: null },
      });
    });
    await untilSettled(page, page.getByTestId('team-selector'));
    await page.getByTestId('update-notice').waitFor();
    await untilSettled(page, page.getByTestId('projects-page'));
    await check('projects');
    await page.evaluate((projectId) => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({ type: 'project/setSelectedProjectId', payload: projectId });
      store.dispatch({ type: 'navigateTo', payload: { app: 'project-details', path: [] } });
    }, existingProject.project_id);
    await untilSettled(page, page.getByRole('button', { name: 'Show reference' }));
    await untilSettled(page, page.getByTestId('nav-bar').getByRole('button', { name: 'Publish' }));
    await check('project-details');
  }

  it.each(SIZES)('stays one 48 px line with the update notice ($width x $height)', async (size) => {
    const name = `${size.width}x${size.height}`;
    await onBothPages(size, async (place) => {
      const { page } = app!;
      expect(await barLayout(page), place).toEqual({
        height: 48,
        partsInside: true,
        noticeLines: 1,
        leadShown: true,
        unreachable: [],
      });
      if (!PICTURED.includes(name)) return;
      for (const scheme of SCHEMES) {
        await showScheme(page, scheme, { clockPaused: true });
        await screenshot(schemePicture(`frame-bar-${place}-${name}`, scheme));
      }
      await showScheme(page, 'light', { clockPaused: true });
    });
  });

  it.each(SIZES)('shows the zoom level ($width x $height)', async (size) => {
    const name = `${size.width}x${size.height}`;
    await onBothPages(size, async (place) => {
      const { page } = app!;
      await page.keyboard.press('Control+=');
      await page.getByRole('button', { name: 'Zoom level 120%. Click to dismiss.' }).waitFor();
      expect(await toastPlace(page), place).toEqual({ inWindow: true, onTop: true, barControls: [] });
      await page.keyboard.press('Control+0');
      await page.getByRole('button', { name: 'Zoom level 100%. Click to dismiss.' }).waitFor();
      if (PICTURED.includes(name)) {
        for (const scheme of SCHEMES) {
          await showScheme(page, scheme, { clockPaused: true });
          await screenshot(schemePicture(`frame-zoom-${place}-${name}`, scheme));
        }
        await showScheme(page, 'light', { clockPaused: true });
      }
      await page.clock.runFor(1000);
      await page.getByRole('button', { name: /^Zoom level/ }).waitFor({ state: 'detached' });
    });
  });
});

describe('a long team name', () => {
  // A team's name is the user's own: a long one gives way in the bar (whole
  // in the menu and on hover), and the bar's controls stay in view.
  const NAME = 'The analytics and reporting team of the finance department EMEA';
  it.each([
    { width: 1024, height: 640 },
    { width: 800, height: 600 },
  ])('leaves every control of the bar in view ($width x $height)', async (size) => {
    backend.users['user_01FAKE'] = {
      teams: [{ id: 't1', external_id: 'ext-t1', name: NAME, description: null, role: 'creator' }],
      selected_team_id: 't1',
    };
    app = await openSignedIn({ backend, dataApi, idp }, { variants: { 'ff-enable-teams-ui': { value: 'on' } } });
    const { page } = app;
    await page.setViewportSize(size);
    await page.evaluate(() => {
      const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
      store.dispatch({
        type: 'app/checkForStudioUpdates/fulfilled',
        payload: { status: 'available', appVersion: '9.9.9', note: null, error: null },
      });
    });
    const selector = page.getByTestId('team-selector');
    await untilSettled(page, selector.getByText(NAME));
    await untilSettled(page, page.getByTestId('projects-page'));
    const outOfView = await page.getByTestId('nav-bar').evaluate((nav) => {
      const bar = nav.getBoundingClientRect();
      return [...nav.querySelectorAll('button, [role="tab"]')]
        .filter((control) => {
          const r = control.getBoundingClientRect();
          return r.left < bar.left - 0.5 || r.right > bar.right + 0.5;
        })
        .map((control) => control.textContent?.trim() || control.getAttribute('aria-label'));
    });
    expect(outOfView).toEqual([]);
    expect(await selector.getAttribute('title')).toBe(NAME);
    if (size.width === 800) {
      for (const scheme of SCHEMES) {
        await showScheme(page, scheme, { clockPaused: true });
        await screenshot(schemePicture('frame-long-team-name-800x600', scheme));
      }
    }
  });
});

describe('the team selector', () => {
  it.each([
    { width: 1280, height: 720 },
    { width: 800, height: 600 },
  ])('marks the list loading, then offers the teams and "All Projects" ($width x $height)', async (size) => {
    backend.users['user_01FAKE'] = {
      teams: [
        { id: 't1', external_id: 'ext-t1', name: 'Analytics', description: null, role: 'creator' },
        { id: 't2', external_id: 'ext-t2', name: 'Finance', description: null, role: 'viewer' },
      ],
      selected_team_id: 't1',
    };
    // The list's answer waits until the test lets it through.
    let releaseList: () => void = () => undefined;
    const listHeld = new Promise<void>((resolve) => (releaseList = resolve));
    app = await openSignedIn(
      { backend, dataApi, idp },
      {
        variants: { 'ff-enable-teams-ui': { value: 'on' } },
        beforeLoad: async (page) => {
          await page.route(/\/api\/teams$/, async (route) => {
            await listHeld;
            await route.continue();
          });
        },
      },
    );
    const { page } = app;
    await page.setViewportSize(size);
    const name = `${size.width}x${size.height}`;
    const selector = page.getByTestId('team-selector');
    await untilSettled(page, selector.getByRole('status', { name: 'Loading teams' }));
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme, { clockPaused: true });
      await screenshot(schemePicture(`frame-teams-loading-${name}`, scheme));
    }
    releaseList();
    await untilSettled(page, selector.getByText('Analytics'));
    await untilSettled(page, selector.getByRole('status', { name: 'Loading teams' }), 'detached');
    await selector.click();
    const entries = page.getByRole('menuitemradio');
    await untilSettled(page, entries.last());
    expect(await entries.allTextContents()).toEqual(['Analytics', 'Finance', 'All ProjectsView all projects']);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme, { clockPaused: true });
      await screenshot(schemePicture(`frame-teams-menu-${name}`, scheme));
    }
  });
});

describe('a long banner', () => {
  const LONG = Array.from({ length: 24 }, (_, i) => `<p>News item ${i + 1}: something changed.</p>`).join('');
  // Above the login page too, the banner takes its own room: the sign-in
  // card is not laid under it.
  it.each([
    { width: 1280, height: 720 },
    { width: 800, height: 600 },
    { width: 800, height: 480 },
  ])('leaves the sign-in card uncovered above the login page ($width x $height)', async (size) => {
    app = await openSignedIn(
      { backend, dataApi, idp },
      { variants: { 'notification-banner': { key: 'long-1', value: 'on', payload: { message: 'News', html: LONG } } } },
    );
    const { page } = app;
    await page.setViewportSize(size);
    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.getByRole('menuitem', { name: 'Logout' }).click();
    await untilSettled(page, page.getByTestId('login-page'));
    await untilSettled(page, page.getByTestId('notification-banner'));
    const place = () =>
      page.evaluate(() => {
        const banner = document.querySelector('[data-testid="notification-banner"]')!.getBoundingClientRect();
        const card = document.querySelector('.login-card')!;
        const box = card.getBoundingClientRect();
        return { bannerBound: banner.height <= innerHeight * 0.3 + 1, uncovered: box.top >= banner.bottom };
      });
    expect(await place()).toEqual({ bannerBound: true, uncovered: true });
    // What does not fit under the banner is reached by scrolling the page.
    const login = page.getByRole('button', { name: 'Login with Tessal Bastion' });
    await login.scrollIntoViewIfNeeded();
    expect(await login.isVisible()).toBe(true);
    if (size.height === 600) {
      for (const scheme of SCHEMES) {
        await showScheme(page, scheme, { clockPaused: true });
        await screenshot(schemePicture('login-long-banner-800x600', scheme));
      }
    }
  });

  // One word longer than the window is broken, not laid past its edge with
  // the dismiss button.
  it('keeps its text and its dismiss button in the window with one very long word', async () => {
    const word = 'Supercalifragilistic' + 'a'.repeat(300);
    app = await openSignedIn(
      { backend, dataApi, idp },
      {
        variants: {
          'notification-banner': {
            key: 'word-1',
            value: 'on',
            payload: { message: 'News', html: `<p>${word} and <a href="docs.example.test">a link</a></p>` },
          },
        },
      },
    );
    const { page } = app;
    await page.setViewportSize({ width: 800, height: 600 });
    const banner = page.getByTestId('notification-banner');
    await untilSettled(page, banner);
    const inWindow = (selector: string) =>
      page.evaluate((s) => {
        const r = document.querySelector(s)!.getBoundingClientRect();
        return r.left >= 0 && r.right <= innerWidth;
      }, selector);
    expect(await inWindow('.notification-banner-text')).toBe(true);
    expect(await inWindow('[aria-label="Dismiss notification"]')).toBe(true);
    await banner.getByRole('button', { name: 'Dismiss notification' }).click();
    await banner.waitFor({ state: 'detached' });
  });

  it.each([
    { width: 1280, height: 720 },
    { width: 1024, height: 640 },
    { width: 800, height: 600 },
  ])('keeps the frame in the window and scrolls inside its bound ($width x $height)', async (size) => {
    app = await openSignedIn(
      { backend, dataApi, idp },
      { variants: { 'notification-banner': { key: 'long-1', value: 'on', payload: { message: 'News', html: LONG } } } },
    );
    const { page } = app;
    await page.setViewportSize(size);
    const banner = page.getByTestId('notification-banner');
    await untilSettled(page, banner);
    const layout = () =>
      page.evaluate(() => {
        const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
        const text = document.querySelector('.notification-banner-text')!;
        const nav = box('[data-testid="nav-bar"]');
        const dismiss = box('[aria-label="Dismiss notification"]');
        return {
          navInWindow: nav.top >= 0 && nav.bottom <= innerHeight,
          bannerBound: box('[data-testid="notification-banner"]').height <= innerHeight * 0.3 + 1,
          scrollsInside: text.scrollHeight > text.clientHeight,
          mainShown: box('.frame-main').height >= innerHeight * 0.5,
          dismissShown: dismiss.top >= 0 && dismiss.bottom <= innerHeight,
        };
      });
    expect(await layout()).toEqual({
      navInWindow: true,
      bannerBound: true,
      scrollsInside: true,
      mainShown: true,
      dismissShown: true,
    });
    // Its last paragraph can be read by scrolling the banner.
    const last = banner.getByText('News item 24: something changed.');
    await last.scrollIntoViewIfNeeded();
    expect(await last.isVisible()).toBe(true);
    expect((await layout()).navInWindow).toBe(true);
    if (size.width !== 1024) {
      for (const scheme of SCHEMES) {
        await showScheme(page, scheme, { clockPaused: true });
        await screenshot(schemePicture(`frame-long-banner-${size.width}x${size.height}`, scheme));
      }
    }
  });
});
