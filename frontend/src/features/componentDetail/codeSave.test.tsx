import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { existingProject, fakeComponent } from '../../../test/fakes/fakeProjects';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import type { ScriptedAnswer } from '../../../test/fakes/fakeDataApi';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import { componentsApi } from '../editors';
import ComponentDetailPage, { CODE_SAVE_DELAY_MS } from './ComponentDetailPage';

// The code editor as a plain text field: what matters here is the text the
// page keeps, saves and syncs.
vi.mock('../../ui/codeEditor/CodeEditor', () => ({
  CodeEditor: (props: { label: string; value: string; onChange?: (v: string) => void; onBlur?: () => void }) => (
    <textarea
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange?.(e.target.value)}
      onBlur={props.onBlur}
    />
  ),
}));

const service = useMemoryService();
const PROJECT = existingProject.project_id;
const STORED = 'print("sales")';
const EDITED = 'print("sales by month")';
const CODE = `/ai-studio/projects/${PROJECT}/components/sales_chart/code`;
let user: ReturnType<typeof userEvent.setup>;
let saveAnswer: ScriptedAnswer;
let saveTakesMs: number;

beforeEach(() => {
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  service.api.studio.state.projects.push(existingProject);
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    { ...fakeComponent('sales_chart', 'chart', 'Sales', 'Sales by month'), implementation_content: STORED },
    fakeComponent('layout', 'layout', 'Layout'),
  ]);
  saveAnswer = { status: 507, body: { detail: 'Disk full' } };
  saveTakesMs = 0;
  const chart = () => service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales_chart')!;
  service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code', async (request) => {
    if (saveTakesMs > 0) await new Promise((done) => setTimeout(done, saveTakesMs));
    if ((saveAnswer.status ?? 200) >= 400) return saveAnswer;
    Object.assign(chart(), { implementation_content: JSON.parse(request.body).code, code_edits: true });
    return { body: { component: chart() } };
  });
  service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code/sync', () => {
    Object.assign(chart(), { code_edits: false });
    return { body: { component: chart() } };
  });
  service.store.dispatch(setSelectedProjectId(PROJECT));
  service.store.dispatch(setSelectedComponentKey('sales_chart'));
});

const editor = () => screen.getByLabelText('Component code') as HTMLTextAreaElement;
const saves = () => service.api.requestsTo('PUT', CODE).map((r) => JSON.parse(r.body).code);
const syncs = () => service.api.requestsTo('PUT', `${CODE}/sync`);

async function editCode() {
  renderInStore(service.store, <ComponentDetailPage />);
  await settle();
  await user.click(await screen.findByRole('tab', { name: /^Code/ }));
  await user.clear(editor());
  await user.type(editor(), EDITED);
}

describe('saving edited code', () => {
  it.each([
    ['when Save is pressed at once', 0, 0],
    ['after the background save failed', 0, CODE_SAVE_DELAY_MS],
    ['while the background save is under way', 1000, CODE_SAVE_DELAY_MS + 100],
  ])('keeps the edits, tells why and syncs nothing if the save fails, %s', async (_when, takesMs, waitMs) => {
    saveTakesMs = takesMs;
    await editCode();
    await act(() => vi.advanceTimersByTimeAsync(waitMs));
    await user.click(screen.getByRole('button', { name: 'Save' }));
    // Every save asked for so far (leaving the editor asks too) has ended.
    await act(() => vi.advanceTimersByTimeAsync(2 * CODE_SAVE_DELAY_MS));
    await settle();

    expect(saves().every((code) => code === EDITED)).toBe(true);
    expect(saves().length).toBeGreaterThan(0);
    expect(syncs()).toEqual([]);
    expect(screen.getByRole('alert').textContent).toBe('Disk full');
    expect(editor().value).toBe(EDITED);
    expect(within(screen.getByRole('tab', { name: /^Code/ })).queryAllByLabelText('Unsaved changes')).not.toEqual([]);

    // Once the service takes it, Save saves the kept edits and then syncs.
    saveAnswer = { body: {} };
    const savedBefore = saves().length;
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await act(() => vi.advanceTimersByTimeAsync(2 * CODE_SAVE_DELAY_MS));
    await settle();
    expect(saves().slice(savedBefore)).toEqual([EDITED]);
    expect(syncs()).toHaveLength(1);
    const order = service.api.requests.map((r) => r.path);
    expect(order.indexOf(`${CODE}/sync`)).toBeGreaterThan(order.lastIndexOf(CODE));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(editor().value).toBe(EDITED);
  });
});

