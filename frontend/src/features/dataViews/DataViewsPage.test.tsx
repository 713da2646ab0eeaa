import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Message } from '../../../test/fakes/fakeDataApi';
import { installDataViewRoutes, type FakeDataViews } from '../../../test/fakes/fakeDataViews';
import { existingProject, salesProject } from '../../../test/fakes/fakeProjects';
import { useRequestGate } from '../../../test/fakes/requestGate';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { installFakeBridge } from '../../../test/fakes/fakeBridge';
import { navigateTo } from '../../app/navigation';
import { TEST_USER } from '../../../test/signedInState';
import { setAuthenticated, signOut } from '../signIn';
import { ShellWrapper } from '../../shell/ShellWrapper';
import {
  applyLiveEvent,
  getSelectedArtifact,
  setSelectedArtifact,
  setSelectedComponentKey,
  setSelectedProjectId,
  setTyping,
} from '../projects';
import DataSourceBar from './DataSourceBar';
import DataViewDetailPage from './DataViewDetailPage';
import DataViewsPage from './DataViewsPage';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const gate = useRequestGate(service);
let views: FakeDataViews;
let conversations: Record<string, Message[]>;

beforeEach(() => {
  conversations = {};
  views = installDataViewRoutes(
    service.api.route,
    (event) => service.api.events.push(event),
    conversations,
    () => ({ status: 404, body: { detail: 'Not Found' } }),
  );
  service.api.route('GET', '/ai-studio/conversations/:id/messages', (_r, { id }) => ({
    body: conversations[id!] ?? [],
  }));
});

// Two saved views, each with a generated artifact whose password is not
// yet configured.
function addViewsAskingForCredentials() {
  for (const id of ['dv-1', 'dv-2']) {
    views.addView({ id, artifact_id: `art-${id}` });
    conversations[`conv-${id}`] = [
      {
        id: `m-${id}`,
        role: 'assistant',
        content: 'Done.',
        created_at: '2026-01-05T09:02:00',
        tool_calls: [{ id: `c-${id}`, name: 'generate_data_view_artifact_pandas', args: { name: 'Rows' } }],
      },
    ];
    views.addArtifact(`conv-${id}`, {
      id: `art-${id}`,
      message_id: `m-${id}`,
      name: 'Rows',
      credentials: [{ key: 'password', required: true }],
      has_credentials_configured: false,
    });
  }
}

describe('the data views page', () => {
  it('lists saved views with their projects and actions, drafts apart', async () => {
    views.addView({ id: 'dv-saved', name: 'Orders', code: 'import duckdb' });
    views.addView({ id: 'dv-draft', name: 'Half done', code: '' });
    service.api.studio.state.projects.push({ ...existingProject, data_views: ['dv-saved'] });
    renderInStore(service.store, <DataViewsPage />);
    await settle();

    const card = screen.getByTestId('data-view-card');
    await user.click(within(card).getByRole('button', { name: /Orders/ }));
    expect(within(card).getByRole('button', { name: 'Quarterly sales' })).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'Duplicate' }).hasAttribute('disabled')).toBe(true);

    await user.click(within(card).getByRole('button', { name: 'Create new project' }));
    await settle();
    expect(JSON.parse(service.api.requestsTo('POST', '/ai-studio/projects/from-data-view')[0]!.body)).toEqual({
      data_view_id: 'dv-saved',
    });
    expect(service.store.getState().routing.app).toBe('project-details');
  });

  it('keeps a view without code among the drafts, which open the detail page', async () => {
    views.addView({ id: 'dv-draft', name: 'Half done', code: '' });
    renderInStore(service.store, <DataViewsPage />);
    await settle();
    expect(screen.getByText('No data views yet')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: /^Draft data views/ }));
    await settle();
    await user.click(within(screen.getByTestId('draft-card')).getByText('Half done'));
    expect(service.store.getState().routing).toMatchObject({ app: 'data-view-detail', path: ['dv-draft'] });
  });

  it('deletes a view after the confirmation', async () => {
    views.addView({ id: 'dv-1', name: 'Orders', code: 'x' });
    renderInStore(service.store, <DataViewsPage />);
    await settle();
    await user.click(screen.getByRole('button', { name: /Orders/ }));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain(
      'Are you sure you want to delete the Orders data view? Any app that uses this data view will be affected.',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(service.api.requestsTo('DELETE', '/ai-studio/data-views/dv-1')).toHaveLength(1);
    expect(screen.getByText('No data views yet')).toBeTruthy();
  });
});

