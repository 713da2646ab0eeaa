import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { existingProject, fakeComponent, type FakeComponent } from '../../../test/fakes/fakeProjects';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import type { LoggedRequest } from '../../../test/fakes/fakeDataApi';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import { componentsApi } from '../editors';
import ComponentDetailPage, { CODE_SAVE_DELAY_MS } from './ComponentDetailPage';

// The editor as a plain text field: what the page does with its changes is
// under test here, not the editor.
vi.mock('../../ui/codeEditor/CodeEditor', () => ({
  CodeEditor: (props: { value: string; label: string; readOnly?: boolean; onChange?: (v: string) => void }) => (
    <textarea
      aria-label={props.label}
      value={props.value}
      readOnly={props.readOnly}
      onChange={(e) => props.onChange?.(e.target.value)}
    />
  ),
}));

const service = useMemoryService();
const PROJECT = existingProject.project_id;
const CODE_PATH = `/ai-studio/projects/${PROJECT}/components/sales_chart/code`;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  service.api.studio.state.projects.push(existingProject);
  const chart: FakeComponent = {
    ...fakeComponent('sales_chart', 'chart', 'Sales', 'Sales by month'),
    implementation_content: 'print("sales")',
    spec_content: 'Bars per month',
  };
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    chart,
  ]);
  const stored = () => service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales_chart')!;
  // The service keeps the code as an edit until it is synced; the sync
  // answers the component as regenerated from it.
  service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code', (request) => {
    Object.assign(stored(), { implementation_content: JSON.parse(request.body).code, code_edits: true });
    return { body: { component: stored() } };
  });
  service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code/sync', () => {
    Object.assign(stored(), {
      implementation_content: `${String(stored().implementation_content)}\n# synced`,
      spec_content: 'Bars per month, from the edited code',
      code_edits: false,
    });
    return { body: { component: stored() } };
  });
  service.store.dispatch(setSelectedProjectId(PROJECT));
  service.store.dispatch(setSelectedComponentKey('sales_chart'));
});

const codeRequests = () =>
  service.api.requests
    .filter((r: LoggedRequest) => r.method === 'PUT' && r.path.startsWith(CODE_PATH))
    .map((r) => (r.path === CODE_PATH ? ['save', JSON.parse(r.body).code as string] : ['sync']));

const unsavedMark = () =>
  within(screen.getByRole('tab', { name: /^Code/ })).queryAllByLabelText('Unsaved changes').length > 0;

async function openCode() {
  const view = renderInStore(service.store, <ComponentDetailPage />);
  await settle();
  await user.click(await screen.findByRole('tab', { name: /^Code/ }));
  return { view, editor: screen.getByLabelText<HTMLTextAreaElement>('Component code') };
}

describe('editing the code on the component detail page', () => {
  it('saves the edit 2 s after the last change, and "Save" syncs it and shows the component as the service answers', async () => {
    const { editor } = await openCode();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    await user.type(editor, '\nprint("more")');
    expect(unsavedMark()).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS - 100));
    expect(codeRequests()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(100));
    await settle();
    // One save of the whole text, once the typing stopped.
    expect(codeRequests()).toEqual([['save', 'print("sales")\nprint("more")']]);

    await user.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(codeRequests()).toEqual([['save', 'print("sales")\nprint("more")'], ['sync']]);
    expect(screen.getByLabelText<HTMLTextAreaElement>('Component code').value).toBe(
      'print("sales")\nprint("more")\n# synced',
    );
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(unsavedMark()).toBe(false);
    await user.click(screen.getByRole('tab', { name: /^Description/ }));
    expect(screen.getByText('Bars per month, from the edited code')).toBeTruthy();
  });

  it('"Save" right after typing saves the text at once, before the sync', async () => {
    const { editor } = await openCode();
    await user.clear(editor);
    await user.type(editor, 'print("rewritten")');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(codeRequests()).toEqual([['save', 'print("rewritten")'], ['sync']]);
    // The save that was waiting does not go out again later.
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    expect(codeRequests()).toHaveLength(2);
  });

  it('saves an edit still waiting when the page is left', async () => {
    const { view, editor } = await openCode();
    await user.type(editor, '  # note');
    view.unmount();
    await settle();
    expect(codeRequests()).toEqual([['save', 'print("sales")  # note']]);
  });

  it.each([
    { disable_code_edits: false, offered: true },
    { disable_code_edits: true, offered: false },
  ])(
    'with edits the service still holds, offers "Save" only where the code may be edited ($disable_code_edits)',
    async ({ disable_code_edits, offered }) => {
      Object.assign(service.api.studio.state.components[PROJECT]![1]!, { code_edits: true, disable_code_edits });
      const { editor } = await openCode();
      expect(editor.readOnly).toBe(!offered);
      expect(screen.queryByRole('button', { name: 'Save' }) !== null).toBe(offered);
      if (!offered) return;
      await user.click(screen.getByRole('button', { name: 'Save' }));
      await settle();
      // Nothing to save first: the sync alone.
      expect(codeRequests()).toEqual([['sync']]);
    },
  );
});

