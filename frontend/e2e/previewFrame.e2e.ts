// The preview frame in Chromium: the fake generated app on its own loopback
// origin (http://127.0.0.1:<port>) inside the frame component, on the test
// bundle's origin (http://127.0.0.1:<another port>). Captures in each kind of page,
// picks, the single-component view, and what the frame may not do.

import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { afterEach, describe, expect, inject, it } from 'vitest';
import {
  GRID,
  startFakePreviewServer,
  type FakePreviewServer,
  type PreviewPageKind,
} from '../test/fakes/fakePreviewServer';
import { artifactsDir, isLoopbackUrl, pauseClockWhereItStands, sharedBrowser } from './harness';
import { SLOW_WAIT_MS } from '../test/waits';

const agentScript = readFileSync(resolve(__dirname, '../dist-e2e/frame-agent.js'), 'utf8');

let context: BrowserContext | undefined;
let preview: FakePreviewServer | undefined;

afterEach(async () => {
  await context?.close();
  await preview?.close();
  context = preview = undefined;
});

interface Opened {
  page: Page;
  frame: () => Frame;
  errors: string[];
}

async function openHost(
  kind: PreviewPageKind,
  { agent, component, clock }: { agent: boolean; component?: string; clock?: boolean },
): Promise<Opened> {
  preview = await startFakePreviewServer({ page: kind });
  context = await (await sharedBrowser()).newContext({ viewport: { width: 900, height: 700 } });
  await context.route('**/*', (route) => (isLoopbackUrl(route.request().url()) ? route.continue() : route.abort()));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The privileged door exists in the top page only, as in the shell.
  await page.addInitScript(`if (window === window.top) window.__VELMORA_SHELL__ = { invoke() {}, listen() {} };`);
  if (agent) await page.addInitScript({ content: agentScript });
  if (clock) await page.clock.install();
  const query = new URLSearchParams({ port: String(preview.port), ...(component ? { component } : {}) });
  await page.goto(`${inject('appUrl')}/e2e/preview-host.html?${query}`);
  const frame = () => page.frames().find((f) => f.url().startsWith(preview!.url))!;
  await expect
    .poll(() => frame()?.evaluate(() => document.body?.dataset.shown ?? null) ?? null, { timeout: SLOW_WAIT_MS })
    .not.toBeNull();
  return { page, frame, errors };
}

const settle = (page: Page, call: string) =>
  page.evaluate(`(${call}).then((value) => ({ value }), (error) => ({ error: String(error.message) }))`) as Promise<{
    value?: unknown;
    error?: string;
  }>;

describe('captures from the preview frame', () => {
  it.each([
    ['a page that speaks the contract', 'contract', false],
    ['a plain page, through the frame agent', 'plain', true],
  ] as const)('%s', async (_case, kind, agent) => {
    const { page } = await openHost(kind, { agent });
    const second = await settle(page, 'window.__previewHost.capture(1, 500, 400)');
    const svg = (second.value as { svg: string }).svg;
    expect(svg).toContain('data-key="region_chart"');
    expect(svg).toContain('width="500"');
    expect(await settle(page, 'window.__previewHost.capture(2)')).toEqual({ value: 'out-of-range' });
    expect(await settle(page, "window.__previewHost.grid('sales_table')")).toEqual({ value: GRID });
    expect(await settle(page, "window.__previewHost.grid('nothing_table')")).toEqual({ value: 'not-found' });
  });

  it('a silent page: the capture rejects once the answer time is up', async () => {
    const { page } = await openHost('silent', { agent: false, clock: true });
    // From here on the page's time moves only when the test says.
    await pauseClockWhereItStands(page);
    // Kept on window and not returned, so that evaluate does not wait for it.
    await page.evaluate(`void (window.__pending = window.__previewHost.capture(0).then(
      () => 'answered', (error) => error.message))`);
    await page.clock.runFor(4999);
    expect(await page.evaluate(`Promise.race([window.__pending, Promise.resolve('waiting')])`)).toBe('waiting');
    await page.clock.runFor(1);
    expect(await page.evaluate('window.__pending')).toBe('The preview did not answer within 5000 ms');
  });
});

describe('picks and the single-component view', () => {
  it.each([
    ['contract', false],
    ['plain', true],
  ] as const)('a pick in the whole app (%s page) reaches the page', async (kind, agent) => {
    const { page, frame } = await openHost(kind, { agent });
    await frame().getByRole('button', { name: 'Edit Sales by region' }).click();
    await expect.poll(() => page.evaluate('window.__previewHost.picks'), { timeout: SLOW_WAIT_MS }).toEqual(['region_chart']);
  });

  it('the frame shows only the component it was given', async () => {
    const { frame, page } = await openHost('plain', { agent: true, component: 'sales_chart' });
    expect(await frame().evaluate(() => document.body.dataset.shown)).toBe('sales_chart');
    expect(await frame().locator('section').count()).toBe(1);
    await page.screenshot({ path: join(artifactsDir, 'preview-frame-single-component.png') });
  });
});

describe('what the frame may not do', () => {
  it('cannot reach the bridge, move the top page or open windows; the embedding globals stay inside', async () => {
    const { page, frame, errors } = await openHost('plain', { agent: true });
    const hostUrl = page.url();
    const attempts = await frame().evaluate(() => {
      const tryIt = (fn: () => unknown) => {
        try {
          return String(fn());
        } catch (error) {
          return `blocked: ${(error as Error).name}`;
        }
      };
      return {
        bridge: tryIt(() => typeof (window.top as unknown as Record<string, unknown>).__VELMORA_SHELL__),
        ownBridge: typeof (window as unknown as Record<string, unknown>).__VELMORA_SHELL__,
        topStorage: tryIt(() => window.top!.localStorage.length),
        popup: tryIt(() => window.open('http://localhost:1/popup') === null),
        navigate: tryIt(() => {
          window.top!.location.href = 'http://localhost:1/elsewhere';
          return 'asked';
        }),
        context: typeof (window as unknown as Record<string, unknown>).__tessalprivate_embedded_context,
      };
    });
    expect(attempts).toMatchObject({
      bridge: 'blocked: SecurityError',
      ownBridge: 'undefined',
      topStorage: 'blocked: SecurityError',
      popup: 'true',
      navigate: 'blocked: SecurityError',
      context: 'object',
    });
    expect(page.url()).toBe(hostUrl);
    expect(context!.pages()).toHaveLength(1);
    const leaked = await page.evaluate(() =>
      ['__tessalprivate_scripts', '__tessalprivate_embedded_context', 'tessal_stores'].filter((g) => g in window),
    );
    expect(leaked).toEqual([]);
    expect(errors).toEqual([]);
    await page.screenshot({ path: join(artifactsDir, 'preview-frame-whole-app.png') });
  });
});
