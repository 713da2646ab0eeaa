// One fresh browser context per test: the fake shell bridge installed before
// the app's scripts, every request that leaves loopback aborted, the HTTP
// plugin's requests made from Node (loopback only), console lines kept.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { expect, inject } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from 'playwright-core';
import { SLOW_WAIT_MS } from '../test/waits';
import {
  fakeBridgeScript,
  type FakeBridgeOptions,
  type FakeHttpRequest,
  type FakeHttpResponse,
} from '../test/fakes/fakeBridge';

export const artifactsDir = resolve(
  process.env.VELMORA_ARTIFACTS_DIR ?? resolve(__dirname, '../../build/artifacts/frontend'),
);
mkdirSync(artifactsDir, { recursive: true });

let browser: Browser | undefined;

// The test now running (set by the set-up file), so that a page closed after
// a failure leaves what it showed and logged for the reader of the run.
interface RunningTest {
  name: string;
  result?: { state?: string };
}
let runningTest: RunningTest | undefined;
export function setRunningTest(test: RunningTest | undefined): void {
  runningTest = test;
}

function failureName(test: RunningTest): string {
  return `failed-${test.name.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '').slice(0, 80)}`;
}

// A screenshot and the console lines of the page, in the artifacts folder,
// and the console lines on stderr too, where a CI log shows them.
async function keepFailure(page: Page, lines: string[], test: RunningTest): Promise<void> {
  const base = join(artifactsDir, failureName(test));
  try {
    await page.screenshot({ path: `${base}.png`, timeout: 5000 });
  } catch (error) {
    lines.push(`(no screenshot: ${error instanceof Error ? error.message : String(error)})`);
  }
  writeFileSync(`${base}.log`, `${page.url()}\n${lines.join('\n')}\n`);
  process.stderr.write(`Failed test "${test.name}": ${base}.png; page console:\n${lines.join('\n')}\n`);
}

export async function sharedBrowser(): Promise<Browser> {
  browser ??= await chromium.connect(inject('browserEndpoint'));
  return browser;
}

export function isLoopbackUrl(url: string): boolean {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol === 'data:' || protocol === 'blob:') return true;
    return /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/i.test(hostname);
  } catch {
    return false;
  }
}

async function nodeHttp(request: FakeHttpRequest): Promise<FakeHttpResponse> {
  if (!isLoopbackUrl(request.url)) throw new Error(`refused: ${request.url} is not on loopback`);
  const response = await fetch(request.url, {
    method: request.method,
    headers: request.headers,
    body: request.body === null ? undefined : Buffer.from(request.body, 'base64'),
  });
  const headers: [string, string][] = [];
  response.headers.forEach((value, name) => headers.push([name, value]));
  return {
    status: response.status,
    statusText: response.statusText,
    url: response.url,
    headers,
    body: Buffer.from(await response.arrayBuffer()).toString('base64'),
  };
}

export interface AppPage {
  context: BrowserContext;
  page: Page;
  console: string[];
  aborted: string[];
  // Runs a function of the fake bridge's control object in the page.
  shell<T>(fn: string): Promise<T>;
  close(): Promise<void>;
}

export interface OpenOptions {
  bridge?: FakeBridgeOptions | null;
  config?: Record<string, unknown>;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  beforeLoad?: (page: Page) => Promise<void>;
  url?: string;
}

export async function openApp(options: OpenOptions = {}): Promise<AppPage> {
  const context = await (
    await sharedBrowser()
  ).newContext({
    viewport: options.viewport ?? { width: 1280, height: 720 },
    colorScheme: options.colorScheme ?? 'light',
  });
  const aborted: string[] = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isLoopbackUrl(url)) return route.continue();
    aborted.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  // Locator waits follow the slow-machine wait, as the tests' polls do.
  page.setDefaultTimeout(SLOW_WAIT_MS);
  const lines: string[] = [];
  page.on('console', (message) => lines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
  await page.exposeBinding('__fakeShellHttp', (_source, request: FakeHttpRequest) => nodeHttp(request));
  if (options.config) {
    await page.addInitScript({ content: `window.__VELMORA_E2E_CONFIG__ = ${JSON.stringify(options.config)};` });
  }
  if (options.bridge !== null) {
    await page.addInitScript({ content: fakeBridgeScript({ httpBinding: '__fakeShellHttp', ...options.bridge }) });
  }
  await options.beforeLoad?.(page);
  await page.goto(options.url ?? inject('appUrl'));
  return {
    context,
    page,
    console: lines,
    aborted,
    shell: (fn) => page.evaluate(`(${fn})(window.__fakeShell)`),
    close: async () => {
      if (runningTest?.result?.state === 'fail') await keepFailure(page, lines, runningTest);
      await context.close();
    },
  };
}

// The app against loopback fakes of the backend, the Python service and the
// identity provider, its clock under the test's control.
export function againstFakes(
  backend: { port: number },
  dataApi: { port: number },
  idp: { url: string; clientId: string },
): OpenOptions {
  return {
    config: { identityProviderApiHost: idp.url, cloudClientId: idp.clientId, cloudHost: 'cloud.example.test' },
    bridge: {
      scopes: { identityProviderApi: idp.url },
      answers: {
        get_corvane_http_port: { resolve: backend.port },
        get_backend_connection_info: {
          resolve: { services: [{ host: '127.0.0.1', port: dataApi.port, name: 'src_backend' }] },
        },
      },
    },
    beforeLoad: (page) => page.clock.install(),
  };
}