describe('the data view detail page', () => {
  const open = async () => {
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    renderInStore(service.store, <DataViewDetailPage knock={async () => undefined} />);
    await settle();
  };

  it('shows answered code without buttons and skips the credentials already stored', async () => {
    views.addView({ id: 'dv-1', artifact_id: 'art-1' });
    views.state.previewPort = 8999;
    views.state.credentials.DATAVIEW_DV_1 = { password: 'stored-elsewhere' };
    conversations['conv-dv-1'] = [
      {
        id: 'm1',
        role: 'assistant',
        content: '{"status": "internal"}',
        created_at: '2026-01-05T09:00:00',
        tool_calls: [{ id: 'c1', name: 'execute_python', args: { code: 'print(1)', description: 'Count rows' } }],
      },
      { id: 'm2', role: 'tool', content: '3', created_at: '2026-01-05T09:01:00' },
      {
        id: 'm3',
        role: 'assistant',
        content: 'Done.',
        created_at: '2026-01-05T09:02:00',
        tool_calls: [{ id: 'c2', name: 'generate_data_view_artifact_pandas', args: { name: 'Rows' } }],
      },
    ];
    views.addArtifact('conv-dv-1', {
      id: 'art-1',
      message_id: 'm3',
      name: 'Rows',
      credentials: [{ key: 'password', required: true }],
    });
    await open();
    expect(screen.getByText('Count rows')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Accept & Execute' })).toBeNull();
    expect(screen.queryByText('{"status": "internal"}')).toBeNull();
    expect(screen.getByRole('button', { name: /Rows · Currently used by the app/ })).toBeTruthy();
    expect(screen.queryByText('Credentials Required')).toBeNull();
    expect(screen.getByText('Connecting to server...')).toBeTruthy();
    await settle(1000, 3);
    expect(screen.queryByText('Connecting to server...')).toBeNull();
  });

  it('refuses a file above the size limit without sending it', async () => {
    views.addView({ id: 'dv-1' });
    await open();
    const big = new File(['x'], 'huge.csv', { type: 'text/csv' });
    Object.defineProperty(big, 'size', { value: 200 * 1024 * 1024 + 1 });
    const input = document.querySelector<HTMLInputElement>('input[accept=".csv,.parquet"]')!;
    await user.upload(input, big);
    await settle();
    expect(screen.getByText('File size exceeds the maximum limit of 200.0 MB.')).toBeTruthy();
    expect(service.api.requestsTo('POST', '/ai-studio/data-views/dv-1/upload-file')).toHaveLength(0);
  });

  // A dropped file still being read through the bridge when the user
  // attaches another with "+": only the attached one is uploaded.
  it('uploads only the file attached while a dropped one was still being read', async () => {
    const shell = installFakeBridge(window as unknown as Record<string, unknown>);
    let finish: (bytes: Uint8Array) => void = () => undefined;
    const read = vi
      .spyOn(ShellWrapper, 'readFile')
      .mockImplementation(() => new Promise<Uint8Array>((resolve) => (finish = resolve)));
    views.addView({ id: 'dv-1' });
    await open();
    shell.emit('window://drag-drop', { paths: ['/data/dropped.csv'], sizes: [8], position: { x: 1, y: 1 } });
    await settle();
    expect(read).toHaveBeenCalledTimes(1);
    const input = document.querySelector<HTMLInputElement>('input[accept=".csv,.parquet"]')!;
    await user.upload(input, new File(['x,y\n1,2\n'], 'attached.csv', { type: 'text/csv' }));
    await settle();
    await act(async () => finish(new Uint8Array(Array.from(new TextEncoder().encode('a,b\n1,2\n')))));
    await settle();
    expect(service.api.requestsTo('POST', '/ai-studio/data-views/dv-1/upload-file')).toHaveLength(1);
    read.mockRestore();
  });

  describe('sending a message', () => {
    const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    const sent = () =>
      service.api.requestsTo('POST', '/ai-studio/conversations/conv-dv-1/messages').map((r) => JSON.parse(r.body));

    // The text typed is the user's until the service has it: a failed send
    // puts it back, and a starter prompt never takes it.
    it.each([
      ['typed and sent with Enter', 'please join orders', null, 200, 'please join orders', ''],
      ['typed and failed', 'please join orders', null, 500, 'please join orders', 'please join orders'],
      // The input gets back what was typed; only the redacted text was sent.
      [
        'holding a secret and failed',
        'db_password: hunter2hunter2',
        null,
        500,
        'db_password=[CREDENTIAL_REDACTED]',
        'db_password: hunter2hunter2',
      ],
      ['a starter prompt over a draft', 'half a thought', 'Connect to S3', 200, 'Connect to S3', 'half a thought'],
      [
        'a failed starter prompt over a draft',
        'half a thought',
        'Connect to S3',
        500,
        'Connect to S3',
        'half a thought',
      ],
    ])('%s', async (_, typed, prompt, status, request, left) => {
      views.addView({ id: 'dv-1' });
      if (status !== 200)
        service.api.route('POST', '/ai-studio/conversations/:id/messages', () => ({ status, body: {} }));
      await open();
      await user.type(box(), typed);
      if (prompt === null) await user.keyboard('{Enter}');
      else await user.click(screen.getByRole('button', { name: prompt }));
      await settle();
      expect(sent()).toEqual([{ message: request }]);
      expect(box().value).toBe(left);
      expect(screen.queryByText('An error occurred while sending the message.') !== null).toBe(status !== 200);
    });
  });

  describe('the artifact selected', () => {
    const made = (n: number): Message => ({
      id: `m${n}`,
      role: 'assistant',
      content: `Made view ${n}`,
      created_at: `2026-01-05T09:0${n}:00`,
      tool_calls: [{ id: `c${n}`, name: 'generate_data_view_artifact_pandas', args: { name: `View ${n}` } }],
    });
    const withArtifacts = (count: number) => {
      views.addView({ id: 'dv-1', artifact_id: 'art-2' });
      conversations['conv-dv-1'] = [];
      for (let n = 1; n <= count; n++) {
        conversations['conv-dv-1'].push(made(n));
        views.addArtifact('conv-dv-1', { id: `art-${n}`, message_id: `m${n}`, name: `View ${n}` });
      }
    };
    const answerAfter = (ms: number, body: () => unknown) => async () => {
      await new Promise((done) => setTimeout(done, ms));
      return { body: body() };
    };
    const selectedButtons = () =>
      screen
        .getAllByRole('button', { name: /^View \d/ })
        .filter((b) => b.getAttribute('data-selected') === 'true')
        .map((b) => b.textContent);
    const selected = () => getSelectedArtifact(service.store.getState(), 'conv-dv-1');

    it.each([
      ['together', 0, 0],
      ['messages first', 0, 300],
      ['artifacts first', 300, 0],
    ])('on opening is the one the app uses, the answers coming %s', async (_, messagesMs, artifactsMs) => {
      withArtifacts(3);
      service.api.route(
        'GET',
        '/ai-studio/conversations/:id/messages',
        answerAfter(messagesMs, () => conversations['conv-dv-1']),
      );
      service.api.route(
        'GET',
        '/ai-studio/conversations/:id/artifacts',
        answerAfter(artifactsMs, () => ({ artifacts: views.state.artifacts['conv-dv-1'] })),
      );
      await open();
      await settle(100, 5);
      expect(screen.getAllByRole('button', { name: /^View \d/ })).toHaveLength(3);
      expect(selectedButtons()).toEqual(['View 2 · Currently used by the app']);
      expect(selected()).toBe('art-2');
    });

    it('is an artifact made while the page is open, once its button shows', async () => {
      withArtifacts(2);
      await open();
      expect(selected()).toBe('art-2');
      views.addArtifact('conv-dv-1', { id: 'art-3', message_id: 'm3', name: 'View 3' });
      views.reply('conv-dv-1', made(3));
      for (const event of service.api.events)
        applyLiveEvent({ dispatch: service.store.dispatch, getState: service.store.getState }, JSON.stringify(event));
      await settle();
      expect(selectedButtons()).toEqual(['View 3']);
      expect(selected()).toBe('art-3');
    });
  });
});

// The user goes to another page while a creation or an update is on its
// way: its answer does not take them back, nor open anything.
describe('answers that come after the user went elsewhere', () => {
  const openBar = async () => {
    views.addView({ id: 'dv-1', code: '' });
    conversations['conv-dv-1'] = [
      {
        id: 'm1',
        role: 'assistant',
        content: 'Made it.',
        created_at: '2026-01-05T09:00:00',
        tool_calls: [{ id: 'c1', name: 'generate_data_view_artifact_pandas', args: { name: 'Orders' } }],
      },
    ];
    views.addArtifact('conv-dv-1', { id: 'art-1', message_id: 'm1', name: 'Orders' });
    act(() => {
      service.store.dispatch(navigateTo('data-view-detail/dv-1'));
      service.store.dispatch(setSelectedArtifact({ conversationId: 'conv-dv-1', artifactId: 'art-1' }));
    });
    renderInStore(service.store, <DataSourceBar />);
    await settle();
    expect(screen.getByTestId('data-source-bar').textContent).toContain('Use Orders as your data source.');
    await user.click(screen.getByRole('button', { name: 'Continue' }));
  };
  const openList = async (press: string) => {
    views.addView({ id: 'dv-saved', name: 'Orders', code: 'import duckdb' });
    act(() => void service.store.dispatch(navigateTo('data-views')));
    renderInStore(service.store, <DataViewsPage />);
    await settle();
    if (press === 'Create new project') await user.click(screen.getByRole('button', { name: /Orders/ }));
    await user.click(screen.getByRole('button', { name: press }));
  };

  it.each<[string, string, string, () => Promise<void>]>([
    ['"Create Data View"', 'POST', '/ai-studio/data-views', () => openList('Create Data View')],
    [
      '"Create new project" of a saved view',
      'POST',
      '/ai-studio/projects/from-data-view',
      () => openList('Create new project'),
    ],
    ['"Continue" of the data source bar', 'PUT', '/ai-studio/data-views/:id', openBar],
  ])('%s', async (_case, method, path, press) => {
    const rule = gate.hold(method, path);
    await press();
    const answer = await rule.next();
    act(() => void service.store.dispatch(navigateTo('user-settings')));
    await answer.release();
    await settle();
    expect(service.store.getState().routing).toMatchObject({ app: 'user-settings', path: [] });
    expect(service.store.getState().project.selected_project_id).toBeNull();
    expect(service.store.getState().frame.showOnboardingModal).toBe(false);
  });
});

// The bar's update of one view, on its way or failed, while the user opens
// another view: that view's bar is its own, and its control acts on it.
describe('the data source bar of the view the user went to', () => {
  it.each<[string, 'pending' | 500]>([
    ['still on its way', 'pending'],
    ['failed', 500],
  ])("shows that view's choice while the other view's update is %s", async (_case, how) => {
    for (const [id, name] of [
      ['dv-1', 'Orders'],
      ['dv-2', 'Rows'],
    ] as const) {
      views.addView({ id, code: '' });
      conversations[`conv-${id}`] = [
        {
          id: `m-${id}`,
          role: 'assistant',
          content: 'Made it.',
          created_at: '2026-01-05T09:00:00',
          tool_calls: [{ id: `c-${id}`, name: 'generate_data_view_artifact_pandas', args: { name } }],
        },
      ];
      views.addArtifact(`conv-${id}`, { id: `art-${id}`, message_id: `m-${id}`, name });
      service.store.dispatch(setSelectedArtifact({ conversationId: `conv-${id}`, artifactId: `art-${id}` }));
    }
    const updates = gate.hold('PUT', '/ai-studio/data-views/:id', { answer: 'release' });
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    renderInStore(service.store, <DataSourceBar />);
    await settle();
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    const first = await updates.next();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
    await settle();
    if (how !== 'pending') await first.fail(how, 'Generation quota used up');
    await settle();
    const bar = screen.getByTestId('data-source-bar');
    expect(bar.textContent).toContain('Use Rows as your data source.');
    expect(within(bar).getByRole('button', { name: 'Continue' }).hasAttribute('disabled')).toBe(false);
    if (how === 'pending') await first.release();
    await settle();
  });
});

// The move of one project's data to the chat, on its way, while the user
// opens another project's data: that project's bar offers its own move.
it("the bar of another project's data offers its own move while the first project's is on its way", async () => {
  service.analytics.variants = { 'enable-data-views': { value: 'on' } };
  service.api.studio.state.projects.push(structuredClone(existingProject), structuredClone(salesProject));
  const moves = gate.hold('POST', '/ai-studio/data-views/from-data-module');
  act(() => {
    service.store.dispatch(setSelectedProjectId(existingProject.project_id));
    service.store.dispatch(setSelectedComponentKey('data'));
    service.store.dispatch(navigateTo('component-details'));
  });
  renderInStore(service.store, <DataSourceBar />);
  await settle();
  await user.click(screen.getByRole('button', { name: 'Switch to chat' }));
  const first = await moves.next();
  act(() => {
    service.store.dispatch(setSelectedProjectId(salesProject.project_id));
    service.store.dispatch(setSelectedComponentKey('data'));
  });
  await settle();
  expect(screen.getByRole('button', { name: 'Switch to chat' }).hasAttribute('disabled')).toBe(false);
  await first.release();
  await settle();
});

// The user leaves the list while the press's request is on its way and
// comes back: the press is still under way, and a second one sends nothing.
describe('a press of the data views list, after leaving and coming back', () => {
  it.each<[string, string]>([
    ['Create Data View', '/ai-studio/data-views'],
    ['Create new project', '/ai-studio/projects/from-data-view'],
  ])('"%s" sends once', async (press, path) => {
    views.addView({ id: 'dv-saved', name: 'Orders', code: 'import duckdb' });
    const rule = gate.hold('POST', path);
    const pressIt = async () => {
      act(() => void service.store.dispatch(navigateTo('data-views')));
      renderInStore(service.store, <DataViewsPage />);
      await settle();
      if (press === 'Create new project') await user.click(screen.getByRole('button', { name: /Orders/ }));
      const control = screen.getByRole('button', { name: press });
      if (!control.hasAttribute('disabled')) await user.click(control);
      await settle();
    };
    await pressIt();
    const first = await rule.next();
    cleanup();
    act(() => void service.store.dispatch(navigateTo('user-settings')));
    await pressIt();
    expect(screen.getByRole('button', { name: press }).hasAttribute('disabled')).toBe(true);
    await first.release();
    await settle();
    await gate.releaseAll();
    expect(rule.held).toHaveLength(1);
  });
});

describe('the conversation, when its answers come late or fail', () => {
  const open = async (id = 'dv-1') => {
    act(() => void service.store.dispatch(navigateTo(`data-view-detail/${id}`)));
    renderInStore(service.store, <DataViewDetailPage knock={async () => undefined} />);
    await settle();
  };
  const box = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const asksToRun = (): Message => ({
    id: 'm1',
    role: 'assistant',
    content: 'May I count the rows?',
    created_at: '2026-01-05T09:00:00',
    tool_calls: [{ id: 'c1', name: 'execute_python', args: { code: 'print(1)', description: 'Count rows' } }],
  });

  // Each control is off until the answer of the request it sent.
  it.each<[string, string, string, () => Promise<void>]>([
    [
      '"Accept & Execute"',
      'POST',
      '/ai-studio/conversations/:id/tool-calls/:call/respond',
      () => user.dblClick(screen.getByRole('button', { name: 'Accept & Execute' })),
    ],
    [
      '"Decline" after "Accept & Execute"',
      'POST',
      '/ai-studio/conversations/:id/tool-calls/:call/respond',
      async () => {
        await user.click(screen.getByRole('button', { name: 'Accept & Execute' }));
        await user.click(screen.getByRole('button', { name: 'Decline' }));
      },
    ],
    [
      'Escape that interrupts the assistant',
      'DELETE',
      '/ai-studio/conversations/:id/tasks',
      () => user.keyboard('{Escape}{Escape}'),
    ],
  ])('%s sends once until its answer', async (_case, method, path, press) => {
    views.addView({ id: 'dv-1' });
    conversations['conv-dv-1'] = [asksToRun()];
    const rule = gate.hold(method, path);
    await open();
    if (method === 'DELETE')
      act(() => void service.store.dispatch(setTyping({ conversationId: 'conv-dv-1', isTyping: true })));
    await press();
    const sent = await rule.next();
    await settle();
    expect(rule.held).toHaveLength(1);
    await sent.release();
    await settle();
    expect(rule.held).toHaveLength(1);
  });

  // A read of the messages on its way (after a live event) was answered
  // before the message was sent: the message stays in the conversation
  // until the service has answered the send, and leaves it when the send fails.
  it.each<[string, 'release' | 500]>([
    ['answered', 'release'],
    ['failed', 500],
  ])('keeps a message just sent when an older read of the messages answers (its send then %s)', async (_c, how) => {
    views.addView({ id: 'dv-1' });
    conversations['conv-dv-1'] = [{ id: 'm1', role: 'assistant', content: 'Hello', created_at: '2026-01-05T09:00:00' }];
    await open();
    const reads = gate.hold('GET', '/ai-studio/conversations/:id/messages', { times: 1 });
    const event = { event: 'conversation/message', conversation_id: 'conv-dv-1', message_id: 'm1', content: 'Hello' };
    act(() => applyLiveEvent(service.store, JSON.stringify(event)));
    const read = await reads.next();
    const send = gate.hold('POST', '/ai-studio/conversations/:id/messages', { answer: 'release' });
    await user.type(box(), 'please join orders{Enter}');
    const sent = await send.next();
    await read.release();
    await settle();
    expect(within(screen.getByTestId('conversation-messages')).queryByText('please join orders')).not.toBeNull();
    if (how === 'release') await sent.release();
    else await sent.fail(how, 'model overloaded');
    await settle();
    const list = within(screen.getByTestId('conversation-messages'));
    expect(list.queryByText('please join orders') !== null).toBe(how === 'release');
  });

  // The user leaves the view while the message is on its way and comes
  // back before its send fails: the message goes back into the box, with why.
  it('puts a failed message back when the user came back while it was on its way', async () => {
    views.addView({ id: 'dv-1' });
    views.addView({ id: 'dv-2' });
    const send = gate.hold('POST', '/ai-studio/conversations/:id/messages', { answer: 'release' });
    await open('dv-1');
    await user.type(box(), 'please join orders{Enter}');
    const sent = await send.next();
    for (const id of ['dv-2', 'dv-1']) {
      act(() => void service.store.dispatch(navigateTo(`data-view-detail/${id}`)));
      await settle();
    }
    await sent.fail(500, 'model overloaded');
    await settle();
    expect(box().value).toBe('please join orders');
    expect(screen.getByText('model overloaded')).toBeTruthy();
  });

  it('puts a failed message back only into its own conversation', async () => {
    views.addView({ id: 'dv-1' });
    views.addView({ id: 'dv-2' });
    const send = gate.hold('POST', '/ai-studio/conversations/:id/messages', { answer: 'release' });
    await open('dv-1');
    await user.type(box(), 'please join orders{Enter}');
    const sent = await send.next();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
    await settle();
    await sent.fail(500, 'model overloaded');
    await settle();
    expect(box().value).toBe('');
    expect(screen.queryByText('model overloaded')).toBeNull();
    expect(service.store.getState().conversation.typingStatus['conv-dv-1']).toBeUndefined();
    // Back on its own view, the message is in the box again, and the
    // failure is told; once only.
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    await settle();
    expect(box().value).toBe('please join orders');
    expect(screen.getByText('model overloaded')).toBeTruthy();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
    await settle();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    await settle();
    expect(screen.queryByText('model overloaded')).toBeNull();
  });

  it("keeps what a user who signed out meanwhile typed out of the next user's conversation", async () => {
    views.addView({ id: 'dv-1' });
    views.addView({ id: 'dv-2' });
    const send = gate.hold('POST', '/ai-studio/conversations/:id/messages', { answer: 'release' });
    await open('dv-1');
    await user.type(box(), 'salaries of the board{Enter}');
    const sent = await send.next();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
    await settle();
    await act(() =>
      service.store.dispatch(signOut()).then(
        () => undefined,
        () => undefined,
      ),
    );
    await settle();
    act(() => {
      service.store.dispatch(
        setAuthenticated({
          user: { ...TEST_USER, id: 'u2', email: 'u2@example.org' },
          tokenExpiresAt: Date.now() + 3_600_000,
        }),
      );
    });
    await sent.fail(500, 'model overloaded');
    await settle();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    await settle();
    expect(box().value).toBe('');
    expect(screen.queryByText('model overloaded')).toBeNull();
  });

  it.each<[string, 'release' | 500]>([
    ['is answered', 'release'],
    ['fails', 500],
  ])(
    "a credentials save that %s after the user opened another data view leaves that view's form alone",
    async (_c, how) => {
      addViewsAskingForCredentials();
      const save = gate.hold('POST', '/ai-studio/credentials', { times: 1 });
      await open('dv-1');
      await user.click(screen.getByRole('button', { name: 'Configure Credentials' }));
      await user.type(screen.getByLabelText(/password/), 'hunter2hunter2');
      await user.click(screen.getByRole('button', { name: 'Save Credentials' }));
      const first = await save.next();
      act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
      await settle();
      await user.click(screen.getByRole('button', { name: 'Configure Credentials' }));
      await user.type(screen.getByLabelText(/password/), 'swordfish');
      // Its own save is not under way.
      expect(screen.queryByRole('button', { name: 'Save Credentials' })?.hasAttribute('disabled')).toBe(false);
      if (how === 'release') await first.release();
      else await first.fail(how, 'vault locked');
      await settle();
      expect((screen.getByLabelText(/password/) as HTMLInputElement).value).toBe('swordfish');
      expect(screen.queryByRole('alert')).toBeNull();
      expect(screen.queryByRole('button', { name: 'Save Credentials' })?.hasAttribute('disabled')).toBe(false);
    },
  );

  // The user goes to another view while a file uploads and comes back: the
  // upload is still under way there (nothing more can be uploaded over it),
  // and once it has failed the view says why, as when the user stays.
  it.each<[string, 'release' | 500]>([
    ['is answered', 'release'],
    ['fails', 500],
  ])(
    'a file still uploading when the user comes back to its view keeps the message box and the upload off until it %s',
    async (_case, how) => {
      views.addView({ id: 'dv-1' });
      views.addView({ id: 'dv-2' });
      const uploads = gate.hold('POST', '/ai-studio/data-views/:id/upload-file');
      await open('dv-1');
      const input = document.querySelector<HTMLInputElement>('input[accept=".csv,.parquet"]')!;
      await user.upload(input, new File(['x,y\n1,2\n'], 'orders.csv', { type: 'text/csv' }));
      const first = await uploads.next();
      act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
      await settle();
      act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
      await settle();
      expect(box().disabled).toBe(true);
      expect(screen.getByRole('button', { name: 'Upload file' }).hasAttribute('disabled')).toBe(true);
      if (how === 'release') {
        await first.release();
        await settle();
      } else {
        // It fails while the user is away again: back on the view, it says why.
        act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
        await settle();
        await first.fail(how, 'Unreadable file');
        act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
        await settle();
        expect(screen.getByText('Unreadable file')).toBeTruthy();
        await user.click(screen.getByRole('button', { name: 'Dismiss' }));
        expect(screen.queryByText('Unreadable file')).toBeNull();
      }
      expect(box().disabled).toBe(false);
    },
  );

  // The save stays the view's own: back on it, the user sees it still under
  // way (and cannot send it twice), or why it failed, with the typed values.
  it.each<[string, 'pending' | 500, (form: () => HTMLElement) => void]>([
    [
      'still on its way',
      'pending',
      () => expect(screen.getByRole('button', { name: 'Saving...' }).hasAttribute('disabled')).toBe(true),
    ],
    [
      'failed',
      500,
      () => expect(screen.getByRole('alert').textContent).toBe('Failed to save credentials: vault locked'),
    ],
  ])('a credentials save %s while the user was on another view shows so back on its own', async (_c, how, check) => {
    addViewsAskingForCredentials();
    const save = gate.hold('POST', '/ai-studio/credentials', { times: 1, answer: 'release' });
    await open('dv-1');
    await user.click(screen.getByRole('button', { name: 'Configure Credentials' }));
    await user.type(screen.getByLabelText(/password/), 'hunter2hunter2');
    await user.click(screen.getByRole('button', { name: 'Save Credentials' }));
    const first = await save.next();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-2')));
    await settle();
    if (how !== 'pending') await first.fail(how, 'vault locked');
    await settle();
    act(() => void service.store.dispatch(navigateTo('data-view-detail/dv-1')));
    await settle();
    if (!screen.queryByLabelText(/password/))
      await user.click(screen.getByRole('button', { name: 'Configure Credentials' }));
    expect((screen.getByLabelText(/password/) as HTMLInputElement).value).toBe('hunter2hunter2');
    check(() => screen.getByTestId('data-view-detail'));
    if (how === 'pending') await first.release();
    await settle();
  });

  it('keeps the typed credentials with the reason when their save fails', async () => {
    views.addView({ id: 'dv-1', artifact_id: 'art-1' });
    conversations['conv-dv-1'] = [
      {
        id: 'm3',
        role: 'assistant',
        content: 'Done.',
        created_at: '2026-01-05T09:02:00',
        tool_calls: [{ id: 'c2', name: 'generate_data_view_artifact_pandas', args: { name: 'Rows' } }],
      },
    ];
    views.addArtifact('conv-dv-1', {
      id: 'art-1',
      message_id: 'm3',
      name: 'Rows',
      credentials: [{ key: 'password', required: true }],
      has_credentials_configured: false,
    });
    const save = gate.hold('POST', '/ai-studio/credentials', { answer: 'release' });
    await open();
    await user.click(screen.getByRole('button', { name: 'Configure Credentials' }));
    await user.type(screen.getByLabelText(/password/), 'hunter2hunter2');
    await user.click(screen.getByRole('button', { name: 'Save Credentials' }));
    await (await save.next()).fail(500, 'vault locked');
    await settle();
    expect((screen.getByLabelText(/password/) as HTMLInputElement).value).toBe('hunter2hunter2');
    expect(screen.getByRole('alert').textContent).toBe('Failed to save credentials: vault locked');
    expect(screen.getByRole('button', { name: 'Save Credentials' }).hasAttribute('disabled')).toBe(false);
  });
});
