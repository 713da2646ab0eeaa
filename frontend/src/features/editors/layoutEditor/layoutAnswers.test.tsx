// The layout editor when the service's answers come late, out of order or
// fail: what the user arranged or typed stays on screen (with the reason
// when a save fails), the save's end shows only once the service holds what
// was written, and no older read sets the editor back.

import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeComponent } from '../../../../test/fakes/fakeProjects';
import { useRequestGate, type HeldRequest } from '../../../../test/fakes/requestGate';
import { renderInStore, settle, useMemoryService } from '../../../../test/renderPage';
import { componentsApi } from '../componentsEndpoints';
import { LayoutEditor } from './LayoutEditor';
import { DEFAULT_BADGES } from './layoutModel';

const service = useMemoryService();
const gate = useRequestGate(service);
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const LAYOUT = '/ai-studio/projects/p1/components/layout';
const STORED = JSON.stringify({
  editMode: 'gui',
  items: [
    { id: 'chart_a', x: 0, y: 0, w: 6 },
    { id: 'chart_b', x: 6, y: 0, w: 6 },
  ],
  hiddenIds: [],
  title: 'QC',
  description: '',
  logoUrl: '',
  badges: DEFAULT_BADGES,
  plaintext: 'Two charts per row',
});
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
  service.api.studio.state.projects.push({ project_id: 'p1' } as never);
  service.api.studio.addComponents('p1', [
    fakeComponent('chart_a', 'chart', 'Defects by site'),
    fakeComponent('chart_b', 'chart', 'Weight trend'),
    fakeComponent('layout', 'layout', 'Layout', STORED),
  ]);
});

async function open() {
  renderInStore(service.store, <LayoutEditor projectId="p1" projectName="QC" />);
  await settle();
  await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
  await settle();
}

const cards = () => screen.getAllByTestId('layout-card').map((card) => card.textContent);
const saveButton = () => screen.getByRole('button', { name: /^(Save|Saving\.\.\.|Saved)$/ });
const storedLayout = () => JSON.parse(service.api.studio.state.components.p1!.find((c) => c.key === 'layout')!.prompt);
const hideFirst = () => user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[0]!);
const ARRANGED = ['Weight trendwidth: 50%⊘'];

describe('a graphical save that fails', () => {
  it.each<[string, string, (r: HeldRequest) => Promise<void>, string]>([
    ['the write, with an error answer', LAYOUT + '/prompt', (r) => r.fail(500, 'Disk full'), 'Disk full'],
    ['the write, for want of a connection', LAYOUT + '/prompt', (r) => r.fail('network'), 'Load failed'],
    ['the apply, with an error answer', LAYOUT + '/prompt/sync', (r) => r.fail(500, 'Busy'), 'Busy'],
  ])('keeps the arrangement with the reason, and Save tries again (%s)', async (_case, path, fail, reason) => {
    const calls = gate.hold('PUT', path, { answer: 'release', times: 1 });
    await open();
    await hideFirst();
    await user.click(saveButton());
    await fail(await calls.next());
    await settle();
    expect([saveButton().textContent, saveButton().hasAttribute('disabled')]).toEqual(['Save', false]);
    expect(cards()).toEqual(ARRANGED);
    expect(screen.getByRole('alert').textContent).toContain(reason);

    await user.click(saveButton());
    await settle();
    await advance(1600);
    expect(saveButton().textContent).toBe('Saved');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(storedLayout().hiddenIds).toEqual(['chart_a']);
  });
});

// A read of the layout the service answered before it took the save.
describe('a read of the layout on its way while it is saved', () => {
  it.each<[string, ('read' | 'write')[]]>([
    ['answered before the write', ['read', 'write']],
    ['answered after the write', ['write', 'read']],
  ])('%s sets nothing back, and "Saved" follows', async (_case, order) => {
    const writes = gate.hold('PUT', LAYOUT + '/prompt', { answer: 'release', times: 1 });
    await open();
    await hideFirst();
    const reads = gate.hold('GET', LAYOUT, { times: 1 });
    // Something else reads the layout again (a live event of the app's generation).
    const refetch = service.store.dispatch(
      componentsApi.endpoints.getComponent.initiate(
        { projectId: 'p1', componentKey: 'layout' },
        { forceRefetch: true },
      ),
    );
    const held = { read: await reads.next(), write: null as HeldRequest | null };
    await user.click(saveButton());
    held.write = await writes.next();
    for (const step of order) {
      await held[step]!.release();
      await settle();
      expect(cards()).toEqual(ARRANGED);
    }
    await advance(1600);
    expect(saveButton().textContent).toBe('Saved');
    await advance(1600);
    expect([saveButton().textContent, saveButton().hasAttribute('disabled')]).toEqual(['Save', true]);
    expect(cards()).toEqual(ARRANGED);
    refetch.unsubscribe();
  });
});

