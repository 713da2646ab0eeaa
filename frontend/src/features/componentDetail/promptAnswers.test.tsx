// What the user typed on the component page when the service's answers come
// late, out of order or fail: the prompt (and the code) on screen is the
// text typed, never an older stored one; a failed save keeps it with the
// reason; what is generated or restored is built on what was typed.

import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { existingProject, fakeComponent, type FakeComponent } from '../../../test/fakes/fakeProjects';
import { useRequestGate, type HeldRequest } from '../../../test/fakes/requestGate';
import { renderInStore, settle, stubResizeObserver, useMemoryService } from '../../../test/renderPage';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import ComponentDetailPage from './ComponentDetailPage';

// The code editor as a plain text field: what the page keeps and saves is
// under test here, not the editor.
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
const gate = useRequestGate(service);
const PROJECT = existingProject.project_id;
const KEY = 'sales_chart';
const COMPONENT = `/ai-studio/projects/${PROJECT}/components/${KEY}`;
const STORED_PROMPT = 'Sales by month';
const STORED_CODE = 'print("sales")';
let user: ReturnType<typeof userEvent.setup>;

const chart = () => service.api.studio.state.components[PROJECT]!.find((c) => c.key === KEY)!;

beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  service.api.studio.state.projects.push(existingProject);
  const component: FakeComponent = {
    ...fakeComponent(KEY, 'chart', 'Sales', STORED_PROMPT),
    implementation_content: STORED_CODE,
    // Neither complete nor failed: the page polls it every 3 s.
    status: 'patching_spec',
  };
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    component,
  ]);
  service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code', (request) => {
    Object.assign(chart(), { implementation_content: JSON.parse(request.body).code, code_edits: true });
    return { body: { component: chart() } };
  });
  service.store.dispatch(setSelectedProjectId(PROJECT));
  service.store.dispatch(setSelectedComponentKey(KEY));
});

// The two texts the page lets the user edit, each with where it is saved
// and what the service holds of it.
interface Editor {
  name: string;
  field: () => HTMLTextAreaElement;
  open: () => Promise<void>;
  saved: string;
  stored: () => unknown;
  before: string;
}

const EDITORS: Editor[] = [
  {
    name: 'the prompt',
    field: () => screen.getByLabelText('Chart outline editor'),
    open: async () => undefined,
    saved: `${COMPONENT}/prompt`,
    stored: () => chart().prompt,
    before: STORED_PROMPT,
  },
  {
    name: 'the code',
    field: () => screen.getByLabelText('Component code'),
    open: async () => {
      await user.click(await screen.findByRole('tab', { name: /^Code/ }));
    },
    saved: `${COMPONENT}/code`,
    stored: () => chart().implementation_content,
    before: STORED_CODE,
  },
];

async function openPage(editor: Editor) {
  renderInStore(service.store, <ComponentDetailPage />);
  await settle();
  await editor.open();
}

// Types at the end of the text.
async function typeAtEnd(field: HTMLTextAreaElement, text: string) {
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
  await user.type(field, text, { initialSelectionStart: field.value.length });
}

// After the orders below, one more keystroke: it goes into the typed text,
// and that is what the service ends up with.
async function typeOnceMore(editor: Editor, typed: string) {
  await typeAtEnd(editor.field(), '!');
  await act(() => vi.advanceTimersByTimeAsync(2500));
  await settle();
  expect(editor.field().value).toBe(`${typed}!`);
  expect(editor.stored()).toBe(`${typed}!`);
}

describe('a save of what the user typed that fails', () => {
  it.each<[string, (save: HeldRequest) => Promise<void>, string]>([
    ['with an error answer', (save) => save.fail(500, 'Disk full'), 'Disk full'],
    ['for want of a connection', (save) => save.fail('network'), 'Load failed'],
  ])('keeps the prompt on screen with the reason (%s), and the next save takes it', async (_case, fail, reason) => {
    const editor = EDITORS[0]!;
    const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: 1 });
    await openPage(editor);
    const typed = `${editor.before} and by region`;
    await typeAtEnd(editor.field(), ' and by region');
    await fail(await saves.next());
    // The failure fetches the component again: it still holds the old text.
    await settle();
    await settle();
    expect(editor.stored()).toBe(editor.before);
    expect(editor.field().value).toBe(typed);
    expect(screen.getByRole('alert').textContent).toContain(reason);
    await typeOnceMore(editor, typed);
    expect(screen.queryByText(reason)).toBeNull();
  });
});

