// The Python service's live-event socket. It opens once the service is ready
// and, whenever it closes, opens again after a wait that starts at 0.5 s and
// doubles up to 10 s (back to 0.5 s once a socket opened), so that a service
// that is down is not hammered. Nothing is ever sent on it; each message is
// one event applied to the cache and the slices. Each open reads again the
// task statuses and outlines the events keep current.

import {
  createAction,
  createListenerMiddleware,
  original,
  type ListenerEffectAPI,
  type ThunkDispatch,
  type UnknownAction,
} from '@reduxjs/toolkit';
import { DataApiClient } from '../../clients/dataApiClient';
import { type ConversationMessage } from './dataViewsEndpoints';
import { queryApi } from '../../app/queryApi';
import { backoffDelay, type StoreServices } from '../../app/services';
import { waitForBackend } from '../../app/appSlice';
import { setUnauthenticated } from '../signIn';
import { clearTyping, setTyping } from './conversationSlice';
import { setAppPreview, triggerPreviewReload } from './projectSlice';
import type { RootState } from '../../app/store';
// The cache updates below name endpoints of these groups.
import './dataViewsEndpoints';
import './projectsEndpoints';

export const connectLiveEvents = createAction('websocket/connect');
export const liveEventsConnected = createAction('websocket/connected');
export const liveEventsDisconnected = createAction<{ reason: string }>('websocket/disconnected');
export const liveEventsError = createAction<string>('websocket/error');

type Api = ListenerEffectAPI<RootState, ThunkDispatch<RootState, StoreServices, UnknownAction>, StoreServices>;

export function liveEventAddress(baseUrl: string): string {
  return `${baseUrl.replace(/^http(s?):/, 'ws$1:').replace(/\/+$/, '')}/ws`;
}

interface TaskPayload {
  project_id?: string;
  task_id?: string;
  component_id?: string;
  [field: string]: unknown;
}

type LiveEvent = Record<string, unknown> & { event?: unknown };

const OUTLINE_EVENTS = new Set(['outline_generation/status']);
const SUGGESTION_EVENTS = new Set(['suggestions_generation/status', 'suggestion_from_image_generation/status']);
// What the events below write or have read again.
const KEPT_CURRENT_BY_EVENTS = [
  'TaskStatus',
  'ProjectOutline',
  'ChartSuggestions',
  'ActiveTasks',
  'ComponentsList',
  'Component',
  'PreviewFailures',
  'PreviewLogs',
  'ComponentPreviewLogs',
  'ConversationMessages',
  'Conversations',
] as const;

const GENERATION_EVENTS = new Set([
  'app_generation/status',
  'component_generation/status',
  'component_regenerate/status',
  'component_prompt_sync/status',
  'spec_generation/status',
]);

// The event is the newest word on the task: a status read that was on its
// way when it came was read before it (a finished task would show as
// running again), so its answer no longer changes the entry.
function writeTaskStatus(api: Pick<Api, 'dispatch'>, payload: TaskPayload): void {
  if (!payload.project_id || !payload.task_id) return;
  api.dispatch(
    queryApi.util.upsertQueryEntries(
      [
        {
          endpointName: 'getTaskStatus',
          arg: { projectId: payload.project_id, taskId: payload.task_id },
          value: payload,
        } as never,
      ],
      { ignoreEarlierFetches: true },
    ),
  );
}

function taskEvent(api: Pick<Api, 'dispatch'>, name: string, payload: TaskPayload): void {
  const projectId = payload.project_id ?? '';
  if (OUTLINE_EVENTS.has(name)) {
    writeTaskStatus(api, payload);
    api.dispatch(queryApi.util.invalidateTags([{ type: 'ProjectOutline', id: projectId }]));
  } else if (SUGGESTION_EVENTS.has(name)) {
    writeTaskStatus(api, payload);
    api.dispatch(queryApi.util.invalidateTags([{ type: 'ChartSuggestions', id: projectId }]));
  } else {
    api.dispatch(queryApi.util.invalidateTags([{ type: 'ActiveTasks', id: projectId }]));
    writeTaskStatus(api, payload);
    api.dispatch(
      queryApi.util.invalidateTags([
        { type: 'ComponentsList', id: projectId },
        { type: 'PreviewFailures', id: projectId },
        { type: 'PreviewLogs', id: projectId },
        ...(payload.component_id
          ? [
              'Component' as const,
              { type: 'ComponentPreviewLogs' as const, id: `${projectId}:${payload.component_id}` },
            ]
          : []),
        { type: 'ChartSuggestions', id: projectId },
      ]),
    );
  }
}

// Where the message goes in a list in time order: after every message not
// later than it, as appending and a stable sort by time would place it.
function insertionIndex(messages: readonly ConversationMessage[], message: ConversationMessage): number {
  let low = 0;
  let high = messages.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (messages[middle]!.created_at <= message.created_at) low = middle + 1;
    else high = middle;
  }
  return low;
}

function conversationMessage(api: Pick<Api, 'dispatch' | 'getState'>, event: LiveEvent): void {
  const conversationId = String(event.conversation_id ?? '');
  const message: ConversationMessage = {
    id: String(event.message_id ?? ''),
    conversation_id: conversationId,
    role: 'assistant',
    content: typeof event.content === 'string' ? event.content : String(event.content ?? ''),
    message_type: null,
    created_at: new Date().toISOString(),
    tool_calls: (event.tool_calls as unknown[] | undefined) ?? [],
  };
  // Read on the original list: touching every element of a draft of a long
  // conversation would cost far more per event than the event itself.
  api.dispatch(
    queryApi.util.updateQueryData(
      'getConversationMessages' as never,
      { conversationId } as never,
      ((draft: ConversationMessage[]) => {
        const messages = original(draft) ?? draft;
        if (messages.some((m) => m.id === message.id)) return;
        const at = insertionIndex(messages, message);
        // Nearly always the newest: appending spares moving the others.
        if (at === messages.length) draft.push(message);
        else draft.splice(at, 0, message);
      }) as never,
    ),
  );
  api.dispatch(clearTyping(conversationId));
  api.dispatch(
    queryApi.util.invalidateTags([
      { type: 'ConversationMessages', id: conversationId },
      { type: 'Conversations', id: `${conversationId}/artifacts` },
    ]),
  );
}