describe('the words of the prompt mode', () => {
  const words = () => screen.getByLabelText('Layout outline editor') as HTMLTextAreaElement;

  it.each<[string, (r: HeldRequest) => Promise<void>, string]>([
    ['with an error answer', (r) => r.fail(500, 'Disk full'), 'Disk full'],
    ['for want of a connection', (r) => r.fail('network'), 'Load failed'],
  ])('stay with the reason when their save fails (%s), closing and opening again', async (_case, fail, reason) => {
    const saves = gate.hold('PUT', LAYOUT + '/prompt', { answer: 'release', times: 2 });
    await open();
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    await user.type(words(), ', table last', { initialSelectionStart: words().value.length });
    await fail(await saves.next());
    await settle();
    expect(words().value).toBe('Two charts per row, table last');
    expect(screen.getByRole('alert').textContent).toContain(reason);
    // Closing sends them once more; they fail again and stay for the next opening.
    await user.keyboard('{Escape}');
    await fail(await saves.next());
    await settle();
    await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
    await settle();
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    expect(words().value).toBe('Two charts per row, table last');
    expect(screen.getByRole('alert').textContent).toContain(reason);
    expect(storedLayout().plaintext).toBe('Two charts per row');
  });
});

describe('a graphical save after the words could not be saved', () => {
  it('stores the words on screen with the arrangement, and nothing is left to save', async () => {
    const writes = gate.hold('PUT', LAYOUT + '/prompt', { answer: 'release', times: 2 });
    await open();
    await hideFirst();
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    const words = () => screen.getByLabelText('Layout outline editor') as HTMLTextAreaElement;
    await user.type(words(), ', table last', { initialSelectionStart: words().value.length });
    await (await writes.next()).fail(500, 'Disk full');
    await user.click(screen.getByRole('radio', { name: 'GUI' }));
    await settle();
    await user.click(saveButton());
    // The save first sends the words once more.
    await (await writes.next()).fail(500, 'Disk full');
    await settle();
    await advance(1600);
    expect(saveButton().textContent).toBe('Saved');
    const stored = { editMode: 'gui', hiddenIds: ['chart_a'], plaintext: 'Two charts per row, table last' };
    expect(storedLayout()).toMatchObject(stored);
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    expect(words().value).toBe('Two charts per row, table last');
    expect(screen.queryByRole('alert')).toBeNull();
    // Closing sends nothing more, and the layout stays graphical.
    await user.keyboard('{Escape}');
    await advance(2500);
    expect(storedLayout()).toMatchObject(stored);
  });
});

describe('the layout following charts added one after the other', () => {
  it.each<[string, number[]]>([
    ['its writes answered in order', [0, 1]],
    ['the first write answered last', [1, 0]],
  ])('names both charts, %s', async (_case, order) => {
    const writes = gate.hold('PUT', LAYOUT + '/prompt', { times: 2 });
    await open();
    const add = (title: string) =>
      service.store.dispatch(
        componentsApi.endpoints.createChartComponent.initiate({ projectId: 'p1', type: 'chart', prompt: title, title }),
      );
    const first = add('Scrap rate');
    const held = [await writes.next()];
    const second = add('Yield');
    held.push(await writes.next());
    for (const n of order) await held[n]!.release();
    await Promise.all([first, second]);
    await settle();
    await settle();
    const names = (layout: { items: { id: string }[] }) => layout.items.map((item) => item.id);
    const added = service.api.studio.state.components.p1!.filter((c) => c.status === 'generating').map((c) => c.key);
    expect(names(storedLayout())).toEqual(['chart_a', 'chart_b', ...added]);
    const cached = componentsApi.endpoints.getComponent.select({ projectId: 'p1', componentKey: 'layout' })(
      service.store.getState(),
    ).data?.component?.prompt;
    expect(names(JSON.parse(cached!))).toEqual(['chart_a', 'chart_b', ...added]);
  });
});