// A poll of the component, read by the service before the save reached it,
// answered before or after the save's own answer.
describe.each(EDITORS)('a poll answered while a save of $name is on its way', (editor) => {
  it.each<[string, ('poll' | 'save')[]]>([
    ['before the save is answered', ['poll', 'save']],
    ['after the save is answered', ['save', 'poll']],
  ])('%s leaves the typed text, and the next keystroke extends it', async (_order, order) => {
    const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: 1 });
    await openPage(editor);
    await typeAtEnd(editor.field(), ' (draft)');
    const typed = `${editor.before} (draft)`;
    const held = { save: await saves.next(), poll: null as HeldRequest | null };
    held.poll = await gate.hold('GET', COMPONENT, { times: 1 }).next();
    const shown: string[] = [];
    for (const answer of order) {
      await held[answer]!.release();
      await settle();
      shown.push(editor.field().value);
    }
    expect(shown).toEqual([typed, typed]);
    await typeOnceMore(editor, typed);
  });
});

describe('generation asked for while the prompt is being saved', () => {
  const sent = () =>
    service.api.requests
      .filter((r) => r.method === 'PUT' && r.path.startsWith(COMPONENT))
      .map((r) => r.path.slice(COMPONENT.length));

  // The press sends again what a failed save kept.
  it.each<[string, number, string[]]>([
    ['the save is then answered', 0, ['/prompt', '/prompt/sync']],
    ['the save fails, the press saves it again', 1, ['/prompt', '/prompt/sync']],
    ['both saves fail', 2, []],
  ])('goes out only after the save, from the typed prompt: %s', async (_case, failures, order) => {
    const editor = EDITORS[0]!;
    const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: failures || 1 });
    await openPage(editor);
    await typeAtEnd(editor.field(), ' per plant');
    const save = await saves.next();
    await user.click(screen.getByRole('button', { name: 'Submit edited prompt for generation' }));
    await settle();
    expect(sent()).toEqual([]);
    if (failures === 0) await save.release();
    else await save.fail(500, 'Disk full');
    if (failures === 2) await (await saves.next()).fail(500, 'Disk full');
    await settle();
    await settle();
    expect(sent()).toEqual(order);
    expect(editor.field().value).toBe(`${STORED_PROMPT} per plant`);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(failures === 2 ? 'Disk full' : null);
  });
});

// A second press while the first one's request (or the save it waits for)
// is on its way would generate, or apply the code, twice.
describe('a second press while the first is on its way', () => {
  it.each<[string, string, 'typed' | 'stored', string]>([
    ['Submit edited prompt for generation', '/prompt/sync', 'typed', 'its save is on its way'],
    ['Submit edited prompt for generation', '/prompt/sync', 'stored', 'its request is on its way'],
    ['Remix the component using the current prompt', '/regenerate', 'stored', 'its request is on its way'],
    ['Save', '/code/sync', 'typed', 'the code save is on its way'],
  ])('"%s" sends %s once (%s, then %s)', async (button, path, text, _while) => {
    const editor = button === 'Save' ? EDITORS[1]! : EDITORS[0]!;
    if (text === 'stored' && button.startsWith('Submit')) chart().prompt_edits = true;
    const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: 1 });
    const calls = gate.hold('PUT', COMPONENT + path, { answer: 'release' });
    await openPage(editor);
    let save: HeldRequest | null = null;
    if (text === 'typed') {
      await typeAtEnd(editor.field(), ' per plant');
      save = await saves.next();
    } else saves.stop();
    const press = async () => {
      const control = screen.queryByRole('button', { name: button });
      if (control && !control.hasAttribute('disabled')) await user.click(control);
      await settle();
    };
    await press();
    await press();
    await save?.release();
    await settle();
    await press();
    await gate.releaseAll();
    await settle();
    expect(calls.held).toHaveLength(1);
  });
});

