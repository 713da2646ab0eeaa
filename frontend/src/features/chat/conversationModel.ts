// What the conversation shows of its messages, worked out without a DOM.

export interface ToolCall {
  id: string;
  name: string;
  args?: Record<string, unknown>;
}

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  message_type?: string | null;
  created_at: string;
  tool_calls?: unknown[];
}

export interface ChatArtifact {
  id: string;
  message_id?: string | null;
  name?: string | null;
  code?: string | null;
  spec?: string | null;
  credentials?: { key: string; required: boolean }[];
  superseded_by?: string | null;
  has_credentials_configured?: boolean;
  execution_status?: 'pending' | 'failed' | 'success' | null;
  execution_error?: string | null;
}

export const EXECUTE_PYTHON = 'execute_python';
export const ARTIFACT_TOOLS = ['generate_data_view_artifact_duckdb', 'generate_data_view_artifact_pandas'];

export function toolCalls(message: ChatMessage): ToolCall[] {
  return (message.tool_calls ?? []).filter(
    (call): call is ToolCall =>
      typeof call === 'object' &&
      call !== null &&
      typeof (call as ToolCall).id === 'string' &&
      typeof (call as ToolCall).name === 'string',
  );
}

export const isShown = (message: ChatMessage) => message.role !== 'tool' && message.message_type !== 'log_event';

// The text of a message as shown: structured answers meant for the app show
// nothing, an upload only its first line.
export function shownText(message: ChatMessage): string {
  const text = message.content ?? '';
  if (message.role === 'assistant') {
    const trimmed = text.trim();
    if ((trimmed.startsWith('[') && trimmed.endsWith(']')) || (trimmed.startsWith('{') && trimmed.endsWith('}')))
      return '';
  }
  if (message.role === 'user' && message.message_type === 'file_upload') return text.split('\n')[0] ?? '';
  return text;
}

// "Monday, Jan 5", with the year when it is not this one.
export function dateLine(at: Date, now: Date): string {
  return at.toLocaleDateString('en-US', {
    weekday: 'long',
    month: 'short',
    day: 'numeric',
    ...(at.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}),
  });
}

export type ConversationRow =
  { kind: 'date'; text: string; key: string } | { kind: 'message'; message: ChatMessage; key: string };

// The shown messages, oldest first, with a date line whenever the day changes.
export function conversationRows(messages: readonly ChatMessage[], now: Date): ConversationRow[] {
  const rows: ConversationRow[] = [];
  let day = '';
  for (const message of messages) {
    if (!isShown(message)) continue;
    const at = new Date(message.created_at);
    const thisDay = Number.isNaN(at.getTime()) ? day : at.toDateString();
    if (thisDay !== day && !Number.isNaN(at.getTime())) {
      rows.push({ kind: 'date', text: dateLine(at, now), key: `date-${thisDay}` });
      day = thisDay;
    }
    rows.push({ kind: 'message', message, key: message.id });
  }
  return rows;
}

// A Python run waits for the user's answer until a later message carries
// the tool's result.
export function awaitsAnswer(messages: readonly ChatMessage[], index: number): boolean {
  return !messages.slice(index + 1).some((m) => m.role === 'tool');
}

export function hasPendingExecution(messages: readonly ChatMessage[]): boolean {
  return messages.some(
    (message, i) => toolCalls(message).some((call) => call.name === EXECUTE_PYTHON) && awaitsAnswer(messages, i),
  );
}

// The artifact a message's generating call made, unless a newer one replaced it.
export function artifactOf(
  message: ChatMessage,
  artifacts: readonly ChatArtifact[],
): { artifact: ChatArtifact; name: string } | null {
  const call = toolCalls(message).find((c) => ARTIFACT_TOOLS.includes(c.name));
  if (!call) return null;
  const artifact = artifacts.find((a) => a.message_id === message.id && !a.superseded_by);
  if (!artifact) return null;
  const name = typeof call.args?.name === 'string' && call.args.name !== '' ? call.args.name : 'Data View Artifact';
  return { artifact, name };
}

export function readArtifacts(answer: unknown): ChatArtifact[] {
  const list = (answer as { artifacts?: unknown } | null | undefined)?.artifacts;
  return Array.isArray(list) ? (list as ChatArtifact[]) : [];
}
