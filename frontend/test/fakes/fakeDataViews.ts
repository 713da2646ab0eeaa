// Data views in the fake Python service: the views, their conversations'
// artifacts, stored credentials (the names are reported, never the values)
// and a preview server port. The assistant's side of a conversation is
// scripted by the test through `reply`, which sends the live events a real
// service sends and keeps the message for the next read.

import type { Message, RouteHandler, ScriptedAnswer } from './fakeDataApi';

export interface FakeDataView {
  id: string;
  key: string;
  name: string;
  code: string;
  spec: string;
  working_code: string;
  conversation_id: string;
  artifact_id: string | null;
  use_duckdb: boolean;
  created_at: string;
  updated_at: string;
}

export interface FakeArtifact {
  id: string;
  message_id: string;
  name: string;
  code: string;
  spec: string;
  credentials: { key: string; required: boolean }[];
  superseded_by: string | null;
  has_credentials_configured: boolean;
  execution_status: 'pending' | 'failed' | 'success' | null;
  execution_error: string | null;
}

export interface DataViewsState {
  views: FakeDataView[];
  artifacts: Record<string, FakeArtifact[]>;
  credentials: Record<string, Record<string, string>>;
  executions: { dataViewId: string; artifactId: string; send_feedback: unknown }[];
  toolAnswers: { conversationId: string; toolCallId: string; body: unknown }[];
  previewPort: number | null;
  logs: string;
}

export interface FakeDataViews {
  state: DataViewsState;
  addView(fields: Partial<FakeDataView> & { id: string }): FakeDataView;
  // The assistant answers: typing on, the message, typing off.
  reply(conversationId: string, message: Partial<Message> & { id: string }): void;
  addArtifact(conversationId: string, artifact: Partial<FakeArtifact> & { id: string; message_id: string }): void;
}

const json = (body: unknown, status = 200): ScriptedAnswer => ({ status, body });

