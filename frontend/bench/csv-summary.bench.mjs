// Summary of a 200 MiB CSV as the setup page reads it: the counting module
// built with Vite, run in Node on a file-backed Blob, so that only what the
// counting holds shows in the memory figures.
//
//   node bench/csv-summary.bench.mjs

import { createWriteStream, mkdtempSync, openAsBlob, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';

const SIZE = 200 * 1024 * 1024;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const out = mkdtempSync(join(tmpdir(), 'velmora-csv-summary-'));
// Built without the app's own Vite config: its chunking and module-preload
// code are for the browser page and reach for `document` when loaded in Node.
await build({
  configFile: false,
  logLevel: 'warn',
  build: {
    modulePreload: false,
    outDir: out,
    emptyOutDir: true,
    target: 'node20',
    lib: {
      entry: resolve(import.meta.dirname, '../src/features/setup/dataFile.ts'),
      formats: ['es'],
      fileName: () => 'dataFile.mjs',
    },
  },
});
const { checkDataFile, countCsv } = await import(pathToFileURL(join(out, 'dataFile.mjs')).href);

// Rows like the sample data's, up to the size limit exactly.
const path = join(out, 'large.csv');
await new Promise((done, fail) => {
  const file = createWriteStream(path);
  file.on('error', fail);
  const header =
    ',serial_number,weight,length,class,factory_location,delivery_location,city,created_date,shipped_date,defect\n';
  let written = 0;
  let row = 0;
  const write = () => {
    let ok = true;
    while (ok && written < SIZE) {
      let line =
        written === 0
          ? header
          : `${row},SN-OSA-${100000 + row},17.76,42.9,B,Osaka,Asia,Singapore,2023-12-19,2024-01-02,False\n`;
      if (written + line.length > SIZE) line = line.slice(0, SIZE - written);
      written += line.length;
      row++;
      ok = file.write(line);
    }
    if (written >= SIZE) file.end(done);
    else file.once('drain', write);
  };
  write();
});
const size = statSync(path).size;
if (checkDataFile({ name: 'large.csv', type: 'text/csv', size }) !== null) throw new Error('the file is refused');

const times = [];
let counts;
const rssBefore = process.memoryUsage().rss;
let peakRss = rssBefore;
let peakHeap = 0;
const sampler = setInterval(() => {
  const { rss, heapUsed, arrayBuffers } = process.memoryUsage();
  peakRss = Math.max(peakRss, rss);
  peakHeap = Math.max(peakHeap, heapUsed + arrayBuffers);
}, 5);
for (let run = 0; run < RUNS; run++) {
  const blob = await openAsBlob(path);
  const started = performance.now();
  counts = await countCsv(blob.stream());
  times.push(performance.now() - started);
}
clearInterval(sampler);
rmSync(out, { recursive: true, force: true });

const median = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
const mib = (bytes) => (bytes / 1024 / 1024).toFixed(0);
console.log(`file: ${size} bytes; rows ${counts.rows}, columns ${counts.columns}`);
console.log(
  `summary: median ${median.toFixed(0)} ms over ${RUNS} runs (${(size / 1024 / 1024 / (median / 1000)).toFixed(0)} MiB/s)`,
);
console.log(
  `peak resident ${mib(peakRss)} MiB (${mib(rssBefore)} MiB before); peak JS heap + buffers ${mib(peakHeap)} MiB`,
);
