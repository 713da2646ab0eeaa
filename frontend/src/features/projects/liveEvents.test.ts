import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DataApiClient } from '../../clients/dataApiClient';
import { dataViewsApi } from './dataViewsEndpoints';
import { projectsApi } from './projectsEndpoints';
import { createStore, type AppStore, type RootState } from '../../app/store';
import { waitForBackend } from '../../app/appSlice';
import { setTyping } from './conversationSlice';
import { setSelectedProjectId } from './projectSlice';
import type { UserProfile } from '../signIn';
import { signedInState } from '../../../test/signedInState';

// A socket the test opens, closes and talks through.
class FakeSocket {
  static made: FakeSocket[] = [];
  onopen: (() => void) | null = null;
  onclose: ((event: { reason: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  close() {
    this.onclose?.({ reason: 'closed' });
  }
  receive(event: unknown) {
    this.onmessage?.({ data: typeof event === 'string' ? event : JSON.stringify(event) });
  }
}

const fetchMock = vi.fn<typeof fetch>();
let store: AppStore;
const last = () => FakeSocket.made.at(-1)!;

function makeStore() {
  const state = signedInState(undefined, { id: 'u1', email: 'u1@example.org' } as UserProfile);
  store = createStore(state, { WebSocket: FakeSocket as unknown as typeof WebSocket });
  store.dispatch(waitForBackend.fulfilled(true, 'r', undefined));
  return store;
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2025, 0, 1, 12) });
  FakeSocket.made = [];
  vi.stubGlobal('fetch', fetchMock);
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  store.close();
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

describe('the live-event socket', () => {
  it('opens once the service is ready and reopens after 0.5 s doubling to 10 s, from 0.5 s again after an open', async () => {
    makeStore();
    expect(FakeSocket.made.map((s) => s.url)).toEqual(['ws://127.0.0.1:9000/ws']);
    store.dispatch({ type: 'websocket/connect' });
    expect(FakeSocket.made).toHaveLength(1);

    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = FakeSocket.made.length;
      const closedAt = Date.now();
      last().close();
      while (FakeSocket.made.length === before) await vi.advanceTimersByTimeAsync(100);
      waits.push(Date.now() - closedAt);
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 10000, 10000]);
    last().onopen!();
    last().close();
    await vi.advanceTimersByTimeAsync(500);
    expect(FakeSocket.made).toHaveLength(9);
  });

  it('logs a message that is no event and goes on', () => {
    makeStore();
    last().receive('{not json');
    last().receive({ event: 'nobody/knows' });
    expect(console.error).toHaveBeenCalledWith(
      'WebSocket error:',
      expect.stringMatching(/^Invalid JSON in WebSocket message: /),
    );
    expect(console.error).toHaveBeenCalledWith(
      'WebSocket error:',
      'Invalid JSON in WebSocket message: Unexpected value: nobody/knows',
    );
  });
});

describe('events', () => {
  const messages = (conversationId: string) =>
    dataViewsApi.endpoints.getConversationMessages.select({ conversationId })(store.getState()).data;

  it('adds an assistant message once, in time order, and ends the typing', async () => {
    makeStore();
    fetchMock.mockImplementation(
      async () =>
        new Response(
          JSON.stringify([
            { id: 'm2', role: 'user', content: 'later', created_at: '2025-01-01T13:00:00Z' },
            { id: 'm1', role: 'user', content: 'first', created_at: '2025-01-01T11:00:00Z' },
          ]),
        ),
    );
    const subscription = store.dispatch(
      dataViewsApi.endpoints.getConversationMessages.initiate({ conversationId: 'c1' }),
    );
    await subscription;
    expect(messages('c1')!.map((m) => m.id)).toEqual(['m1', 'm2']);
    fetchMock.mockImplementation(() => new Promise(() => undefined));
    store.dispatch(setTyping({ conversationId: 'c1', isTyping: true, action: 'thinking' }));

    const event = {
      event: 'conversation/message',
      conversation_id: 'c1',
      message_id: 'a1',
      content: 'Hello',
      tool_calls: [],
    };
    last().receive(event);
    last().receive(event);
    expect(messages('c1')!.map((m) => [m.id, m.role])).toEqual([
      ['m1', 'user'],
      ['a1', 'assistant'],
      ['m2', 'user'],
    ]);
    expect(store.getState().conversation.typingStatus).toEqual({});
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock.mock.calls.map(([url]) => url).filter((u) => String(u).endsWith('/c1/messages'))).toHaveLength(2);

    // Later than every cached message: it goes last.
    vi.setSystemTime(Date.UTC(2025, 0, 1, 14));
    last().receive({ ...event, message_id: 'a2' });
    expect(messages('c1')!.map((m) => m.id)).toEqual(['m1', 'a1', 'm2', 'a2']);
    subscription.unsubscribe();
  });

  it('writes a task status and fetches again only what belongs to that project', async () => {
    makeStore();
    fetchMock.mockImplementation(async () => new Response('{"tasks":[]}'));
    const p1 = store.dispatch(projectsApi.endpoints.getActiveTasks.initiate({ projectId: 'p1' }));
    const p2 = store.dispatch(projectsApi.endpoints.getActiveTasks.initiate({ projectId: 'p2' }));
    await Promise.all([p1, p2]);
    fetchMock.mockClear();

    const payload = { project_id: 'p1', task_id: 't1', status: 'running', component_id: 'c9' };
    last().receive({ event: 'component_generation/status', payload });
    await vi.advanceTimersByTimeAsync(0);
    expect(
      projectsApi.endpoints.getTaskStatus.select({ projectId: 'p1', taskId: 't1' })(store.getState()).data,
    ).toEqual(payload);
    expect(fetchMock.mock.calls.map(([url]) => String(url))).toEqual([
      'http://127.0.0.1:9000/ai-studio/projects/p1/tasks',
    ]);
    p1.unsubscribe();
    p2.unsubscribe();
  });

  it.each([
    [
      { event: 'conversation/typing', conversation_id: 'c1', is_typing: true, action: 'searching' },
      (s: RootState) => s.conversation.typingStatus,
      { c1: { isTyping: true, action: 'searching' } },
    ],
    [
      { event: 'preview/ready', project_id: 'p1', reload_hash: 'h', port: 8051 },
      (s: RootState) => s.project.appPreview,
      { status: 'running', error: null, port: 8051 },
    ],
    [
      { event: 'preview/ready', project_id: 'p2', reload_hash: 'h', port: 8051 },
      (s: RootState) => s.project.appPreview,
      { status: 'stopped', error: null, port: null },
    ],
    [{ event: 'authentication/error' }, (s: RootState) => s.auth.status, 'unauthenticated'],
    [{ event: 'llm_client/tokens_consumed', tokens: 3 }, (s: RootState) => s.auth.status, 'authenticated'],
  ])('applies %j', (event, read, expected) => {
    makeStore();
    store.dispatch(setSelectedProjectId('p1'));
    last().receive(event);
    expect(read(store.getState())).toEqual(expected);
  });
});
