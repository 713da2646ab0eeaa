// Cost per live event in Chromium: builds bench/live-events/ with Vite,
// serves it from loopback and reports the median of RUNS page loads.
//
//   node bench/live-events.bench.mjs

import { resolve } from 'node:path';
import { median, runBenchPage } from './chromiumPage.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 9);
const results = await runBenchPage({
  root: resolve(import.meta.dirname, 'live-events'),
  runs: RUNS,
  // Nothing the handling reads comes from the settings.
  define: { __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }) },
});

const handled = median(results.map((r) => r.handledMs));
const settled = median(results.map((r) => r.settledMs));
console.log(`runs: ${RUNS}; cached messages after the events: ${results[0].cachedAfter}`);
console.log(`1,000 events handled: ${handled.toFixed(1)} ms (${(handled / 1000).toFixed(3)} ms per event)`);
console.log(`until the cache settled (refetches included): ${settled.toFixed(1)} ms`);
