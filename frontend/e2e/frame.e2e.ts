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
