// Cost per live event in Chromium: builds bench/live-events/ with Vite,
// serves it from loopback and reports the median of RUNS page loads.
//
//   node bench/live-events.bench.mjs

import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const RUNS = Number(process.env.BENCH_RUNS ?? 9);
const root = resolve(import.meta.dirname, 'live-events');
const out = mkdtempSync(join(tmpdir(), 'velmora-live-events-'));
await build({
  root,
  logLevel: 'warn',
  define: {
    // Nothing the handling reads comes from the settings.
    __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }),
    __VELMORA_ANALYTICS_SDK__: 'false',
  },
  build: { outDir: out, emptyOutDir: true, target: 'es2022' },
});

const types = { '.html': 'text/html', '.js': 'text/javascript' };
const server = createServer((request, response) => {
  let file = normalize(join(out, new URL(request.url, 'http://x').pathname));
  if (!file.startsWith(out) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(out, 'index.html');
  response
    .writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' })
    .end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const results = [];
for (let run = 0; run < RUNS; run++) {
  const context = await browser.newContext();
  await context.route('**/*', (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  results.push(await page.evaluate(() => window.benchResult));
  await context.close();
}
await browser.close();
server.close();
rmSync(out, { recursive: true, force: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const handled = median(results.map((r) => r.handledMs));
const settled = median(results.map((r) => r.settledMs));
console.log(`runs: ${RUNS}; cached messages after the events: ${results[0].cachedAfter}`);
console.log(`1,000 events handled: ${handled.toFixed(1)} ms (${(handled / 1000).toFixed(3)} ms per event)`);
console.log(`until the cache settled (refetches included): ${settled.toFixed(1)} ms`);
