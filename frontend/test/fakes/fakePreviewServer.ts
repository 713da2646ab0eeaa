// A loopback fake of a preview server: the generated app's page with two SVG
// charts, a grid and a component picker, the readiness probe /_resources
// (with scripted failures) and the served code's identity /_studio-hash
// (settable). The page comes in three kinds:
// - "contract": it answers the app page's requests itself, as an app that
//   knows our messages would;
// - "plain": it knows nothing of us and behaves like a generated app in
//   embedded mode (it reads the embedding context global and calls its
//   set_component_id); the frame agent must answer for it;
// - "silent": it never answers anything.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export type PreviewPageKind = 'contract' | 'plain' | 'silent';

export interface FakePreviewServer {
  port: number;
  // http://127.0.0.1:<port>, the address the app frames.
  url: string;
  page: PreviewPageKind;
  reloadHash: string;
  // The next n probes of /_resources fail with 503; `resourcesDown` fails all.
  failResources(n: number): void;
  resourcesDown: boolean;
  // /_studio-hash answers nothing (the connection is held) while set.
  hashSilent: boolean;
  requests: { method: string; path: string; origin: string | undefined }[];
  close(): Promise<void>;
}

export const PREVIEW_COMPONENTS = [
  { key: 'sales_chart', name: 'Sales by month' },
  { key: 'region_chart', name: 'Sales by region' },
  { key: 'sales_table', name: 'Sales table' },
];

export const GRID = {
  columnDefs: [
    { field: 'region', headerName: 'Region' },
    { field: 'sales', headerName: 'Sales' },
  ],
  rowData: [
    { region: 'North', sales: 120 },
    { region: 'South', sales: 80 },
    { region: 'East', sales: 95 },
  ],
};

function chartSvg(key: string, bars: number[], colour: string): string {
  const rects = bars
    .map((h, i) => `<rect x="${10 + i * 40}" y="${150 - h}" width="30" height="${h}" fill="${colour}"/>`)
    .join('');
  return `<svg data-chart data-key="${key}" width="320" height="160" xmlns="http://www.w3.org/2000/svg">${rects}<text x="10" y="14">${key}</text></svg>`;
}

// The app's state store as its embedding keeps it: a layout tree and the
// path index by component id.
const STORE_SCRIPT = `
  const grid = { namespace: 'tessal_ag_grid', type: 'AgGrid', props: { id: 'sales_table_grid', ...${JSON.stringify(GRID)} } };
  const layout = { namespace: 'tessal_html', type: 'Div', props: { children: [
    { namespace: 'tessal_html', type: 'Div', props: { id: 'sales_table', children: [grid] } },
  ] } };
  window.tessal_stores = [{ getState: () => ({ layout, paths: { strs: { sales_table: ['props', 'children', 0] } } }) }];
  window.__tessalprivate_scripts = window.__tessalprivate_scripts || [];
`;

// Answers in our message format, from the page itself.
const CONTRACT_SCRIPT = `
  const wrap = (m) => Object.assign({ channel: 'velmora-preview', version: 1 }, m);
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window.parent || !m || m.channel !== 'velmora-preview') return;
    if (m.type === 'capture-chart') {
      const charts = document.querySelectorAll('svg[data-chart]');
      const chart = charts[m.index];
      const reply = chart
        ? { type: 'chart', id: m.id, svg: chart.outerHTML.replace('width="320"', 'width="' + m.width + '"').replace('height="160"', 'height="' + m.height + '"') }
        : { type: 'out-of-range', id: m.id };
      window.parent.postMessage(wrap(reply), event.origin);
    }
    if (m.type === 'grid-data') {
      const reply = m.componentId === 'sales_table'
        ? Object.assign({ type: 'grid', id: m.id }, ${JSON.stringify(GRID)})
        : { type: 'not-found', id: m.id };
      window.parent.postMessage(wrap(reply), event.origin);
    }
  });
  window.__pick = (key) => window.parent.postMessage(wrap({ type: 'component-picked', componentId: key }), '*');
  window.__shown = () => { try { return JSON.parse(window.name).component_id; } catch { return 'app_preview'; } };
  window.addEventListener('DOMContentLoaded', () => window.parent.postMessage(wrap({ type: 'ready' }), '*'));
`;

