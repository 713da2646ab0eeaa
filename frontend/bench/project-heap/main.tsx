// The project detail page with 50 charts in its sidebar, answered from
// memory. The bench script reads the JS heap (after a garbage collection)
// before mounting and once the page and its sidebar are up; the preview is
// stopped, so the app's own frame is not counted.

import { Theme } from '@radix-ui/themes';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { signedInStore } from '../../test/renderPage';
import { setSelectedProjectId } from '../../src/features/projects';
import {
  PreviewFramesProvider,
  PreviewReloadProvider,
  ProjectDetailPage,
  WorkspaceSidebar,
} from '../../src/features/workspace';

const CHARTS = 50;
const PROJECT = 'p-bench';
const entry = (key: string, name: string) => ({ id: `id-${key}`, key, name, status: 'complete', can_delete: true });
const components = {
  theme: entry('theme', 'Theme'),
  filter_component: entry('filter_component', 'Filters'),
  data_table: entry('data_table', 'Data table'),
  data_cards: entry('data_cards', 'Data cards'),
  charts: Array.from({ length: CHARTS }, (_, i) => entry(`chart_${i}`, `Sales by region and month, view ${i + 1}`)),
  layout: [entry('layout', 'Layout')],
};
const project = { project_id: PROJECT, name: 'Sales app', description: 'Sales by month', tags: [], data_views: [] };
const answers: [RegExp, unknown][] = [
  [/^\/api\/projects$/, [project]],
  [/\/components$/, { components }],
  [/\/components\/schema$/, { component: { key: 'schema', implementation_content: 'columns = ["month", "sales"]' } }],
  [/\/components\/[^/]+$/, { component: { key: 'x', status: 'complete' } }],
  [/\/data-views$/, []],
  [/\/tasks$/, { active_tasks: [] }],
  [/\/preview\/failures$/, { failures: [] }],
  [/\/preview$/, { status: 'stopped', port: null }],
  [/\/suggestions$/, { generation: { status: 'completed' }, suggestions: [] }],
  [/\/ai-studio\/projects\/[^/]+$/, project],
];
window.fetch = async (input, init) => {
  const url = new URL(String(input instanceof Request ? input.url : input));
  const method = (input instanceof Request ? input.method : init?.method) ?? 'GET';
  // Starting the preview is refused, so no frame joins the page.
  const body =
    method === 'GET'
      ? (answers.find(([path]) => path.test(url.pathname))?.[1] ?? {})
      : { status: 'error', message: 'off' };
  return new Response(JSON.stringify(body), { headers: { 'content-type': 'application/json' } });
};

const nextPaint = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done)));

async function mount(): Promise<number> {
  const store = signedInStore();
  store.dispatch(setSelectedProjectId(PROJECT));
  const started = performance.now();
  createRoot(document.getElementById('root')!).render(
    <Provider store={store}>
      <Theme>
        <PreviewReloadProvider>
          <PreviewFramesProvider>
            <div style={{ display: 'flex', height: '100vh' }}>
              <WorkspaceSidebar />
              <ProjectDetailPage />
            </div>
          </PreviewFramesProvider>
        </PreviewReloadProvider>
      </Theme>
    </Provider>,
  );
  while (document.querySelectorAll('.sidebar-entry').length < CHARTS) await nextPaint();
  // Let the page's first requests and renders settle.
  for (let i = 0; i < 20; i++) await nextPaint();
  return performance.now() - started;
}

Object.assign(window, {
  mountPage: mount,
  shown: () => ({
    entries: document.querySelectorAll('.sidebar-entry').length,
    page: document.querySelector('[aria-label="Project details"]') !== null,
  }),
});
(window as unknown as { benchResult: Promise<unknown> }).benchResult = Promise.resolve({});
