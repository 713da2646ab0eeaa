// Renders SVG drawings to PNG files through Debian's Chromium, for the
// picture scripts beside this one. Each scene is a file name, a background
// colour and the SVG body drawn on a width × height canvas.
//
// VELMORA_CHROMIUM overrides the browser's path, as in the browser tests.

import { mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';

const page = (width, height, back, body) =>
  `<!doctype html><html><head><style>html,body{margin:0;background:${back}}svg{display:block}</style></head><body>` +
  `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
  `<rect width="${width}" height="${height}" fill="${back}"/>${body}</svg></body></html>`;

export async function renderSvgScenes({ outDir, width, height, scale, scenes }) {
  mkdirSync(outDir, { recursive: true });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
    const tab = await context.newPage();
    for (const { file, back, body } of scenes) {
      await tab.setContent(page(width, height, back, body));
      const path = resolve(outDir, file);
      await tab.screenshot({ path, clip: { x: 0, y: 0, width, height } });
      console.log(`${file}: ${Math.round(statSync(path).size / 1024)} KB`);
    }
  } finally {
    await browser.close();
  }
}
