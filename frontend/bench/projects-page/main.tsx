// The projects page with 500 projects, answered from memory: the time from
// mounting to the first paint of the grid, then the time from each search
// keystroke to the next paint.

import { Theme } from '@radix-ui/themes';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { signedInStore } from '../../test/renderPage';
import ProjectsPage from '../../src/features/projects/ProjectsPage';

const PROJECTS = 500;
const words = [
  'Sales',
  'Quality',
  'Churn',
  'Defects',
  'Revenue',
  'Shipping',
  'Inventory',
  'Forecast',
  'Plant',
  'Returns',
];
const projects = Array.from({ length: PROJECTS }, (_, i) => ({
  project_id: `project-${i}`,
  name: `${words[i % words.length]} ${words[(i * 7) % words.length]} ${i}`,
  description: `Dashboard number ${i} about ${words[(i * 3) % words.length]!.toLowerCase()} across the plants`,
  created: new Date(Date.UTC(2024, 0, 1) + i * 3_600_000).toISOString().slice(0, 19),
  updated: new Date(Date.UTC(2024, 6, 1) + i * 3_600_000).toISOString().slice(0, 19),
  tags: [words[i % 4]!.toLowerCase(), ...(i % 3 === 0 ? ['weekly', 'ops'] : [])],
  team_id: null,
  draft: false,
  data_views: [],
}));
const listText = JSON.stringify(projects);
window.fetch = async (input) => {
  const url = String(input instanceof Request ? input.url : input);
  return new Response(url.endsWith('/api/projects') ? listText : '{}', {
    headers: { 'content-type': 'application/json' },
  });
};

const nextPaint = () =>
  new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()))));

async function run() {
  const store = signedInStore();
  const started = performance.now();
  createRoot(document.getElementById('root')!).render(
    <Provider store={store}>
      <Theme>
        <ProjectsPage />
      </Theme>
    </Provider>,
  );
  while (document.querySelectorAll('[data-testid="project-card"]').length < PROJECTS) await nextPaint();
  const firstPaint = (await nextPaint()) - started;

  const search = document.querySelector<HTMLInputElement>('input[placeholder="Search projects..."]')!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const keystrokes: number[] = [];
  let text = '';
  for (const key of 'quality 4') {
    text += key;
    const t0 = performance.now();
    setValue.call(search, text);
    search.dispatchEvent(new Event('input', { bubbles: true }));
    keystrokes.push((await nextPaint()) - t0);
  }
  const shown = document.querySelectorAll('[data-testid="project-card"]').length;
  return { firstPaint, keystrokes, shown };
}

(window as unknown as { benchResult: Promise<unknown> }).benchResult = run();
