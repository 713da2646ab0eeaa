// Runs inside the preview frame (the generated app's page) before the app's
// own scripts: the shell adds it to every http://127.0.0.1 frame, the
// browser tests with an init script. It gives the app's embedding the
// context it reads (which component to show, where a pick goes) and answers
// the app page's requests from this frame's DOM and stores. It is bundled on its own: it imports nothing but the contract.

import {
  decodeFrameName,
  envelope,
  parseToFrame,
  WHOLE_APP,
  type FromFrame,
  type GridColumn,
  type GridRow,
  type ToFrame,
} from './contract';

// Only in a child frame served from loopback: never in the app's own page,
// never on another site that happens to be framed.
export function agentMayRun(isTop: boolean, href: string): boolean {
  if (isTop) return false;
  try {
    const { protocol, hostname } = new URL(href);
    return protocol === 'http:' && hostname === '127.0.0.1';
  } catch {
    return false;
  }
}

// The charts of the page in document order: the chart library's plot
// elements, else the page's marked SVG charts.
export function chartElements(doc: Document): Element[] {
  const plots = Array.from(doc.querySelectorAll('.js-plotly-plot'));
  return plots.length > 0 ? plots : Array.from(doc.querySelectorAll('svg[data-chart]'));
}

interface ChartLibrary {
  toImage?: (element: Element, options: { format: 'svg'; width: number; height: number }) => Promise<string>;
}

function fromDataUrl(url: string): string {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:image/svg+xml') || comma < 0) throw new Error('The chart library gave no SVG image');
  const head = url.slice(0, comma);
  const body = url.slice(comma + 1);
  return head.endsWith(';base64') ? atob(body) : decodeURIComponent(body);
}

// The chart library's own SVG export where the page has it; else the chart's
// SVG as it is drawn, scaled to the asked size.
export async function exportChart(
  element: Element,
  width: number,
  height: number,
  library: ChartLibrary | undefined,
): Promise<string> {
  if (library?.toImage && element.classList.contains('js-plotly-plot')) {
    return fromDataUrl(await library.toImage(element, { format: 'svg', width, height }));
  }
  const drawn = element.tagName.toLowerCase() === 'svg' ? element : element.querySelector('svg');
  if (!drawn) throw new Error('The chart has no SVG drawing');
  const copy = drawn.cloneNode(true) as SVGSVGElement;
  if (!copy.hasAttribute('viewBox')) {
    const w = Number.parseFloat(drawn.getAttribute('width') ?? '');
    const h = Number.parseFloat(drawn.getAttribute('height') ?? '');
    if (w > 0 && h > 0) copy.setAttribute('viewBox', `0 0 ${w} ${h}`);
  }
  copy.setAttribute('width', String(width));
  copy.setAttribute('height', String(height));
  copy.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
  return new XMLSerializer().serializeToString(copy);
}

// The app's state stores, oldest first: each has the layout tree and an index
// from component id to its path in the tree.
interface AppComponent {
  namespace?: string;
  type?: string;
  props?: { children?: unknown; columnDefs?: unknown; rowData?: unknown; [prop: string]: unknown };
}
interface AppStore {
  getState(): { layout?: unknown; paths?: { strs?: Record<string, (string | number)[]> } };
}

const isGrid = (c: unknown): c is AppComponent =>
  typeof c === 'object' &&
  c !== null &&
  (c as AppComponent).namespace === 'tessal_ag_grid' &&
  (c as AppComponent).type === 'AgGrid';

function childrenOf(component: AppComponent): unknown[] {
  const children = component.props?.children;
  return Array.isArray(children) ? children : children === undefined ? [] : [children];
}

export function findGrid(
  stores: unknown,
  componentId: string,
): { columnDefs: GridColumn[]; rowData: GridRow[] } | null {
  if (!Array.isArray(stores)) return null;
  for (const store of [...stores].reverse() as AppStore[]) {
    const state = typeof store?.getState === 'function' ? store.getState() : null;
    const path = state?.paths?.strs?.[componentId];
    if (!state || !Array.isArray(path)) continue;
    let node: unknown = state.layout;
    for (const step of path) node = (node as Record<string | number, unknown> | undefined)?.[step];
    if (typeof node !== 'object' || node === null) continue;
    const grid = isGrid(node) ? node : childrenOf(node as AppComponent).find(isGrid);
    if (!grid) continue;
    const columns = Array.isArray(grid.props?.columnDefs) ? grid.props.columnDefs : [];
    const rows = Array.isArray(grid.props?.rowData) ? grid.props.rowData : [];
    return {
      columnDefs: columns
        .filter((c): c is GridColumn => typeof c === 'object' && c !== null && typeof c.field === 'string')
        .map((c) =>
          typeof c.headerName === 'string' ? { field: c.field, headerName: c.headerName } : { field: c.field },
        ),
      rowData: rows.filter((r): r is GridRow => typeof r === 'object' && r !== null),
    };
  }
  return null;
}

export async function answer(request: ToFrame, win: Window): Promise<FromFrame> {
  const { id } = request;
  try {
    if (request.type === 'capture-chart') {
      const charts = chartElements(win.document);
      const chart = charts[request.index];
      if (request.index < 0 || !chart) return { type: 'out-of-range', id };
      const library = (win as unknown as { Plotly?: ChartLibrary }).Plotly;
      return { type: 'chart', id, svg: await exportChart(chart, request.width, request.height, library) };
    }
    const grid = findGrid((win as unknown as { tessal_stores?: unknown }).tessal_stores, request.componentId);
    return grid ? { type: 'grid', id, ...grid } : { type: 'not-found', id };
  } catch (error) {
    return { type: 'error', id, message: error instanceof Error ? error.message : String(error) };
  }
}

const STARTED = Symbol.for('velmora.frame-agent');

export function startFrameAgent(win: Window): boolean {
  if (!agentMayRun(win.top === win, win.location.href)) return false;
  const marked = win as unknown as Record<symbol, boolean>;
  if (marked[STARTED]) return false;
  Object.defineProperty(win, STARTED, { value: true });

  // Events go to the page that framed us; answers to the origin that asked.
  const parentOrigin = win.location.ancestorOrigins?.[0] ?? '*';
  const post = (message: FromFrame, origin: string) =>
    win.parent.postMessage(envelope(message), origin === 'null' ? '*' : origin);

  const name = decodeFrameName(win.name) ?? { component_id: WHOLE_APP };
  // What the app's embedding reads: the component to show and where a pick
  // goes. It lives in this frame only, and goes with it.
  const host = win as unknown as Record<string, unknown>;
  if (host.__tessalprivate_embedded_context === undefined) {
    host.__tessalprivate_embedded_context = {
      ...name,
      set_component_id(componentId: unknown) {
        if (typeof componentId === 'string' && componentId !== '')
          post({ type: 'component-picked', componentId }, parentOrigin);
      },
    };
  }

  win.addEventListener('message', (event) => {
    if (event.source !== win.parent) return;
    const request = parseToFrame(event.data);
    if (request) void answer(request, win).then((reply) => post(reply, event.origin));
  });
  const ready = () => post({ type: 'ready' }, parentOrigin);
  if (win.document.readyState === 'loading') win.document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
  return true;
}

if (typeof window !== 'undefined') startFrameAgent(window);
