// The project workspace in the whole app: the preview started by itself and
// framed on its own loopback origin with the frame agent, the ZIP export from
// the navigation bar, a pick inside it opening component detail, a
// component's preview logs, what the frame cannot reach, one start and one
// poller for a slow preview, and an older component version (the project
// actions closed while it is viewed, then restored).

import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { emptyStudio, fakeComponent, salesProject, type FakeProject } from '../test/fakes/fakeProjects';
import { startFakePreviewServer, type FakePreviewServer } from '../test/fakes/fakePreviewServer';
import { fakePreview, type FakeVersion } from '../test/fakes/fakeWorkspace';
import { TAB_TITLES } from '../src/features/componentDetail/tabs';
import {
  againstFakes,
  artifactsDir,
  openApp,
  SCHEMES,
  schemePicture,
  showScheme,
  textContrast,
  type AppPage,
} from './harness';
import { SLOW_WAIT_MS } from '../test/waits';

const agentScript = readFileSync(resolve(__dirname, '../dist-e2e/frame-agent.js'), 'utf8');

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;
let preview: FakePreviewServer;

const PROJECT = salesProject;

const version = (n: number): FakeVersion => ({
  id: `region_chart-v${n}`,
  order_number: n - 1,
  created_at: '2025-03-01T09:00:00Z',
  edit_type: n === 1 ? 'generated' : 'prompt',
  prompt: `Sales by region, take ${n}`,
  spec: `Spec ${n}`,
  code: `print(${n})`,
});

beforeEach(async () => {
  [backend, idp, preview] = await Promise.all([
    startFakeBackend(),
    startFakeIdentityProvider(),
    startFakePreviewServer({ page: 'plain' }),
  ]);
  dataApi = await startFakeDataApi({ studio: emptyStudio(backend.projects as FakeProject[]) });
  backend.tokens.refresh_token = idp.issueRefreshToken('cloud');
  backend.projects.push(PROJECT);
  dataApi.studio.addComponents(PROJECT.project_id, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    { ...fakeComponent('theme', 'theme', 'Theme') },
    { ...fakeComponent('sales_chart', 'chart', 'Sales by month'), filename: 'sales_chart.py' },
    {
      ...fakeComponent('region_chart', 'chart', 'Sales by region', 'Sales by region, take 5'),
      filename: 'region_chart.py',
      spec_content: 'Spec 5',
      implementation_content: 'print(5)',
    },
    fakeComponent('layout', 'layout', 'Layout', 'Two charts per row'),
  ]);
  const workspace = dataApi.studio.state.workspace;
  workspace.previews[PROJECT.project_id] = fakePreview(preview.port);
  workspace.versions[`${PROJECT.project_id}/region_chart`] = [1, 2, 3, 4, 5].map(version);
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await Promise.all([backend.close(), dataApi.close(), idp.close(), preview.close()]);
});

async function openProject(colorScheme: 'light' | 'dark' = 'light'): Promise<AppPage> {
  const base = againstFakes(backend, dataApi, idp);
  app = await openApp({
    ...base,
    colorScheme,
    beforeLoad: async (page) => {
      await base.beforeLoad!(page);
      await page.addInitScript({ content: agentScript });
    },
  });
  const { page } = app;
  await page.getByTestId('projects-page').getByRole('button', { name: 'Sales app' }).click();
  await page.getByRole('region', { name: 'Project details' }).waitFor();
  return app;
}

const previewFrame = () => app!.page.frameLocator('iframe[data-testid="embedded-app"]');
const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

// The pictures under a locator that have loaded, by path.
const loadedPictures = (scope: ReturnType<AppPage['page']['locator']>) =>
  scope
    .locator('img')
    .evaluateAll((images) =>
      (images as HTMLImageElement[])
        .filter((image) => image.complete && image.naturalWidth > 0)
        .map((image) => new URL(image.src).pathname),
    );

