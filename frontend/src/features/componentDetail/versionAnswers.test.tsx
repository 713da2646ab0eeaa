// The version history of a component when the service's answers come late,
// out of order or fail: the page shows the version the user chose last, the
// service previews it, and a restore that failed changes nothing.

import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { existingProject, fakeComponent } from '../../../test/fakes/fakeProjects';
import type { FakeVersion } from '../../../test/fakes/fakeWorkspace';
import { useRequestGate, type HeldRequest } from '../../../test/fakes/requestGate';
import { renderInStore, settle, stubResizeObserver, useMemoryService } from '../../../test/renderPage';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import ComponentDetailPage from './ComponentDetailPage';

const service = useMemoryService();
const gate = useRequestGate(service);
const PROJECT = existingProject.project_id;
const KEY = 'sales_chart';
const VERSIONS = `/ai-studio/projects/${PROJECT}/components/${KEY}/versions`;
let user: ReturnType<typeof userEvent.setup>;

const version = (n: number): FakeVersion => ({
  id: `v${n}`,
  order_number: n - 1,
  created_at: '2025-01-09T09:00:00Z',
  edit_type: 'prompt',
  prompt: `Sales, take ${n}`,
  spec: `Spec ${n}`,
  code: `print(${n})`,
});

beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  service.api.studio.state.projects.push(existingProject);
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    { ...fakeComponent(KEY, 'chart', 'Sales', 'Sales, take 3'), implementation_content: 'print(3)' },
  ]);
  service.api.studio.state.workspace.versions[`${PROJECT}/${KEY}`] = [1, 2, 3].map(version);
  service.store.dispatch(setSelectedProjectId(PROJECT));
  service.store.dispatch(setSelectedComponentKey(KEY));
});

async function openPage() {
  renderInStore(service.store, <ComponentDetailPage />);
  await settle();
}
async function choose(n: number) {
  await user.click(screen.getByRole('button', { name: 'Version history' }));
  await user.click(await screen.findByRole('menuitem', { name: new RegExp(`^V${n}`) }));
}
// What the page shows: the version named on the menu's button, whether the
// older version's banner is up, the prompt shown, and what the service previews.
const shown = () => ({
  button: screen.getByRole('button', { name: 'Version history' }).textContent,
  banner: screen.queryByText('Viewing a previous version') !== null,
  prompt: (screen.getByLabelText('Chart outline editor') as HTMLTextAreaElement).value,
  previewed: service.api.studio.state.workspace.previewedVersions[`${PROJECT}/${KEY}`] ?? null,
});
const newest = { button: 'V3', banner: false, prompt: 'Sales, take 3', previewed: null };
const older = (n: number) => ({ button: `V${n}`, banner: true, prompt: `Sales, take ${n}`, previewed: `v${n}` });

describe('versions chosen one after another, their loads answered in any order', () => {
  type Step = ['choose', number] | ['release' | 'fail', number];
  it.each<[string, Step[], ReturnType<typeof shown>]>([
    [
      'V1 then V2, V2 answered first',
      [
        ['choose', 1],
        ['choose', 2],
        ['release', 2],
        ['release', 1],
      ],
      older(2),
    ],
    [
      'V1 then V2, V1 answered first',
      [
        ['choose', 1],
        ['choose', 2],
        ['release', 1],
        ['release', 2],
      ],
      older(2),
    ],
    [
      'V1 then the newest, V1 answered after',
      [
        ['choose', 1],
        ['choose', 3],
        ['release', 1],
      ],
      newest,
    ],
    [
      'V1, whose load fails',
      [
        ['choose', 1],
        ['fail', 1],
      ],
      newest,
    ],
    [
      'V1 then V2, V1 answered and V2 failing: V1 was no longer chosen',
      [
        ['choose', 1],
        ['choose', 2],
        ['release', 1],
        ['fail', 2],
      ],
      newest,
    ],
  ])('%s', async (_case, steps, expected) => {
    const loads = gate.hold('GET', `${VERSIONS}/:version`);
    await openPage();
    const held = new Map<number, HeldRequest>();
    for (const [what, n] of steps) {
      if (what === 'choose') {
        await choose(n);
        if (n !== 3) held.set(n, await loads.next());
      } else if (what === 'release') await held.get(n)!.release();
      else await held.get(n)!.fail(500, 'Version store down');
      await settle();
    }
    expect(shown()).toEqual(expected);
  });
});

describe('a restore of an older version', () => {
  const RESTORE = `${VERSIONS}/v1/restore`;
  it.each<[string, (r: HeldRequest) => Promise<void>, ReturnType<typeof shown>]>([
    ['answered', (r) => r.release(), { button: 'V4', banner: false, prompt: 'Sales, take 1', previewed: null }],
    ['failing with an error answer', (r) => r.fail(500, 'Version store down'), older(1)],
    ['failing for want of a connection', (r) => r.fail('network'), older(1)],
  ])('%s: the page shows what the service holds', async (_case, answer, expected) => {
    const restores = gate.hold('PUT', RESTORE, { answer: 'release' });
    await openPage();
    await choose(1);
    await settle();
    await user.click(screen.getByRole('button', { name: 'Instantly restore' }));
    await answer(await restores.next());
    await settle();
    await settle();
    expect(shown()).toEqual(expected);
    expect(screen.queryByRole('button', { name: 'Instantly restore' })?.hasAttribute('disabled') ?? null).toBe(
      expected.banner ? false : null,
    );
  });

  it.each<[string, (r: HeldRequest) => Promise<void>, string]>([
    ['then done', (r) => r.release(), 'V4'],
    ['then failing', (r) => r.fail(500, 'Version store down'), 'V3'],
  ])('left for the newest while on its way, %s: the newest stays on view', async (_case, answer, button) => {
    const restores = gate.hold('PUT', RESTORE, { answer: 'release' });
    await openPage();
    await choose(1);
    await settle();
    await user.click(screen.getByRole('button', { name: 'Instantly restore' }));
    const restore = await restores.next();
    await user.click(screen.getByRole('button', { name: 'Back to latest' }));
    await settle();
    await answer(restore);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    const expected = button === 'V4' ? 'Sales, take 1' : 'Sales, take 3';
    expect(shown()).toEqual({ button, banner: false, prompt: expected, previewed: null });
  });
});
