// Writes public/sample-dataset.csv: 10,000 parts of a manufacturing quality
// check, the same bytes on every run (fixed seed).
//
//   node scripts/generate-sample-dataset.mjs

import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

const ROWS = 10_000;
const SEED = 20240601;

// mulberry32: small, fast and the same everywhere.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const next = random(SEED);
const pick = (list) => list[Math.floor(next() * list.length)];
const normal = (mean, deviation) => {
  const u = 1 - next();
  const v = next();
  return mean + deviation * Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v);
};

const factories = [
  { location: 'Osaka', defectRate: 0.04 },
  { location: 'Monterrey', defectRate: 0.07 },
  { location: 'Stuttgart', defectRate: 0.03 },
  { location: 'Pune', defectRate: 0.06 },
  { location: 'Ohio', defectRate: 0.05 },
];
const deliveries = [
  { location: 'North America', cities: ['Chicago', 'Toronto', 'Dallas', 'Atlanta', 'Seattle'] },
  { location: 'Europe', cities: ['Berlin', 'Lyon', 'Milan', 'Rotterdam', 'Warsaw'] },
  { location: 'Asia', cities: ['Tokyo', 'Seoul', 'Singapore', 'Shanghai', 'Bangkok'] },
  { location: 'South America', cities: ['Sao Paulo', 'Bogota', 'Lima', 'Santiago'] },
];
const classes = [
  { name: 'A', weight: 12.5, length: 30 },
  { name: 'B', weight: 18, length: 42 },
  { name: 'C', weight: 25, length: 55 },
  { name: 'D', weight: 40, length: 80 },
];

const start = Date.UTC(2022, 0, 1);
const span = Date.UTC(2023, 11, 31) - start;
const day = 86_400_000;
const iso = (time) => new Date(time).toISOString().slice(0, 10);

const lines = [
  ',serial_number,weight,length,class,factory_location,delivery_location,city,created_date,shipped_date,defect',
];
for (let i = 0; i < ROWS; i++) {
  const factory = pick(factories);
  const delivery = pick(deliveries);
  const part = pick(classes);
  const created = start + Math.floor(next() * (span / day)) * day;
  const shipped = created + (2 + Math.floor(next() * 19)) * day;
  const defect = next() < factory.defectRate * (part.name === 'D' ? 1.5 : 1);
  const serial = `SN-${factory.location.slice(0, 3).toUpperCase()}-${String(100000 + i * 7 + Math.floor(next() * 7))}`;
  lines.push(
    [
      i,
      serial,
      Math.max(1, normal(part.weight, part.weight * 0.08)).toFixed(2),
      Math.max(5, normal(part.length, part.length * 0.05)).toFixed(1),
      part.name,
      factory.location,
      delivery.location,
      pick(delivery.cities),
      iso(created),
      iso(shipped),
      defect ? 'True' : 'False',
    ].join(','),
  );
}

const target = resolve(import.meta.dirname, '../public/sample-dataset.csv');
writeFileSync(target, lines.join('\n') + '\n');
console.log(`wrote ${ROWS} rows to ${target}`);