// A prompt task runs; the user presses its cancel twice before the answer.
it('"Cancel the component update" asks to cancel once while its request is on its way', async () => {
  service.api.studio.state.tasks.push({
    task_id: 't-sync',
    project_id: PROJECT,
    component_id: `id-${KEY}`,
    type: 'component_prompt_sync',
    status: 'running',
    created_at: '2025-01-10T00:00:00Z',
  });
  const cancels = gate.hold('DELETE', '/ai-studio/projects/:id/tasks/:task');
  await openPage(EDITORS[0]!);
  await user.dblClick(screen.getByRole('button', { name: 'Cancel the component update' }));
  const sent = await cancels.next();
  await settle();
  expect(cancels.held).toHaveLength(1);
  await sent.release();
  await settle();
});

// The page is left and opened again while the first press waits for the
// text's save: the press is still under way, and a second one sends nothing
// more.
it.each<[string, Editor, string]>([
  ['Submit edited prompt for generation', EDITORS[0]!, '/prompt/sync'],
  ['Save', EDITORS[1]!, '/code/sync'],
])('"%s" pressed again after leaving and coming back sends once', async (button, editor, path) => {
  service.api.studio.addComponents(PROJECT, [fakeComponent('region_chart', 'chart', 'Regions', 'Bars per region')]);
  const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: 1 });
  const calls = gate.hold('PUT', COMPONENT + path, { answer: 'release' });
  await openPage(editor);
  await typeAtEnd(editor.field(), ' per plant');
  const save = await saves.next();
  await user.click(screen.getByRole('button', { name: button }));
  await settle();
  await act(async () => void service.store.dispatch(setSelectedComponentKey('region_chart')));
  await settle();
  await act(async () => void service.store.dispatch(setSelectedComponentKey(KEY)));
  await settle();
  await editor.open();
  const again = screen.queryByRole('button', { name: button });
  if (again && !again.hasAttribute('disabled')) await user.click(again);
  await settle();
  await save.release();
  await settle();
  await gate.releaseAll();
  await settle();
  expect(calls.held).toHaveLength(1);
});