// Pauses the page's clock at the time it shows when the pause reaches it,
// so that from here on its time moves only when the test says. Each frame
// of the page has a clock of its own, a few milliseconds apart, and all are
// paused at one time, the latest they show. A time read before the call may
// have passed by then (a busy machine takes more than a second between two
// calls), and a pause at a time gone by fails with "Cannot fast-forward to
// the past" after having stopped the clocks where they stood; the time is
// then read again and the pause made there.
export async function pauseClockWhereItStands(page: Page): Promise<void> {
  const end = Date.now() + SLOW_WAIT_MS;
  for (;;) {
    const times = await Promise.all(
      page.frames().map((frame) => frame.evaluate(() => Date.now()).catch(() => Number.NEGATIVE_INFINITY)),
    );
    try {
      await page.clock.pauseAt(Math.max(...times));
      return;
    } catch (error) {
      if (!String(error).includes('Cannot fast-forward to the past') || Date.now() > end) throw error;
    }
  }
}

// Waits, on a paused page clock, for what that clock holds back: the store
// tells the page of an answer on the next animation frame, and React reveals
// a lazily loaded part on a timer. When the answer or the chunk lands is the
// machine's to decide, so one fixed step of the clock can come too early;
// the clock moves a step at a time until the locator is in the state, within
// the slow-machine wait. Only for spans where the page's own timers do not
// matter to the test.
export async function untilSettled(
  page: Page,
  locator: Locator,
  state: 'visible' | 'detached' = 'visible',
  stepMs = 100,
): Promise<void> {
  await expect
    .poll(async () => {
      await page.clock.runFor(stepMs);
      return state === 'visible' ? locator.isVisible() : (await locator.count()) === 0;
    })
    .toBe(true);
}

// The contrast ratio (1 to 21) of an element's text against what lies under
// it: the background colours of it and its ancestors, translucent ones laid
// over the first opaque one beneath. Light text on a light page, or dark on
// dark, comes out near 1.
export async function textContrast(locator: Locator): Promise<number> {
  return locator.evaluate((element) => {
    type Rgba = [number, number, number, number];
    const parse = (text: string): Rgba => {
      const numbers = (text.match(/-?[\d.]+/g) ?? []).map(Number);
      const scale = text.startsWith('color(') ? 255 : 1;
      const [r = 0, g = 0, b = 0] = numbers.slice(0, 3).map((n) => n * scale);
      const alpha = text.includes('/') || text.startsWith('rgba') ? (numbers[3] ?? 1) : 1;
      return [r, g, b, alpha];
    };
    const over = (top: Rgba, under: Rgba): Rgba => {
      const [r, g, b, a] = top;
      return [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a), 1];
    };
    const layers: Rgba[] = [];
    for (let node: Element | null = element; node; node = node.parentElement) {
      const colour = parse(getComputedStyle(node).backgroundColor);
      if (colour[3] === 0) continue;
      layers.push(colour);
      if (colour[3] >= 1) break;
    }
    let background: Rgba = [255, 255, 255, 1];
    for (const layer of layers.reverse()) background = over(layer, background);
    const text = over(parse(getComputedStyle(element).color), background);
    const luminance = ([r, g, b]: Rgba) => {
      const channel = (c: number) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const [light, dark] = [luminance(text), luminance(background)].sort((x, y) => y - x) as [number, number];
    return (light + 0.05) / (dark + 0.05);
  });
}

// The colour [r, g, b] the window shows at one point, frames and their
// canvases included, read from a one-pixel screenshot. With no row before
// it and no pixel beside it, a lone pixel's row filter adds nothing, so its
// bytes follow the filter byte as they are.
export async function pixelAt(page: Page, x: number, y: number): Promise<[number, number, number]> {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 }, scale: 'css', animations: 'disabled' });
  let at = 8;
  const data: Buffer[] = [];
  let channels = 3;
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('ascii', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') channels = body[9] === 6 ? 4 : 3;
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const row = inflateSync(Buffer.concat(data));
  if (channels < 3 || row.length < 1 + channels) throw new Error('an unexpected screenshot');
  return [row[1]!, row[2]!, row[3]!];
}

export type ColorScheme = 'light' | 'dark';
export const SCHEMES: ColorScheme[] = ['light', 'dark'];

// A picture's file name in a scheme: the light one plain, the dark one
// with "-dark", as the suite's other pictures are named.
export const schemePicture = (name: string, scheme: ColorScheme) => (scheme === 'dark' ? `${name}-dark` : name);

// The schemes the themed roots of the page show (the app's, the sign-in's,
// those of dialogs and menus in their own layer); roots that only inherit
// one name none.
const shownSchemes = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.radix-themes')].flatMap((root) =>
      ['light', 'dark'].filter((scheme) => root.classList.contains(scheme)),
    ),
  );

// Waits until every themed root of the page shows the scheme: a change of
// scheme reaches the page through the store and a render, after the click
// or the system's setting that asked for it. On a paused page clock, the
// clock moves a step at a time meanwhile, as in untilSettled.
export async function untilScheme(
  page: Page,
  scheme: ColorScheme,
  { clockPaused = false }: { clockPaused?: boolean } = {},
): Promise<void> {
  await expect
    .poll(async () => {
      if (clockPaused) await page.clock.runFor(100);
      const shown = await shownSchemes(page);
      return shown.length > 0 && shown.every((s) => s === scheme);
    })
    .toBe(true);
}

// Sets the system's colour scheme, as its settings do, and waits until the
// page follows it.
export async function showScheme(
  page: Page,
  scheme: ColorScheme,
  options: { clockPaused?: boolean } = {},
): Promise<void> {
  await page.emulateMedia({ colorScheme: scheme });
  await untilScheme(page, scheme, options);
}
