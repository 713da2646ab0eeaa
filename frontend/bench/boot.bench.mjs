// Cold boot of the production bundle in Debian's Chromium: a fresh context
// per run, a minimal stand-in bridge, the bundle served from loopback.
// Prints the medians of first paint of the static loader and of the
// start-up screen beside a blank page, and the bundle sizes (raw, brotli).
//
//   npm run bench            (builds dist/ first)
//   node bench/boot.bench.mjs [dist-folder]

import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { launchChromium } from './chromium.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 20);
const dist = resolve(process.argv[2] ?? resolve(import.meta.dirname, '../dist'));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://x').pathname;
  if (path === '/blank.html') {
    response.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><p>blank</p>');
    return;
  }
  let file = normalize(join(dist, decodeURIComponent(path)));
  if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(dist, 'index.html');
  response.writeHead(200, {
    'content-type': types[extname(file)] ?? 'application/octet-stream',
    'cache-control': 'no-store',
  });
  response.end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;

// The app's commands answered at once; the Python service never appears.
const bridge = `
  window.__VELMORA_SHELL__ = {
    invoke(command) {
      const answers = { get_backend_session_id: 'bench-session', get_device_id: 'bench-device',
        'plugin:app|version': '0.0.60', get_latest_app_event: null, get_backend_connection_info: null };
      return Promise.resolve(command in answers ? answers[command] : null);
    },
    listen() { return Promise.resolve(() => {}); },
  };
  new MutationObserver((_, observer) => {
    if (!document.querySelector('[data-testid="loading-screen"]')) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__screenPaintedAt = performance.now())));
  }).observe(document, { childList: true, subtree: true });
`;

const browser = await launchChromium();

async function firstPaint(page) {
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
  return page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const blank = [];
const loader = [];
const screen = [];
for (let run = 0; run < RUNS; run++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  await context.route('**/*', (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));
  const page = await context.newPage();
  await page.goto(`${origin}/blank.html`);
  blank.push(await firstPaint(page));
  await page.close();

  const app = await context.newPage();
  await app.addInitScript({ content: bridge });
  await app.goto(`${origin}/`);
  loader.push(await firstPaint(app));
  await app.waitForFunction(() => window.__screenPaintedAt !== undefined);
  screen.push(await app.evaluate(() => window.__screenPaintedAt));
  await context.close();
}
await browser.close();
server.close();

const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;
const html = readFileSync(join(dist, 'index.html'), 'utf8');
// Every script and style sheet index.html names, the loader's own in the
// head as well as the bundle's.
const initial = [...html.matchAll(/(?:src|href)="(\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const sizes = (files) =>
  files.reduce(
    (sum, file) => {
      const bytes = readFileSync(join(dist, file));
      return { raw: sum.raw + bytes.length, brotli: sum.brotli + brotli(bytes) };
    },
    { raw: 0, brotli: 0 },
  );
const everything = (folder) =>
  readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? everything(path) : [path.slice(dist.length)];
  });

const ms = (value) => `${value.toFixed(1)} ms`;
console.log(`runs: ${RUNS}`);
console.log(`blank page, first paint (median):        ${ms(median(blank))}`);
console.log(`static loader, first paint (median):     ${ms(median(loader))}`);
console.log(`start-up screen painted (median):        ${ms(median(screen))}`);
const first = sizes(initial);
console.log(`initial chunk (${initial.join(', ')}): ${first.raw} bytes raw, ${first.brotli} brotli`);
const all = sizes(everything(dist));
console.log(`all of dist/ (${everything(dist).length} files): ${all.raw} bytes raw, ${all.brotli} brotli`);
