// The projects page with 500 projects in Chromium (bench/projects-page/):
// medians of RUNS page loads.
//
//   node bench/projects-page.bench.mjs

import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { median, runBenchPage } from './chromiumPage.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const results = await runBenchPage({
  root: resolve(import.meta.dirname, 'projects-page'),
  runs: RUNS,
  plugins: [react()],
  // Nothing the page reads comes from the settings.
  define: { __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }) },
  viewport: { width: 1280, height: 720 },
});

const keystrokes = results.flatMap((r) => r.keystrokes);
console.log(`runs: ${RUNS}; cards after typing "quality 4": ${results[0].shown}`);
console.log(
  `500 projects, mount to first paint of the grid: ${median(results.map((r) => r.firstPaint)).toFixed(0)} ms`,
);
console.log(
  `search keystroke to next paint: median ${median(keystrokes).toFixed(1)} ms, first keystroke ${median(results.map((r) => r.keystrokes[0])).toFixed(1)} ms, worst ${Math.max(...keystrokes).toFixed(1)} ms`,
);
