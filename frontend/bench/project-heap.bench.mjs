// The JS heap of the project detail page with 50 charts in the sidebar, in
// Chromium (bench/project-heap/): the heap in use after a garbage collection,
// before mounting and with the page up; medians of RUNS loads.
//
//   node bench/project-heap.bench.mjs

import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { median, runBenchPage } from './chromiumPage.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const MiB = 1024 * 1024;

async function heapInUse(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

const results = await runBenchPage({
  root: resolve(import.meta.dirname, 'project-heap'),
  runs: RUNS,
  plugins: [react()],
  define: { __VELMORA_BUILD_SETTINGS__: JSON.stringify({ staffDomains: [] }) },
  viewport: { width: 1280, height: 720 },
  inspect: async (page) => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    const before = await heapInUse(cdp);
    const mountMs = await page.evaluate(() => window.mountPage());
    const after = await heapInUse(cdp);
    const shown = await page.evaluate(() => window.shown());
    if (!shown.page) throw new Error('the project detail page did not show');
    return { before, after, mountMs, entries: shown.entries };
  },
});

const mib = (bytes) => (bytes / MiB).toFixed(1);
console.log(`runs: ${RUNS}; sidebar entries (50 charts, the setup entries): ${results[0].entries}`);
console.log(
  `JS heap in use with the page up: median ${mib(median(results.map((r) => r.after)))} MiB; of it the page's own (after minus before mounting): ${mib(median(results.map((r) => r.after - r.before)))} MiB; before mounting ${mib(median(results.map((r) => r.before)))} MiB`,
);
console.log(`mount to 50 sidebar entries and settled: median ${median(results.map((r) => r.mountMs)).toFixed(0)} ms`);
