// Search in a 100,000-line preview log, in Chromium (bench/log-search/): the
// Preview Logs dialog opened over the log, then a search word typed into its
// viewer; medians of RUNS loads.
//
//   node bench/log-search.bench.mjs

import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { median, runBenchPage } from './chromiumPage.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
// LOG_LINES measures a shorter or longer log.
const LINES = Number(process.env.LOG_LINES ?? 100_000);
const results = await runBenchPage({
  root: resolve(import.meta.dirname, 'log-search'),
  runs: RUNS,
  plugins: [react()],
  define: { __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }), __LOG_LINES__: String(LINES) },
  viewport: { width: 1280, height: 900 },
});

const searched = results.flatMap((r) => r.keystrokes.slice(2));
console.log(
  `runs: ${RUNS}; log lines: ${LINES}; matches shown for "timeout": ${results[0].found} (lines holding it: ${results[0].expected})`,
);
console.log(`open the dialog to the first lines painted: median ${median(results.map((r) => r.opened)).toFixed(0)} ms`);
console.log(
  `search keystroke (3rd character on) to the counted matches painted: median ${median(searched).toFixed(0)} ms, worst ${Math.max(...searched).toFixed(0)} ms; first two keystrokes (no search yet): median ${median(results.flatMap((r) => r.keystrokes.slice(0, 2))).toFixed(1)} ms`,
);
