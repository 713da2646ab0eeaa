// The application service of the walk: the front end's fake data API on the
// host and port the backend chose, started by the fake uv in place of
// `uv run ... server --host H --port P`. It announces itself as the real
// server does and answers until SIGTERM ends it (or, with
// --ignore-sigterm, until it is killed: the exit must not wait for it).
// Bundled into one script by the walk (node runs no TypeScript here).

import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  emptyStudio,
  existingProject,
  fakeComponent,
  gridLayoutPrompt,
  type FakeProject,
} from '../../../frontend/test/fakes/fakeProjects';
import { startFakeDataApi, type FakeDataApi } from '../../../frontend/test/fakes/fakeDataApi';
import { startFakePreviewServer } from '../../../frontend/test/fakes/fakePreviewServer';
import { fakePreview } from '../../../frontend/test/fakes/fakeWorkspace';

const quote = (text: string | null): string => (text === null ? 'NULL' : `'${text.replaceAll("'", "''")}'`);

// The project list the page shows comes from the backend's own database,
// as the real service keeps it: the seeded projects go there too.
function mirrorIntoGlobalDatabase(projects: FakeProject[]): void {
  const appData = process.env.APP_DATA_PATH;
  if (!appData) throw new Error('APP_DATA_PATH is not set');
  const rows = projects.map(
    (p) =>
      `INSERT OR REPLACE INTO project (id, name, description, tags, created_at, updated_at, team_id) VALUES (` +
      [p.project_id, p.name, p.description ?? '', JSON.stringify(p.tags), p.created, p.updated, p.team_id]
        .map((v) => quote(v))
        .join(', ') +
      ');',
  );
  execFileSync('sqlite3', [path.join(appData, 'databases', 'velmora_studio.db'), rows.join('\n')]);
}

// What the model would make of the sample data: the outline, then the app
// the fake preview server shows.
const OUTLINE = {
  project_name: 'Defect dashboard',
  project_description: 'Defects by site',
  charts: [{ id: 'c1', initial_prompt: 'Bar chart of defects per site' }],
  global_filters: [],
  theme: { initial_prompt: 'Calm blues' },
  other_details: '',
};
const SALES_SPEC = '- Chart: line of the sales per month\n- Card description: "Monthly sales of every site"';
const REGION_SPEC = '- Chart: bars of the sales per region\n- Card description: "Sales split by region"';
const LAYOUT_SPEC = '- Tags: Plant (Osaka)';
const GENERATED = [
  // The data's schema in code: the workspace waits for it before it shows.
  { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
  fakeComponent('theme', 'theme', 'Theme'),
  // A chart's description (not its prompt) says it is one ("- Chart:");
  // the report makes a chart section only of those, with the card's
  // description under it.
  {
    ...fakeComponent('sales_chart', 'chart', 'Sales by month', 'A line of the monthly sales', SALES_SPEC),
    filename: 'sales_chart.py',
  },
  {
    ...fakeComponent('region_chart', 'chart', 'Sales by region', 'Bars of the sales per region', REGION_SPEC),
    filename: 'region_chart.py',
  },
  // The title page's tags come from the layout's description.
  fakeComponent('layout', 'layout', 'Layout', gridLayoutPrompt(['sales_chart', 'region_chart']), LAYOUT_SPEC),
];

// Plays the generator: every task the page starts completes on the next
// round, and a generated app gets its preview on the fake preview server.
// New or changed projects reach the backend's database as the real service
// writes them there.
function playGenerator(fake: FakeDataApi, previewPort: number): void {
  let mirrored = '';
  setInterval(() => {
    const { state } = fake.studio;
    for (const task of state.tasks.filter((t) => t.status === 'running')) {
      if (task.type === 'outline_generation') {
        fake.studio.finishTask(task.task_id, 'completed', { outline: OUTLINE });
      } else if (task.type === 'app_generation') {
        if (!state.components[task.project_id]) fake.studio.addComponents(task.project_id, GENERATED);
        state.workspace.previews[task.project_id] = fakePreview(previewPort);
        fake.studio.finishTask(task.task_id, 'completed');
      }
    }
    const now = JSON.stringify(state.projects);
    if (now !== mirrored) {
      mirrored = now;
      mirrorIntoGlobalDatabase(state.projects);
    }
  }, 200).unref();
}

function option(name: string): string | undefined {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : undefined;
}

async function main(): Promise<void> {
  const host = option('--host') ?? '127.0.0.1';
  const port = Number(option('--port') ?? '0');
  if (host !== '127.0.0.1') throw new Error(`the walk's service listens on loopback only, not ${host}`);
  // The backend cleans the environment of what it starts: a fake uv rule
  // passes the count as an option instead.
  const seeded = Number(option('--seed-projects') ?? process.env.VELMORA_WALK_SEED_PROJECTS ?? '1');
  const projects = Array.from({ length: seeded }, (_, i) =>
    i === 0 ? { ...existingProject } : { ...existingProject, project_id: `p-seed-${i}`, name: `Seeded ${i}` },
  );
  mirrorIntoGlobalDatabase(projects);
  const fake = await startFakeDataApi({ studio: emptyStudio(projects) }, port);
  const preview = await startFakePreviewServer({ page: 'plain' });
  // With --seed-apps every seeded project already holds a generated app,
  // so that opening one shows its workspace with the app in the frame.
  if (process.argv.includes('--seed-apps')) {
    for (const project of projects) {
      fake.studio.addComponents(project.project_id, GENERATED);
      fake.studio.state.workspace.previews[project.project_id] = fakePreview(preview.port);
    }
  }
  playGenerator(fake, preview.port);
  process.stderr.write(`INFO:     Started server process [${process.pid}]\n`);
  process.stderr.write(`INFO:     Uvicorn running on http://${host}:${fake.port} (Press CTRL+C to quit)\n`);
  if (process.argv.includes('--ignore-sigterm')) {
    process.on('SIGTERM', () => process.stderr.write('INFO:     SIGTERM ignored\n'));
  } else {
    process.on('SIGTERM', () => void fake.close().then(() => process.exit(0)));
  }
}

main().catch((error: unknown) => {
  process.stderr.write(`service failed: ${String(error)}\n`);
  process.exit(1);
});
