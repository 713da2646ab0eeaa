// Builds a bench page with Vite, serves it from loopback and loads it in
// Debian's Chromium `runs` times, a fresh context each time; answers the
// page's `window.benchResult` of every run, with what `inspect(page)` adds
// from outside the page (such as the heap through the DevTools protocol).

import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, extname, join, normalize } from 'node:path';
import { build } from 'vite';
import { launchChromium } from './chromium.mjs';

// Only loopback answers: the bench page's own server and the fakes a bench
// starts beside it.
const LOOPBACK = /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?\//;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function runBenchPage({ root, runs, plugins = [], define = {}, viewport, inspect }) {
  const out = mkdtempSync(join(tmpdir(), `velmora-${basename(root)}-`));
  await build({
    root,
    logLevel: 'error',
    plugins,
    define: { __VELMORA_ANALYTICS_SDK__: 'false', ...define },
    build: { outDir: out, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 4096 },
  });
  const server = createServer((request, response) => {
    let file = normalize(join(out, new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(out) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(out, 'index.html');
    response
      .writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
      .end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await launchChromium();
  const results = [];
  try {
    for (let run = 0; run < runs; run++) {
      const context = await browser.newContext(viewport ? { viewport } : {});
      await context.route('**/*', (route) => (LOOPBACK.test(route.request().url()) ? route.continue() : route.abort()));
      const page = await context.newPage();
      page.on('pageerror', (error) => console.error('page error:', error.message));
      page.on('crash', () => console.error('page crashed'));
      await page.goto(`${origin}/`);
      const result = await page.evaluate(() => window.benchResult);
      results.push(inspect ? { ...result, ...(await inspect(page, result)) } : result);
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
    rmSync(out, { recursive: true, force: true });
  }
  return results;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
