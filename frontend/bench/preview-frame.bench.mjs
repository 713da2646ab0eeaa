// The app preview in its frame, in Chromium (bench/preview-frame/): from the
// preview known to be ready (port, health, hash) to the app painted in the
// frame. The app is a page like a generated one (a header, two SVG charts and
// a grid of 200 rows drawn by its own script) served on http://localhost,
// another origin than the bench page's; medians of RUNS loads.
//
//   node bench/preview-frame.bench.mjs

import { createServer } from 'node:http';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { median, runBenchPage } from './chromiumPage.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 15);

const APP = `<!doctype html><html><head><meta charset="utf-8"><title>Sales app</title>
<style>body{font-family:sans-serif;margin:16px}section{display:inline-block;margin:8px;vertical-align:top}
table{border-collapse:collapse;font-size:12px}td,th{border:1px solid #ccc;padding:2px 6px}</style></head>
<body><h1>Sales app</h1><div id="charts"></div><div id="grid"></div>
<script>
new PerformanceObserver((list) => {
  for (const entry of list.getEntries())
    if (entry.name === 'first-contentful-paint')
      parent.postMessage({ bench: 'painted', at: performance.timeOrigin + entry.startTime }, '*');
}).observe({ type: 'paint', buffered: true });
const svg = (values) => '<svg xmlns="http://www.w3.org/2000/svg" width="420" height="240">' +
  values.map((v, i) => '<rect x="' + (10 + i * 34) + '" y="' + (230 - v * 2) + '" width="26" height="' + v * 2 + '" fill="#3e63dd"/>').join('') + '</svg>';
document.getElementById('charts').innerHTML = [0, 1].map((c) =>
  '<section><h2>Chart ' + (c + 1) + '</h2>' + svg(Array.from({ length: 12 }, (_, i) => 20 + ((i * 37 + c * 11) % 90))) + '</section>').join('');
document.getElementById('grid').innerHTML = '<table><tr><th>Month</th><th>Region</th><th>Sales</th></tr>' +
  Array.from({ length: 200 }, (_, i) => '<tr><td>' + (i % 12 + 1) + '</td><td>R' + (i % 7) + '</td><td>' + (i * 131 % 997) + '</td></tr>').join('') + '</table>';
</script></body></html>`;

const app = createServer((_request, response) =>
  response.writeHead(200, { 'content-type': 'text/html', 'access-control-allow-origin': '*' }).end(APP),
);
await new Promise((done) => app.listen(0, '127.0.0.1', done));
const port = app.address().port;

try {
  const results = await runBenchPage({
    root: resolve(import.meta.dirname, 'preview-frame'),
    runs: RUNS,
    plugins: [react()],
    define: { __PREVIEW_PORT__: String(port), __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }) },
    viewport: { width: 1280, height: 720 },
  });
  const paint = results.map((r) => r.readyToPaint);
  console.log(
    `runs: ${RUNS}; preview ready to app painted in the frame: median ${median(paint).toFixed(0)} ms (min ${Math.min(...paint).toFixed(0)}, max ${Math.max(...paint).toFixed(0)}); frame loaded: median ${median(results.map((r) => r.readyToLoad)).toFixed(0)} ms`,
  );
} finally {
  app.close();
}
