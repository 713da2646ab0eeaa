// Byte counts of the built front end (frontend/dist by default): the JS and
// CSS that index.html loads before the first paint, and the whole folder,
// each raw and compressed with brotli at quality 11 and a 22-bit window.
// Usage: node bench/bundle-sizes.mjs [dist-folder]
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.argv[2] ?? new URL('../dist', import.meta.url).pathname;

function brotliSize(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
    },
  }).length;
}

function filesUnder(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

function total(paths) {
  let raw = 0;
  let brotli = 0;
  for (const path of paths) {
    const bytes = readFileSync(path);
    raw += bytes.length;
    brotli += brotliSize(bytes);
  }
  return { files: paths.length, raw, brotli };
}

// Scripts, module preloads and style sheets named by index.html itself.
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const initial = [...html.matchAll(/(?:src|href)="\/?([^"]+\.(?:js|css))"/g)].map((m) => join(dist, m[1]));

const fmt = (n) => n.toLocaleString('en-US');
const rows = [
  ['initial chunk (JS and CSS that index.html loads)', total(initial)],
  ['all of dist/', total(filesUnder(dist))],
];
console.log(`| figure (${relative(process.cwd(), dist) || '.'}) | files | raw bytes | brotli bytes |`);
console.log('|---|---|---|---|');
for (const [name, t] of rows) {
  console.log(`| ${name} | ${t.files} | ${fmt(t.raw)} | ${fmt(t.brotli)} |`);
}
