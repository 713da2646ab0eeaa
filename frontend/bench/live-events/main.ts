// 1,000 "conversation/message" events into a cached conversation of 1,000
// messages, handled as the socket hands them over; the service's answers
// to the refetches come from memory.

import { DataApiClient } from '../../src/clients/dataApiClient';
import { dataViewsApi } from '../../src/features/projects/dataViewsEndpoints';
import { createInitialState, createStore, type RootState } from '../../src/app/store';
import { applyLiveEvent } from '../../src/features/projects/liveEvents';

const SEEDED = 1000;
const EVENTS = 1000;
const start = Date.UTC(2025, 0, 1);
const seed = Array.from({ length: SEEDED }, (_, i) => ({
  id: `m${i}`,
  role: i % 2 ? 'assistant' : 'user',
  content: `message ${i} `.repeat(8),
  created_at: new Date(start + i * 1000).toISOString(),
}));
const seedText = JSON.stringify(seed);
window.fetch = async () => new Response(seedText, { headers: { 'content-type': 'application/json' } });
DataApiClient.setBaseUrl('http://127.0.0.1:9');

async function run() {
  const initial = createInitialState();
  const state: RootState = { ...initial, app: { ...initial.app, initialization: { status: 'success', error: null } } };
  const store = createStore(state, { WebSocket: class {} as unknown as typeof WebSocket });
  const subscription = store.dispatch(
    dataViewsApi.endpoints.getConversationMessages.initiate({ conversationId: 'c1' }),
  );
  await subscription;
  const events = Array.from({ length: EVENTS }, (_, i) =>
    JSON.stringify({
      event: 'conversation/message',
      conversation_id: 'c1',
      message_id: `a${i}`,
      content: `reply ${i}`,
      tool_calls: [],
    }),
  );
  const api = { dispatch: store.dispatch, getState: store.getState };
  const t0 = performance.now();
  for (const text of events) applyLiveEvent(api as never, text);
  const handled = performance.now() - t0;
  const cached = dataViewsApi.endpoints.getConversationMessages.select({ conversationId: 'c1' })(store.getState()).data;
  await Promise.all(store.dispatch(dataViewsApi.util.getRunningQueriesThunk()));
  const settled = performance.now() - t0;
  subscription.unsubscribe();
  store.close();
  return { handledMs: handled, settledMs: settled, cachedAfter: cached?.length ?? 0 };
}

(window as unknown as { benchResult: Promise<unknown> }).benchResult = run();
