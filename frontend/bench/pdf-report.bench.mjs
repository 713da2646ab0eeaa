// The PDF report in Node: document definition and PDF bytes for a report of
// 10 charts (bar-chart SVGs of 40 bars with axis labels) and 5 data tables
// of 100 rows by 6 columns, landscape. The report modules are built with
// Vite first; prints the median of RUNS generations after one warm-up.
//
//   node bench/pdf-report.bench.mjs

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';

const RUNS = Number(process.env.BENCH_RUNS ?? 9);
// Inside the front end's tree, so that the build finds node_modules.
mkdirSync(resolve(import.meta.dirname, '../node_modules/.cache'), { recursive: true });
const out = mkdtempSync(resolve(import.meta.dirname, '../node_modules/.cache/pdf-report-'));
await build({
  configFile: false,
  logLevel: 'warn',
  build: {
    outDir: out,
    emptyOutDir: true,
    target: 'node20',
    // A server build: the generator loads from node_modules, as Vitest has it.
    ssr: resolve(import.meta.dirname, 'pdf-report/entry.ts'),
    rollupOptions: { output: { format: 'es', entryFileNames: 'report.mjs' } },
  },
});
const { buildDocument, renderPdf, reportOf, grid, seededRandom, DEFAULT_REPORT_THEME } = await import(
  pathToFileURL(join(out, 'report.mjs')).href
);

function barChart(index) {
  const bars = Array.from({ length: 40 }, (_v, i) => {
    const h = 40 + ((i * 37 + index * 11) % 300);
    return `<rect x="${50 + i * 11}" y="${360 - h}" width="8" height="${h}" fill="#3b6fd8"/>`;
  }).join('');
  const ticks = Array.from({ length: 10 }, (_v, i) => `<text x="${50 + i * 44}" y="380" font-size="10">T${i}</text>`);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="500" height="400" viewBox="0 0 500 400">` +
    `<rect width="500" height="400" fill="#ffffff"/><text x="50" y="24" font-size="16">Chart ${index}</text>` +
    `<line x1="48" y1="360" x2="490" y2="360" stroke="#444"/>${bars}${ticks.join('')}</svg>`
  );
}

const options = reportOf(10, 5);
const charts = {};
const grids = {};
for (const section of options.sections) {
  if (section.type === 'chart') charts[section.config.id] = { svg: barChart(section.config.velmoraIndex) };
  if (section.type === 'datatable' && section.config.componentKey) {
    section.include = true;
    grids[`${section.config.componentKey}_table`] = grid(100, ['id', 'name', 'value', 'region', 'shift', 'line']);
  }
}
const project = { name: 'Quarterly Plant Review', description: 'Output of every line' };

async function once() {
  const start = performance.now();
  const built = buildDocument(options, { charts, grids, logo: null }, DEFAULT_REPORT_THEME, project, seededRandom(3));
  if ('error' in built) throw new Error(built.error);
  const defined = performance.now();
  const bytes = await renderPdf(built.definition);
  return { define: defined - start, total: performance.now() - start, size: bytes.length };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

try {
  const warm = await once();
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await once());
  console.log(`runs: ${RUNS} (after one warm-up); PDF size ${(warm.size / 1024).toFixed(0)} KiB`);
  console.log(`buildDocument: median ${median(runs.map((r) => r.define)).toFixed(1)} ms`);
  console.log(`buildDocument + renderPdf: median ${median(runs.map((r) => r.total)).toFixed(0)} ms`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
