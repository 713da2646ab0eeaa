// Small reports for the tests and the benchmark: charts as simple SVG with a
// label of their own, grids of numbered rows.

import type { Grid } from './documentBuilder';
import { buildReportOptions } from './reportOptions';
import type { ReportOptions } from './reportModel';
import { DEFAULT_REPORT_THEME } from './reportTheme';

export function chartSvg(label: string, fill = '#d81b60'): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="500" height="400" viewBox="0 0 500 400">` +
    `<rect x="40" y="60" width="120" height="300" fill="${fill}"/>` +
    `<rect x="200" y="160" width="120" height="200" fill="${fill}"/>` +
    `<text x="40" y="40" font-size="24" fill="#222222">${label}</text></svg>`
  );
}

export function grid(rows: number, columns = ['id', 'name', 'value']): Grid {
  return {
    columnDefs: columns.map((field) => ({ field, headerName: field.toUpperCase() })),
    rowData: Array.from({ length: rows }, (_v, i) =>
      Object.fromEntries(columns.map((field) => [field, field === 'id' ? i + 1 : `${field}-${i + 1}`])),
    ),
  };
}

// A report over `charts` chart components "c1".."cN" named "Chart 1".."Chart N"
// (each with a data table in its description) and `tables` table
// components "t1".."tN".
export function reportOf(charts: number, tables = 0): ReportOptions {
  const components = [
    ...Array.from({ length: charts }, (_v, i) => ({
      key: `c${i + 1}`,
      name: `Chart ${i + 1}`,
      spec: `- Chart: bars\n- Card description: "About chart ${i + 1}"\n- Data Table: yes`,
    })),
    ...Array.from({ length: tables }, (_v, i) => ({ key: `t${i + 1}`, name: `Table ${i + 1}`, spec: '- Table' })),
  ];
  return buildReportOptions({
    projectName: 'Quarterly Plant Review',
    projectDescription: 'Output of every line',
    theme: DEFAULT_REPORT_THEME,
    layoutSpec: '- Logo: "https://example.test/logo.svg"\n- Tags: Data Updated (May 2026), Owner (Ops)',
    components,
  });
}

// A random source that repeats: the same seed, the same draws.
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}
