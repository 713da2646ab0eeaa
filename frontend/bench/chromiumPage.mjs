// Builds a bench page with Vite, serves it from loopback and loads it in
// Debian's Chromium `runs` times, a fresh context each time; answers the
// page's `window.benchResult` of every run.

import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function runBenchPage({ root, runs, plugins = [], define = {}, viewport }) {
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
  const browser = await chromium.launch({
    executablePath: process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const results = [];
  try {
    for (let run = 0; run < runs; run++) {
      const context = await browser.newContext(viewport ? { viewport } : {});
      await context.route('**/*', (route) =>
        route.request().url().startsWith(origin) ? route.continue() : route.abort(),
      );
      const page = await context.newPage();
      await page.goto(`${origin}/`);
      results.push(await page.evaluate(() => window.benchResult));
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