const openExplore = async (page: AppPage['page']) => {
  await page.evaluate(() =>
    (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore.dispatch({
      type: 'navigateTo',
      payload: { app: 'suggestions', path: [] },
    }),
  );
  const explore = page.getByRole('region', { name: 'Explore' });
  await explore.getByTestId('showcase-carousel').waitFor({ timeout: SLOW_WAIT_MS });
  await expect.poll(() => loadedPictures(explore), { timeout: SLOW_WAIT_MS }).toHaveLength(3);
  return explore;
};

describe('the project workspace', () => {
  it('starts the preview, frames it, and a pick inside opens component detail', async () => {
    const { page } = await openProject();
    await previewFrame().getByRole('heading', { name: 'Sales app' }).waitFor({ timeout: SLOW_WAIT_MS });
    expect(dataApi.requestsTo('POST', `/ai-studio/projects/${PROJECT.project_id}/preview`)).toHaveLength(1);
    const frame = page.locator('iframe[data-testid="embedded-app"]');
    expect(await frame.getAttribute('src')).toBe(`http://127.0.0.1:${preview.port}/`);
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-forms allow-downloads');
    await screenshot('workspace-project-detail');

    // The ZIP export from the navigation bar, its notice below the bar until
    // it has faded.
    dataApi.route('POST', '/ai-studio/projects/:id/export', () => ({ body: { status: 'exported' } }));
    await app!.shell(`(shell) => shell.setAnswer('plugin:dialog|save', { resolve: '/home/tester/Sales_app.zip' })`);
    await page.getByTestId('nav-bar').getByRole('button', { name: 'Export' }).click();
    const notice = page.locator('.zip-export-notice');
    await notice.getByText('Project exported successfully to /home/tester/Sales_app.zip').waitFor();
    expect(
      dataApi.requestsTo('POST', `/ai-studio/projects/${PROJECT.project_id}/export`).map((r) => JSON.parse(r.body)),
    ).toEqual([{ export_path: '/home/tester/Sales_app.zip' }]);
    await screenshot('workspace-zip-export-notice');
    await page.clock.runFor(5300);
    await notice.waitFor({ state: 'detached' });

    // The app's embedding globals exist only inside the frame.
    const leaked = await page.evaluate(() =>
      ['__tessalprivate_scripts', '__tessalprivate_embedded_context', 'tessal_stores'].filter((g) => g in window),
    );
    expect(leaked).toEqual([]);

    await previewFrame().getByRole('button', { name: 'Edit Sales by region' }).click();
    await page.getByRole('region', { name: 'Component details' }).waitFor();
    // The component's own preview shows that component alone.
    const single = page.frameLocator('iframe[data-testid="embedded-app"]');
    await single.locator('body[data-shown="region_chart"]').waitFor({ timeout: SLOW_WAIT_MS });
    expect(await single.locator('section').count()).toBe(1);
    // The prompt editor takes the focus on opening; its ring is the theme's
    // accent, not the browser's heavy outline.
    const prompt = page.getByRole('textbox', { name: /outline editor$/ });
    const ring = await prompt.evaluate((area) => {
      const style = getComputedStyle(area);
      const accent = document.createElement('span');
      accent.style.color = 'var(--accent-8)';
      area.parentElement!.append(accent);
      const accentColour = getComputedStyle(accent).color;
      accent.remove();
      return {
        focused: document.activeElement === area,
        outline: style.outlineStyle,
        accentRing: style.boxShadow.includes(accentColour),
      };
    });
    expect(ring).toEqual({ focused: true, outline: 'none', accentRing: true });
    await screenshot('workspace-component-detail');

    // A failure of the component: its banner's "View Logs" opens the
    // preview's logs over the page.
    const workspace = dataApi.studio.state.workspace;
    workspace.failures[PROJECT.project_id] = [{ component_key: 'region_chart', error_message: 'KeyError: region' }];
    workspace.logs[PROJECT.project_id] = 'Serving on 127.0.0.1\nKeyError: region (region_chart.py, line 4)';
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const banner = page.getByRole('region', { name: 'Component details' }).getByRole('alert');
    await banner.getByText('Failed to start preview due to KeyError: region in region_chart').waitFor();
    await banner.getByRole('button', { name: 'View Logs' }).click();
    const logs = page.getByRole('dialog', { name: 'Preview Logs' });
    await logs.getByText('KeyError: region (region_chart.py, line 4)').waitFor();
    // The whole dialog fits the window, its log and "Close" above the
    // window's bottom edge, at the usual size and on a small screen.
    const inWindow = (element: ReturnType<AppPage['page']['locator']>) =>
      element.evaluate((e) => e.getBoundingClientRect().bottom <= window.innerHeight);
    for (const viewport of [
      { width: 1024, height: 600 },
      { width: 1280, height: 720 },
    ]) {
      await page.setViewportSize(viewport);
      expect([
        await inWindow(logs.getByRole('log')),
        await inWindow(logs.getByRole('button', { name: 'Close' })),
      ]).toEqual([true, true]);
    }
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('workspace-component-preview-logs', scheme));
    }
    expect(app!.console.filter((l) => l.startsWith('pageerror'))).toEqual([]);
  });

  it('a slow start sends one request and runs one poller', async () => {
    const state = dataApi.studio.state.workspace.previews[PROJECT.project_id]!;
    state.startDelayMs = 2500;
    state.startAnswers.push({ status: 'starting', port: preview.port });
    state.statusAnswers.push({ status: 'starting' }, { status: 'starting' });
    await openProject();
    // The automatic start ticks every second while the slow request and then
    // its poll are out: none joins them.
    const polls = () => dataApi.requestsTo('GET', `/ai-studio/projects/${PROJECT.project_id}/preview`).length;
    await expect.poll(polls, { timeout: SLOW_WAIT_MS }).toBeGreaterThan(0);
    expect(dataApi.requestsTo('POST', `/ai-studio/projects/${PROJECT.project_id}/preview`)).toHaveLength(1);
    await previewFrame().getByRole('heading', { name: 'Sales app' }).waitFor({ timeout: SLOW_WAIT_MS });
    expect(dataApi.requestsTo('POST', `/ai-studio/projects/${PROJECT.project_id}/preview`)).toHaveLength(1);
    // Three polls, one after another: starting, starting, running.
    expect(dataApi.requestsTo('GET', `/ai-studio/projects/${PROJECT.project_id}/preview`)).toHaveLength(3);
  });

  it('V2, then "Instantly restore", makes it the newest version', async () => {
    const { page } = await openProject();
    await page.getByRole('navigation', { name: 'Components' }).getByRole('button', { name: 'Sales by region' }).click();
    await page.getByRole('region', { name: 'Component details' }).waitFor();
    await page.getByRole('button', { name: 'Version history' }).click();
    await page.getByRole('menuitem', { name: /^V2 ·/ }).click();
    await page.getByText('Viewing a previous version').waitFor();
    // The banner shows as the version is chosen; the preview's switch to it
    // reaches the service a moment later.
    await expect
      .poll(() => dataApi.studio.state.workspace.previewedVersions[`${PROJECT.project_id}/region_chart`], {
        timeout: SLOW_WAIT_MS,
      })
      .toBe('region_chart-v2');
    await page.getByRole('tab', { name: TAB_TITLES.description }).click();
    await page.getByText('Spec 2').waitFor();
    await screenshot('workspace-previous-version');
    // The project actions in the navigation bar are closed, and say why.
    const nav = page.getByTestId('nav-bar');
    for (const name of ['Export', 'Publish']) expect(await nav.getByRole('button', { name }).isDisabled()).toBe(true);
    await nav.getByTestId('publish-button').locator('..').hover();
    await page
      .getByRole('tooltip')
      .filter({ hasText: 'Cannot publish while viewing a previous component version' })
      .waitFor();
    await screenshot('workspace-previous-version-actions');
    await page.getByRole('button', { name: 'Instantly restore' }).click();
    await expect
      .poll(() => page.getByRole('button', { name: 'Version history' }).textContent(), { timeout: SLOW_WAIT_MS })
      .toBe('V6');
    expect(await page.getByText('Viewing a previous version').count()).toBe(0);
    const versions = dataApi.studio.state.workspace.versions[`${PROJECT.project_id}/region_chart`]!;
    expect(versions.at(-1)).toMatchObject({ order_number: 5, prompt: 'Sales by region, take 2' });
  });

  it('keeps a prompt the service would not save on screen with the reason, in either scheme', async () => {
    dataApi.route('PUT', '/ai-studio/projects/:id/components/:key/prompt', () => ({
      status: 507,
      body: { detail: 'Disk full' },
    }));
    const { page } = await openProject();
    await page.getByRole('navigation', { name: 'Components' }).getByRole('button', { name: 'Sales by region' }).click();
    const prompt = page.getByLabel('Chart outline editor');
    await expect.poll(() => prompt.inputValue()).toBe('Sales by region, take 5');
    await prompt.press('End');
    await prompt.pressSequentially(', as bars');
    await page.clock.runFor(2500);
    await page.getByRole('alert', { name: 'Prompt not saved' }).waitFor();
    expect(await prompt.inputValue()).toBe('Sales by region, take 5, as bars');
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await page.getByTestId('prompt-editor').screenshot({
        path: join(artifactsDir, `${schemePicture('workspace-prompt-not-saved', scheme)}.png`),
        animations: 'disabled',
      });
    }
  });

  it('shows the words of the layout and asks before an arrangement is discarded, in either scheme', async () => {
    const { page } = await openProject();
    await page.getByRole('button', { name: 'Open layout editor' }).click();
    const editor = page.getByRole('dialog', { name: 'Layout Editor' });
    await editor.getByRole('radio', { name: 'Prompt' }).click();
    expect(await editor.getByLabel('Layout outline editor').inputValue()).toBe('Two charts per row');
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('layout-editor-words', scheme));
    }
    await editor.getByRole('radio', { name: 'GUI' }).click();
    await editor.getByRole('button', { name: 'Hide component from app' }).first().click();
    await page.keyboard.press('Escape');
    const question = page.getByRole('alertdialog', { name: 'Unsaved layout changes' });
    await question.waitFor();
    expect(await question.getByRole('button', { name: 'Discard changes' }).isDisabled()).toBe(true);
    await page.clock.runFor(1100);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('layout-editor-discard', scheme));
    }
    await question.getByRole('button', { name: 'Keep editing' }).click();
    await expect.poll(() => question.count()).toBe(0);
    expect(await editor.getByRole('complementary', { name: 'Hidden' }).textContent()).not.toContain('No hidden');

    // A save the service refuses says why, and Save stays offered.
    dataApi.route('PUT', '/ai-studio/projects/:id/components/layout/prompt', () => ({
      status: 507,
      body: { detail: 'Disk full' },
    }));
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.getByRole('alert').filter({ hasText: 'Disk full' }).waitFor();
    expect(await editor.getByRole('button', { name: 'Save' }).isDisabled()).toBe(false);
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await editor.screenshot({
        path: join(artifactsDir, `${schemePicture('layout-editor-save-failed', scheme)}.png`),
        animations: 'disabled',
      });
    }
  });

  it('shows the component code readable in either scheme', async () => {
    const { page } = await openProject();
    await page.getByRole('navigation', { name: 'Components' }).getByRole('button', { name: 'Sales by region' }).click();
    await page.getByRole('region', { name: 'Component details' }).waitFor();
    await page.getByRole('tab', { name: TAB_TITLES.code }).click();
    // A line of plain code: its text against the editor's own background.
    const line = page.getByLabel('Component code').locator('.cm-line').first();
    await expect.poll(() => line.textContent()).toBe('print(5)');
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      expect(await textContrast(line)).toBeGreaterThan(4.5);
      await screenshot(schemePicture('workspace-component-code', scheme));
    }
  });

  it('marks the tab shown on the component page, the first one included, in either scheme', async () => {
    const { page } = await openProject();
    await page.getByRole('navigation', { name: 'Components' }).getByRole('button', { name: 'Sales by region' }).click();
    const details = page.getByRole('region', { name: 'Component details' });
    await details.waitFor();
    // The shown tab's underline: the toolkit draws it before the tab's title.
    const marked = () =>
      details
        .getByRole('tab')
        .evaluateAll((tabs) =>
          tabs
            .filter((tab) => getComputedStyle(tab, '::before').content !== 'none')
            .map((tab) => tab.querySelector('.rt-TabsTriggerInner')?.textContent),
        );
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      for (const title of [TAB_TITLES.description, TAB_TITLES.code, TAB_TITLES.logs, TAB_TITLES.preview]) {
        await details.getByRole('tab', { name: title }).click();
        // Away from the tabs, so that no hover or focus marks one.
        await page.mouse.move(0, 0);
        await expect.poll(marked).toEqual([title]);
      }
      await screenshot(schemePicture('workspace-component-preview-tab', scheme));
    }
  });

  it('keeps a long chart name on its line beside the sidebar\'s "not generated" mark, in either scheme', async () => {
    dataApi.studio.addComponents(PROJECT.project_id, [
      { ...fakeComponent('defects_chart', 'chart', 'Defects per station and shift'), status: null },
      { ...fakeComponent('yield_chart', 'chart', 'Yield'), status: null },
    ]);
    const { page } = await openProject();
    const sidebar = page.getByRole('navigation', { name: 'Components' });
    const entry = sidebar.getByRole('button', { name: /^Defects per station/ });
    await entry.waitFor();
    // The name's line and the mark's lines, as laid out.
    const layout = () =>
      entry.evaluate((button) => {
        const [name, mark] = [...button.querySelectorAll<HTMLElement>('.rt-Text')];
        const lines = (element: HTMLElement) => {
          const range = document.createRange();
          range.selectNodeContents(element);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        };
        return {
          nameWidth: Math.round(name!.getBoundingClientRect().width),
          buttonWidth: Math.round(button.getBoundingClientRect().width),
          markLines: lines(mark!),
          markBelowName: mark!.getBoundingClientRect().top >= name!.getBoundingClientRect().bottom - 1,
        };
      });
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await sidebar.screenshot({
        path: join(artifactsDir, `${schemePicture('workspace-sidebar-not-generated', scheme)}.png`),
        animations: 'disabled',
      });
      const shown = await layout();
      expect(shown.markLines).toBe(1);
      // The name has the entry's width, less its padding, to itself, or
      // at least half of it beside the mark.
      expect(shown.markBelowName || shown.nameWidth >= shown.buttonWidth / 2).toBe(true);
    }
  });

  it('a theme preview that cannot read the theme says so, and "Retry" reads it again', async () => {
    const { page } = await openProject();
    await page.getByRole('navigation', { name: 'Components' }).getByRole('button', { name: 'Theme' }).click();
    const details = page.getByRole('region', { name: 'Component details' });
    // The service has no theme for the project yet.
    const alert = details.getByRole('alert').filter({ hasText: 'Error loading theme' });
    await alert.waitFor();
    expect(await alert.textContent()).toBe('Error loading theme: Not FoundRetry');
    for (const scheme of SCHEMES) {
      await showScheme(page, scheme);
      await screenshot(schemePicture('workspace-theme-failed', scheme));
    }
    await showScheme(page, 'light');
    dataApi.route('GET', `/ai-studio/projects/${PROJECT.project_id}/theme-definition`, () => ({
      body: { accent: '#2f6fdf', dbc_primary: '#f2a541', colorway: ['#2f6fdf', '#f2a541', '#3bb273'] },
    }));
    await alert.getByRole('button', { name: 'Retry' }).click();
    await details.getByRole('heading', { name: 'Core Colors' }).waitFor();
    expect(await alert.count()).toBe(0);
  });

  it('explore: suggestions by category, one generated into a chart', async () => {
    dataApi.studio.state.workspace.suggestions[PROJECT.project_id] = {
      generation: { status: 'completed' },
      suggestions: [
        { id: 's1', category: 'compare', initial_prompt: 'Regions side by side\nBars per region', components: [] },
        { id: 's2', category: 'top_n', initial_prompt: 'Top 5 months', components: [] },
      ],
    };
    const { page } = await openProject();
    const explore = await openExplore(page);
    await explore.getByRole('heading', { name: 'Compare side-by-side...' }).waitFor({ timeout: SLOW_WAIT_MS });
    expect(await explore.getByRole('heading', { level: 2 }).allTextContents()).toEqual([
      'Compare side-by-side...',
      'Show the top...',
      'Start creating...',
    ]);
    await screenshot('workspace-explore');
    // The page's own pictures are served with the assets.
    expect(await loadedPictures(explore)).toEqual([
      '/Explore%20small.svg',
      '/suggested_images/chart-editor.png',
      '/Shootingstar.svg',
    ]);
    await page.getByRole('button', { name: 'Create from image' }).click();
    await page.getByRole('dialog', { name: 'Create from image' }).waitFor();
    await screenshot('workspace-explore-from-image');
    await page.getByRole('button', { name: 'Cancel' }).click();
    const card = page.locator('.suggestion-card').filter({ hasText: 'Regions side by side' });
    await card.getByRole('button', { name: 'Generate' }).click();
    await card.getByRole('button', { name: 'Generating... (30-60s)' }).waitFor();
    // The card shows the chart as generating before the request has arrived.
    const sent = () => dataApi.requestsTo('POST', `/projects/${PROJECT.project_id}/suggestions/s1/components`);
    await expect.poll(() => sent().length).toBe(1);
    expect(sent().map((r) => JSON.parse(r.body))).toEqual([
      { prompt: 'Regions side by side\nBars per region', title: 'Regions side by side' },
    ]);
  });

  it('explore in the dark scheme shows the dark showcase pictures', async () => {
    const { page } = await openProject('dark');
    await previewFrame().getByRole('heading', { name: 'Sales app' }).waitFor({ timeout: SLOW_WAIT_MS });
    await screenshot('workspace-project-detail-dark');
    const explore = await openExplore(page);
    expect(await loadedPictures(explore)).toContain('/suggested_images/chart-editor-dark.png');
    await page.getByRole('button', { name: 'Go to slide 5' }).click();
    await expect.poll(() => loadedPictures(explore)).toContain('/suggested_images/sankey-diagrams-dark.png');
    await screenshot('workspace-explore-dark');
  });
});