// What a generated app in embedded mode does: it takes the component to
// show and the pick callback from the embedding's context.
const PLAIN_SCRIPT = `
  const context = () => window.__tessalprivate_embedded_context;
  window.__pick = (key) => context() && context().set_component_id(key);
  window.__shown = () => (context() ? context().component_id : 'app_preview');
`;

const SILENT_SCRIPT = `
  window.__pick = () => {};
  window.__shown = () => 'app_preview';
`;

export function previewPage(kind: PreviewPageKind): string {
  const script = kind === 'contract' ? CONTRACT_SCRIPT : kind === 'plain' ? PLAIN_SCRIPT : SILENT_SCRIPT;
  const picker = PREVIEW_COMPONENTS.map(
    (c) => `<button type="button" data-pick="${c.key}" onclick="window.__pick('${c.key}')">Edit ${c.name}</button>`,
  ).join('');
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Generated app</title>
<script>${kind === 'silent' ? '' : STORE_SCRIPT}${script}</script>
<style>body{font-family:sans-serif;margin:12px} section{border:1px solid #ccc;margin:6px 0;padding:6px} table{border-collapse:collapse} td,th{border:1px solid #999;padding:2px 6px}</style>
</head><body>
<h1>Sales app</h1>
<nav aria-label="Components">${picker}</nav>
<section data-component="sales_chart"><h2>Sales by month</h2>${chartSvg('sales_chart', [40, 90, 60, 120], '#3a6df0')}</section>
<section data-component="region_chart"><h2>Sales by region</h2>${chartSvg('region_chart', [120, 80, 95], '#e5484d')}</section>
<section data-component="sales_table"><h2>Sales table</h2><table><tr><th>Region</th><th>Sales</th></tr>${GRID.rowData
    .map((r) => `<tr><td>${r.region}</td><td>${r.sales}</td></tr>`)
    .join('')}</table></section>
<script>
  // The single-component view: only the component the embedding asked for.
  const shown = window.__shown();
  if (shown !== 'app_preview') {
    document.querySelector('nav').remove();
    for (const s of document.querySelectorAll('section')) if (s.dataset.component !== shown) s.remove();
  }
  document.body.dataset.shown = shown;
</script>
</body></html>`;
}

function cors(request: IncomingMessage, response: ServerResponse): void {
  const origin = request.headers.origin;
  if (origin) response.setHeader('access-control-allow-origin', origin);
  response.setHeader('vary', 'origin');
}

export async function startFakePreviewServer(
  options: { page?: PreviewPageKind; reloadHash?: string } = {},
): Promise<FakePreviewServer> {
  let failuresLeft = 0;
  const held: ServerResponse[] = [];
  const fake: FakePreviewServer = {
    port: 0,
    url: '',
    page: options.page ?? 'plain',
    reloadHash: options.reloadHash ?? 'hash-1',
    failResources: (n) => {
      failuresLeft = n;
    },
    resourcesDown: false,
    hashSilent: false,
    requests: [],
    close: async () => {},
  };
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://preview').pathname;
    fake.requests.push({ method: request.method ?? 'GET', path, origin: request.headers.origin });
    cors(request, response);
    if (request.method === 'OPTIONS') {
      response.setHeader('access-control-allow-methods', 'GET');
      response.writeHead(204).end();
      return;
    }
    if (path === '/_resources') {
      const fail = fake.resourcesDown || failuresLeft > 0;
      if (failuresLeft > 0) failuresLeft -= 1;
      response.writeHead(fail ? 503 : 200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(fail ? { detail: 'starting' } : { scripts: [], css: [] }));
      return;
    }
    if (path === '/_studio-hash') {
      if (fake.hashSilent) {
        held.push(response);
        return;
      }
      response.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      response.end(JSON.stringify({ reloadHash: fake.reloadHash }));
      return;
    }
    if (path === '/') {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      response.end(previewPage(fake.page));
      return;
    }
    response.writeHead(404).end();
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  fake.port = (server.address() as AddressInfo).port;
  fake.url = `http://127.0.0.1:${fake.port}`;
  fake.close = () =>
    new Promise<void>((done) => {
      for (const response of held) response.destroy();
      server.closeAllConnections();
      server.close(() => done());
    });
  return fake;
}