describe('a restore of an older version just after typing', () => {
  const V1 = 'Monthly sales as a line';
  beforeEach(() => {
    service.api.studio.state.workspace.versions[`${PROJECT}/${KEY}`] = [V1, STORED_PROMPT].map((prompt, i) => ({
      id: `v${i + 1}`,
      order_number: i,
      created_at: '2025-01-09T09:00:00Z',
      edit_type: 'prompt',
      prompt,
      spec: '',
      code: STORED_CODE,
    }));
  });
  const restoreV1 = async () => {
    await user.click(screen.getByRole('button', { name: 'Version history' }));
    await user.click(await screen.findByRole('menuitem', { name: /^V1/ }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Instantly restore' }));
  };
  const order = () =>
    service.api.requests
      .filter((r) => r.method === 'PUT' && r.path.startsWith(COMPONENT) && !r.path.endsWith('/preview'))
      .map((r) => r.path.slice(COMPONENT.length));

  it.each<[string, boolean]>([
    ['before its save went out', false],
    ['while its save is on its way', true],
  ])('is what stays, on screen and at the service (typed %s)', async (_when, saveOnItsWay) => {
    const editor = EDITORS[0]!;
    const saves = gate.hold('PUT', `${COMPONENT}/prompt`, { answer: 'release', times: 1 });
    await openPage(editor);
    await typeAtEnd(editor.field(), ' typed just before');
    let save: HeldRequest | null = null;
    if (saveOnItsWay) save = await saves.next();
    else saves.stop();
    await restoreV1();
    await settle();
    if (save) {
      // The restore waits for the save before it.
      expect(order()).toEqual([]);
      await save.release();
    }
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await settle();
    expect(order()).toEqual(['/prompt', '/versions/v1/restore']);
    expect(chart().prompt).toBe(V1);
    expect(editor.field().value).toBe(V1);
    expect(within(screen.getByTestId('prompt-editor')).queryByRole('alert')).toBeNull();
  });

  it('sets the typed prompt aside to bring back when its save keeps failing', async () => {
    const editor = EDITORS[0]!;
    const saves = gate.hold('PUT', `${COMPONENT}/prompt`, { answer: 'release', times: 2 });
    await openPage(editor);
    await typeAtEnd(editor.field(), ' typed just before');
    await (await saves.next()).fail(500, 'Disk full');
    await restoreV1();
    // The restore first sends the kept prompt once more.
    await (await saves.next()).fail(500, 'Disk full');
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await settle();
    expect(order()).toEqual(['/versions/v1/restore']);
    expect(editor.field().value).toBe(V1);
    const notice = screen.getByRole('status', { name: 'Unsaved prompt edits set aside' });
    await user.click(within(notice).getByRole('button', { name: 'Bring back my edits' }));
    expect(editor.field().value).toBe(`${STORED_PROMPT} typed just before`);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    await settle();
    expect(chart().prompt).toBe(`${STORED_PROMPT} typed just before`);
  });
});

// The prompt and the code are written apart; each write answers with the
// whole component as the service held it then. An answer that comes after
// the other text's own save was answered was read before it.
describe('a write of one text answered after the other text was saved', () => {
  beforeEach(() => {
    service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code/sync', () => {
      Object.assign(chart(), { code_edits: false, spec_content: 'synced' });
      return { body: { component: structuredClone(chart()) } };
    });
  });
  const [prompt, code] = EDITORS as [Editor, Editor];
  // The late write: what the user does to send it, and its request.
  const LATE: Record<string, { path: string; send: () => Promise<void> }> = {
    'the code save': {
      path: '/code',
      send: async () => {
        await typeAtEnd(code.field(), ' # late');
        await act(() => vi.advanceTimersByTimeAsync(2000));
      },
    },
    'the code sync': {
      path: '/code/sync',
      send: async () => {
        await typeAtEnd(code.field(), ' # late');
        await act(() => vi.advanceTimersByTimeAsync(2500));
        await settle();
        await user.click(screen.getByRole('button', { name: 'Save' }));
      },
    },
    'the prompt save': {
      path: '/prompt',
      send: async () => {
        await typeAtEnd(prompt.field(), ' late');
        await act(() => vi.advanceTimersByTimeAsync(2000));
      },
    },
  };
  it.each<[string, string]>([
    ['the code save', 'the prompt'],
    ['the code sync', 'the prompt'],
    ['the prompt save', 'the code'],
  ])('%s leaves %s as saved, on screen and for the next keystroke', async (late, otherName) => {
    const other = EDITORS.find((editor) => editor.name === otherName)!;
    await openPage(code);
    const rule = gate.hold('PUT', COMPONENT + LATE[late]!.path, { times: 1 });
    await LATE[late]!.send();
    const held = await rule.next();
    await typeAtEnd(other.field(), ' typed');
    await act(() => vi.advanceTimersByTimeAsync(2500));
    await settle();
    const typed = `${other.before} typed`;
    expect(other.stored()).toBe(typed);
    await held.release();
    await settle();
    expect(other.field().value).toBe(typed);
    await typeOnceMore(other, typed);
  });
});

// A write of one text whose answer brings the other text as the service
// changed it by itself meanwhile (its code patched), while nothing wrote
// that text here: that is the newest word on it, and the page shows it.
describe('a write of one text answered after the service changed the other', () => {
  it('the prompt save that answers with the patched code shows it', async () => {
    chart().status = 'patching_code';
    const [prompt, code] = EDITORS as [Editor, Editor];
    const saves = gate.hold('PUT', prompt.saved, { answer: 'release', times: 1 });
    await openPage(prompt);
    await typeAtEnd(prompt.field(), ' by region');
    const save = await saves.next();
    const PATCHED = 'print("sales by region")';
    Object.assign(chart(), { implementation_content: PATCHED, status: 'complete' });
    await save.release();
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(7000));
    await settle();
    await code.open();
    expect(code.field().value).toBe(PATCHED);
  });
});