// Applies one message of the socket; a message that is not a known event
// reports why.
export function applyLiveEvent(api: Pick<Api, 'dispatch' | 'getState'>, text: string): void {
  let event: LiveEvent;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed === null || typeof parsed !== 'object') throw new SyntaxError('not an object');
    event = parsed as LiveEvent;
  } catch (error) {
    api.dispatch(liveEventsError(`Invalid JSON in WebSocket message: ${(error as Error).message}`));
    return;
  }
  const name = String(event.event);
  if (name === 'authentication/error') {
    console.warn('Authentication error received, redirecting to login');
    api.dispatch(setUnauthenticated());
  } else if (OUTLINE_EVENTS.has(name) || SUGGESTION_EVENTS.has(name) || GENERATION_EVENTS.has(name)) {
    taskEvent(api, name, (event.payload ?? {}) as TaskPayload);
  } else if (name === 'llm_client/tokens_consumed') {
    // Counted by the service; nothing to show.
  } else if (name === 'conversation/message') {
    conversationMessage(api, event);
  } else if (name === 'conversation/typing') {
    api.dispatch(
      setTyping({
        conversationId: String(event.conversation_id ?? ''),
        isTyping: event.is_typing === true,
        action: typeof event.action === 'string' ? event.action : null,
      }),
    );
  } else if (name === 'preview/reload_triggered') {
    const projectId = String(event.project_id ?? '');
    console.log(`Preview reload triggered for project ${projectId}: ${String(event.operation_description)}`);
    api.dispatch(triggerPreviewReload({ projectId, isTriggered: true }));
  } else if (name === 'preview/ready') {
    const projectId = String(event.project_id ?? '');
    const port = typeof event.port === 'number' ? event.port : null;
    console.log(
      `Preview ready for project ${projectId} with hash ${String(event.reload_hash)} on port ${String(event.port)}`,
    );
    if (projectId === api.getState().project.selected_project_id && port !== null) {
      api.dispatch(setAppPreview({ status: 'running', error: null, port }));
    }
    api.dispatch(triggerPreviewReload({ projectId, reloadHash: String(event.reload_hash ?? ''), isTriggered: false }));
  } else {
    api.dispatch(liveEventsError(`Invalid JSON in WebSocket message: Unexpected value: ${name}`));
  }
}

export function createLiveEvents(services: StoreServices) {
  const middleware = createListenerMiddleware<
    RootState,
    ThunkDispatch<RootState, StoreServices, UnknownAction>,
    StoreServices
  >({
    extra: services,
  });
  let socket: WebSocket | null = null;
  let failures = 0;
  let reconnectTimer: ReturnType<typeof setTimeout> | undefined;

  middleware.startListening({
    actionCreator: waitForBackend.fulfilled,
    effect: (_action, api) => void api.dispatch(connectLiveEvents()),
  });

  middleware.startListening({
    actionCreator: connectLiveEvents,
    effect: (_action, api) => {
      if (socket) return;
      clearTimeout(reconnectTimer);
      let opened: WebSocket;
      try {
        opened = new services.WebSocket(liveEventAddress(DataApiClient.baseUrl));
      } catch (error) {
        console.error('Failed to create WebSocket connection:', error);
        api.dispatch(liveEventsError('Failed to create WebSocket connection'));
        api.dispatch(liveEventsDisconnected({ reason: 'create_failed' }));
        return;
      }
      socket = opened;
      opened.onopen = () => {
        failures = 0;
        api.dispatch(liveEventsConnected());
      };
      opened.onclose = (event: CloseEvent) => {
        if (socket === opened) socket = null;
        api.dispatch(liveEventsDisconnected({ reason: event.reason ?? '' }));
      };
      opened.onerror = () => api.dispatch(liveEventsError('WebSocket error occurred'));
      opened.onmessage = (event: MessageEvent) => applyLiveEvent(api, String(event.data));
    },
  });

  // Events sent while no socket listened (before it opened, or while the
  // service restarted) are lost: everything they would have written or had
  // read again is read again, so a page does not wait for good on a task
  // that ended meanwhile (an outline, an app's generation, a component's) or
  // that a restarted service no longer knows.
  middleware.startListening({
    actionCreator: liveEventsConnected,
    effect: (_action, api) => void api.dispatch(queryApi.util.invalidateTags([...KEPT_CURRENT_BY_EVENTS])),
  });

  middleware.startListening({
    actionCreator: liveEventsDisconnected,
    effect: (_action, api) => {
      failures++;
      clearTimeout(reconnectTimer);
      reconnectTimer = setTimeout(
        () => api.dispatch(connectLiveEvents()),
        backoffDelay(services.liveEventsBackoff, failures),
      );
    },
  });

  middleware.startListening({
    actionCreator: liveEventsError,
    effect: (action) => console.error('WebSocket error:', action.payload),
  });

  return {
    middleware: middleware.middleware,
    // Closes the socket for good (tests and page teardown).
    close(): void {
      clearTimeout(reconnectTimer);
      middleware.clearListeners();
      const open = socket;
      socket = null;
      open?.close();
    },
  };
}