export function installDataViewRoutes(
  route: (method: string, pattern: string, handler: RouteHandler) => void,
  push: (event: unknown) => void,
  conversations: Record<string, Message[]>,
  // The answer for a view or credential the fake does not hold.
  unknown: () => ScriptedAnswer,
  now: () => string = () => new Date().toISOString(),
): FakeDataViews {
  const state: DataViewsState = {
    views: [],
    artifacts: {},
    credentials: {},
    executions: [],
    toolAnswers: [],
    previewPort: null,
    logs: '',
  };
  let counter = 0;
  const parse = (body: string): Record<string, unknown> => {
    try {
      return JSON.parse(body) as Record<string, unknown>;
    } catch {
      return {};
    }
  };
  const view = (id: string | undefined) => state.views.find((v) => v.id === id);
  const addMessage = (conversationId: string, message: Message) => {
    (conversations[conversationId] ??= []).push(message);
  };

  const fakes: FakeDataViews = {
    state,
    addView(fields) {
      const created: FakeDataView = {
        key: `data_view_${fields.id}`,
        name: `View ${fields.id}`,
        code: '',
        spec: '',
        working_code: '',
        conversation_id: `conv-${fields.id}`,
        artifact_id: null,
        use_duckdb: false,
        created_at: now(),
        updated_at: now(),
        ...fields,
      };
      state.views.push(created);
      return created;
    },
    reply(conversationId, message) {
      push({ event: 'conversation/typing', conversation_id: conversationId, is_typing: true, action: 'writing' });
      const stored: Message = { role: 'assistant', content: '', created_at: now(), tool_calls: [], ...message };
      addMessage(conversationId, stored);
      push({
        event: 'conversation/message',
        conversation_id: conversationId,
        message_id: stored.id,
        content: stored.content,
        tool_calls: stored.tool_calls,
      });
    },
    addArtifact(conversationId, artifact) {
      (state.artifacts[conversationId] ??= []).push({
        name: 'Artifact',
        code: '',
        spec: '',
        credentials: [],
        superseded_by: null,
        has_credentials_configured: true,
        execution_status: 'success',
        execution_error: null,
        ...artifact,
      });
    },
  };

  route('GET', '/ai-studio/data-views', () => json({ data_views: state.views }));
  route('POST', '/ai-studio/data-views', (request) => {
    const body = parse(request.body);
    const created = fakes.addView({
      id: `dv-${++counter}`,
      key: String(body.key ?? ''),
      name: String(body.name ?? ''),
      use_duckdb: body.use_duckdb === true,
    });
    return json(created);
  });
  route('GET', '/ai-studio/data-views/:id', (_r, { id }) => (view(id) ? json(view(id)) : unknown()));
  route('PUT', '/ai-studio/data-views/:id', (request, { id }) => {
    const found = view(id);
    if (!found) return unknown();
    Object.assign(found, parse(request.body), { updated_at: now() });
    return json(found);
  });
  route('DELETE', '/ai-studio/data-views/:id', (_r, { id }) => {
    state.views = state.views.filter((v) => v.id !== id);
    return json({ status: 'deleted' });
  });
  route('POST', '/ai-studio/data-views/:id/preview', () => json({ status: 'started', port: state.previewPort }));
  route('DELETE', '/ai-studio/data-views/:id/preview', () => json({ status: 'stopped' }));
  route('GET', '/ai-studio/data-views/:id/preview', () => json({ status: 'running', port: state.previewPort }));
  route('GET', '/ai-studio/data-views/:id/preview/logs', () => json({ logs: state.logs }));
  route('POST', '/ai-studio/data-views/:id/artifacts/:artifact/execute', (request, { id, artifact }) => {
    state.executions.push({ dataViewId: id!, artifactId: artifact!, send_feedback: parse(request.body).send_feedback });
    for (const artifacts of Object.values(state.artifacts))
      for (const found of artifacts) if (found.id === artifact) found.execution_status = 'success';
    return json({ status: 'success' });
  });
  route('POST', '/ai-studio/data-views/:id/reset-conversation', (_r, { id }) => {
    const found = view(id);
    if (!found) return unknown();
    delete conversations[found.conversation_id];
    delete state.artifacts[found.conversation_id];
    return json({ status: 'reset' });
  });
  route('GET', '/ai-studio/conversations/:id/artifacts', (_r, { id }) =>
    json({ artifacts: state.artifacts[id!] ?? [] }),
  );
  route('POST', '/ai-studio/conversations/:id/messages', (request, { id }) => {
    const body = parse(request.body);
    addMessage(id!, { id: `m-${++counter}`, role: 'user', content: String(body.message ?? ''), created_at: now() });
    return json({ status: 'accepted' });
  });
  route('POST', '/ai-studio/conversations/:id/tool-calls/:call/respond', (request, { id, call }) => {
    state.toolAnswers.push({ conversationId: id!, toolCallId: call!, body: parse(request.body) });
    addMessage(id!, { id: `tool-${++counter}`, role: 'tool', content: 'done', created_at: now() });
    return json({ status: 'ok' });
  });
  route('DELETE', '/ai-studio/conversations/:id/tasks', () => json({ status: 'cancelled' }));
  route('GET', '/ai-studio/credentials/:key', (_r, { key }) => {
    const values = state.credentials[key!];
    return values ? json({ key, properties: Object.keys(values) }) : unknown();
  });
  route('POST', '/ai-studio/credentials', (request) => {
    const body = parse(request.body);
    const key = String(body.key ?? '');
    const values = (body.value ?? {}) as Record<string, string>;
    state.credentials[key] = { ...state.credentials[key], ...values };
    for (const artifacts of Object.values(state.artifacts))
      for (const artifact of artifacts)
        if (artifact.credentials.every((c) => !c.required || c.key in state.credentials[key]!))
          artifact.has_credentials_configured = true;
    return json({ key, properties: Object.keys(state.credentials[key]!) });
  });
  return fakes;
}