describe('answers about the component that cross what the user did since', () => {
  it('a poll read before the code was synced does not set the synced code back', async () => {
    service.api.route('PUT', '/ai-studio/projects/:id/components/:key/code/sync', () => {
      Object.assign(chart(), {
        implementation_content: `${String(chart().implementation_content)}\n# synced`,
        code_edits: false,
      });
      return { body: { component: chart() } };
    });
    const editor = EDITORS[1]!;
    await openPage(editor);
    await typeAtEnd(editor.field(), ' # edited');
    await act(() => vi.advanceTimersByTimeAsync(2500));
    await settle();
    const poll = await gate.hold('GET', COMPONENT, { times: 1 }).next();
    const syncs = gate.hold('PUT', `${COMPONENT}/code/sync`, { times: 1 });
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await (await syncs.next()).release();
    await settle();
    await poll.release();
    await settle();
    expect(editor.field().value).toBe(`${STORED_CODE} # edited\n# synced`);
    expect(within(screen.getByRole('tab', { name: /^Code/ })).queryAllByLabelText('Unsaved changes')).toEqual([]);
  });

  it('a code save that fails shows the code as not saved while the component is being read again', async () => {
    const editor = EDITORS[1]!;
    const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: 1 });
    await openPage(editor);
    await typeAtEnd(editor.field(), ' # edited');
    const save = await saves.next();
    // A read on its way holds back the read again that the failure asks for.
    const poll = await gate.hold('GET', COMPONENT, { times: 1 }).next();
    await save.fail(500, 'Disk full');
    await settle();
    const unsaved = () => within(screen.getByRole('tab', { name: /^Code/ })).queryAllByLabelText('Unsaved changes');
    expect([editor.field().value, unsaved().length > 0]).toEqual([`${STORED_CODE} # edited`, true]);
    await poll.release();
    await settle();
    expect([editor.field().value, unsaved().length > 0]).toEqual([`${STORED_CODE} # edited`, true]);
  });

  it('a poll that fails while the user types leaves the page and the text', async () => {
    const editor = EDITORS[0]!;
    await openPage(editor);
    const poll = await gate.hold('GET', COMPONENT, { times: 1 }).next();
    await typeAtEnd(editor.field(), ' (draft)');
    await poll.fail(500, 'Service restarting');
    await settle();
    expect(editor.field().value).toBe(`${STORED_PROMPT} (draft)`);
    await typeOnceMore(editor, `${STORED_PROMPT} (draft)`);
  });

  it.each<[string, ('read' | 'save')[]]>([
    ['its save answered first', ['save', 'read']],
    ['its read answered first', ['read', 'save']],
  ])('another component opened while the first one is saved shows its own prompt (%s)', async (_case, order) => {
    service.api.studio.addComponents(PROJECT, [fakeComponent('region_chart', 'chart', 'Regions', 'Bars per region')]);
    const editor = EDITORS[0]!;
    const saves = gate.hold('PUT', editor.saved, { answer: 'release', times: 1 });
    await openPage(editor);
    await typeAtEnd(editor.field(), ' (draft)');
    const held = { save: await saves.next(), read: null as HeldRequest | null };
    // A poll of the first component, on its way as the user moves on.
    held.read = await gate.hold('GET', COMPONENT, { times: 1 }).next();
    await act(async () => void service.store.dispatch(setSelectedComponentKey('region_chart')));
    await settle();
    for (const step of order) {
      await held[step]!.release();
      await settle();
      expect(editor.field().value).toBe('Bars per region');
    }
    expect(chart().prompt).toBe(`${STORED_PROMPT} (draft)`);
    await act(async () => void service.store.dispatch(setSelectedComponentKey(KEY)));
    await settle();
    expect(editor.field().value).toBe(`${STORED_PROMPT} (draft)`);
  });

  it.each<[string, (r: HeldRequest) => Promise<void>, string]>([
    ['Submit edited prompt for generation', (r) => r.fail(500, 'Quota used up'), 'Quota used up'],
    ['Remix the component using the current prompt', (r) => r.fail(500, 'Quota used up'), 'Quota used up'],
  ])('"%s" that fails says why and keeps the prompt', async (button, fail, reason) => {
    const editor = EDITORS[0]!;
    const path = button.startsWith('Remix') ? `${COMPONENT}/regenerate` : `${COMPONENT}/prompt/sync`;
    if (button.startsWith('Submit')) chart().prompt_edits = true;
    const calls = gate.hold('PUT', path, { answer: 'release', times: 1 });
    await openPage(editor);
    await user.click(screen.getByRole('button', { name: button }));
    await fail(await calls.next());
    await settle();
    expect(within(screen.getByTestId('prompt-editor')).getByRole('alert').textContent).toBe(reason);
    expect(editor.field().value).toBe(STORED_PROMPT);
  });
});