describe('edits not yet saved when the code is changed from elsewhere', () => {
  const chart = () => service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales_chart')!;
  const REGENERATED = 'print("regenerated")';
  // The service rewrites the code (a regeneration seen on the next read).
  const regenerate = async () => {
    chart().implementation_content = REGENERATED;
    await act(async () => void service.store.dispatch(componentsApi.util.invalidateTags(['Component'])));
    await settle();
  };

  it.each<[string, () => Promise<void>]>([
    [
      'after their save failed',
      async () => {
        await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
        await settle();
      },
    ],
    [
      'before their save went out',
      async () => {
        saveAnswer = { body: {} };
      },
    ],
  ])('shows the new code, saves nothing over it, and keeps the edits to bring back (%s)', async (_when, before) => {
    await editCode();
    await before();
    const savedBefore = saves().length;
    await regenerate();

    expect(editor().value).toBe(REGENERATED);
    const notice = screen.getByRole('status', { name: 'Unsaved edits set aside' });
    expect(notice.textContent).toContain('The code changed before your edits were saved; they are set aside.');
    expect(screen.queryByText('Disk full')).toBeNull();
    // Neither the wait nor leaving the editor saves the old edits over it.
    await user.click(editor());
    await user.tab();
    await act(() => vi.advanceTimersByTimeAsync(2 * CODE_SAVE_DELAY_MS));
    await settle();
    expect(saves().slice(savedBefore)).toEqual([]);
    expect(chart().implementation_content).toBe(REGENERATED);

    saveAnswer = { body: {} };
    await user.click(within(notice).getByRole('button', { name: 'Bring back my edits' }));
    expect(editor().value).toBe(EDITED);
    expect(screen.queryByRole('status', { name: 'Unsaved edits set aside' })).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    await settle();
    expect(saves().slice(savedBefore)).toEqual([EDITED]);
  });

  it('drops the edits set aside when asked, and edits the new code', async () => {
    await editCode();
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    await settle();
    await regenerate();
    await user.click(screen.getByRole('button', { name: 'Discard my edits' }));
    expect(screen.queryByRole('status', { name: 'Unsaved edits set aside' })).toBeNull();
    saveAnswer = { body: {} };
    await user.type(editor(), '!');
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    await settle();
    expect(saves().at(-1)).toBe(`${REGENERATED}!`);
  });
});

describe('a restore while edits are being saved', () => {
  const chart = () => service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales_chart')!;
  const FIRST = 'print("first take")';
  // The versions' codes, oldest first; the newest is the one shown.
  const versions = (...codes: string[]) => {
    service.api.studio.state.workspace.versions[`${PROJECT}/sales_chart`] = codes.map((code, i) => ({
      id: `v${i + 1}`,
      order_number: i,
      created_at: '2025-01-09T09:00:00Z',
      edit_type: 'prompt',
      prompt: '',
      spec: '',
      code,
    }));
  };
  const restore = async (version: string) => {
    await user.click(screen.getByRole('button', { name: 'Version history' }));
    await user.click(await screen.findByRole('menuitem', { name: new RegExp(`^${version}`) }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Instantly restore' }));
  };

  it('goes out after the save under way, so that the restored code is what stays', async () => {
    versions(FIRST, STORED);
    saveAnswer = { body: {} };
    saveTakesMs = 1000;
    await editCode();
    // Leaving the editor for the version menu sends the edits at once.
    await restore('V1');
    await act(() => vi.advanceTimersByTimeAsync(2 * saveTakesMs));
    await settle();
    expect(saves()).toEqual([EDITED]);
    expect(chart().implementation_content).toBe(FIRST);
    expect(editor().value).toBe(FIRST);
  });

  it('sets aside edits whose save keeps failing even when the restored code is the one they began on', async () => {
    versions(STORED, FIRST);
    saveAnswer = { body: {} };
    saveTakesMs = 1000;
    await editCode();
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    // Typed while that save is under way; their own save then fails.
    await user.type(editor(), ' # more');
    await act(() => vi.advanceTimersByTimeAsync(saveTakesMs));
    saveAnswer = { status: 507, body: { detail: 'Disk full' } };
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS + saveTakesMs));
    await settle();
    expect(chart().implementation_content).toBe(EDITED);
    expect(screen.getByRole('alert').textContent).toBe('Disk full');

    // An older version whose code is the one the edits were begun on.
    await restore('V1');
    await act(() => vi.advanceTimersByTimeAsync(2 * saveTakesMs));
    await settle();
    expect(chart().implementation_content).toBe(STORED);
    expect(editor().value).toBe(STORED);
    expect(screen.getByRole('status', { name: 'Unsaved edits set aside' })).toBeTruthy();
    const savedBefore = saves().length;
    saveAnswer = { body: {} };
    await user.click(editor());
    await user.tab();
    await act(() => vi.advanceTimersByTimeAsync(2 * CODE_SAVE_DELAY_MS));
    await settle();
    expect(saves().slice(savedBefore)).toEqual([]);
    expect(chart().implementation_content).toBe(STORED);
  });
});