describe('the code tab after its edit was saved, when the code is changed from elsewhere', () => {
  const stored = () => service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'sales_chart')!;
  const FIRST = 'print("first take")';
  beforeEach(() => {
    service.api.studio.state.workspace.versions[`${PROJECT}/sales_chart`] = [
      {
        id: 'v1',
        order_number: 0,
        created_at: '2025-01-09T09:00:00Z',
        edit_type: 'generated',
        prompt: '',
        spec: '',
        code: FIRST,
      },
      {
        id: 'v2',
        order_number: 1,
        created_at: '2025-01-09T10:00:00Z',
        edit_type: 'prompt',
        prompt: '',
        spec: '',
        code: 'print("sales")',
      },
    ];
    // The service rewrites the code as a remix or a prompt sync does once
    // it has run.
    service.api.route('PUT', '/ai-studio/projects/:id/components/:key/regenerate', () => {
      Object.assign(stored(), { implementation_content: 'print("remixed")', code_edits: false });
      return { body: { task_id: 'remix' } };
    });
    service.api.route('PUT', '/ai-studio/projects/:id/components/:key/prompt/sync', () => {
      Object.assign(stored(), {
        implementation_content: 'print("from the prompt")',
        code_edits: false,
        prompt_edits: false,
      });
      return { body: { task_id: 'sync' } };
    });
  });

  it.each<[string, () => Promise<void>, string]>([
    [
      'an older version restored',
      async () => {
        await user.click(screen.getByRole('button', { name: 'Version history' }));
        await user.click(await screen.findByRole('menuitem', { name: /^V1/ }));
        await settle();
        await user.click(screen.getByRole('button', { name: 'Instantly restore' }));
      },
      FIRST,
    ],
    [
      'a remix',
      () => user.click(screen.getByRole('button', { name: 'Remix the component using the current prompt' })),
      'print("remixed")',
    ],
    [
      'a prompt sync',
      async () => {
        await user.type(screen.getByRole('textbox', { name: /outline editor$/ }), ', per region');
        await user.click(screen.getByRole('button', { name: 'Submit edited prompt for generation' }));
      },
      'print("from the prompt")',
    ],
    [
      'a regeneration the page sees by polling',
      async () => {
        stored().status = 'generating';
        await act(async () => void service.store.dispatch(componentsApi.util.invalidateTags(['Component'])));
        await settle();
        Object.assign(stored(), { status: 'complete', implementation_content: 'print("regenerated")' });
        await act(() => vi.advanceTimersByTimeAsync(3000));
      },
      'print("regenerated")',
    ],
  ])('shows the code after %s, and the next keystroke edits that', async (_case, change, changed) => {
    const { editor } = await openCode();
    await user.type(editor, '  # mine');
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    await settle();
    expect(codeRequests()).toEqual([['save', 'print("sales")  # mine']]);

    await change();
    await settle();
    await user.click(screen.getByRole('tab', { name: /^Code/ }));
    const shown = screen.getByLabelText<HTMLTextAreaElement>('Component code');
    expect(shown.value).toBe(changed);
    await user.type(shown, '!');
    await act(() => vi.advanceTimersByTimeAsync(CODE_SAVE_DELAY_MS));
    await settle();
    expect(codeRequests().at(-1)).toEqual(['save', `${changed}!`]);
    expect(stored().implementation_content).toBe(`${changed}!`);
  });
});
