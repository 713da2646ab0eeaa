// The projects page with 500 projects in Chromium: builds
// bench/projects-page/ with Vite, serves it from loopback and reports the
// medians of RUNS page loads.
//
//   node bench/projects-page.bench.mjs

import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const root = resolve(import.meta.dirname, 'projects-page');
const out = mkdtempSync(join(tmpdir(), 'velmora-projects-page-'));
await build({
  root,
  logLevel: 'warn',
  plugins: [react()],
  mode: 'production',
  define: {
    // Nothing the page reads comes from the settings.
    __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }),
    __VELMORA_ANALYTICS_SDK__: 'false',
  },
  build: { outDir: out, emptyOutDir: true, target: 'es2022' },
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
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
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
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
const keystrokes = results.flatMap((r) => r.keystrokes);
console.log(`runs: ${RUNS}; cards after typing "quality 4": ${results[0].shown}`);
console.log(`500 projects, mount to first paint of the grid: ${median(results.map((r) => r.firstPaint)).toFixed(0)} ms`);
console.log(
  `search keystroke to next paint: median ${median(keystrokes).toFixed(1)} ms, first keystroke ${median(results.map((r) => r.keystrokes[0])).toFixed(1)} ms, worst ${Math.max(...keystrokes).toFixed(1)} ms`,
);
