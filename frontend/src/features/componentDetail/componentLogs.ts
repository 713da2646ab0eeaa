// The log records a component emitted while running, as the logs tab shows
// them: read from the answer's lines, kept when they are this component's,
// grouped by request, ordered.

export interface LogRecord {
  timestamp: string;
  level: string;
  message: string;
  filename: string;
  lineno: number | null;
  request_id: string;
  call_stack: string;
}

export interface LogGroup {
  requestId: string;
  records: LogRecord[];
}

export type LogOrder = 'asc' | 'desc';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// A line is a record from its first "{" on; lines without one, or that do
// not parse, are skipped.
export function parseLogLines(logs: string): LogRecord[] {
  const records: LogRecord[] = [];
  for (const line of logs.split(/\r?\n/)) {
    if (line.trim() === '') continue;
    const start = line.indexOf('{');
    if (start < 0) continue;
    let value: unknown;
    try {
      value = JSON.parse(line.slice(start));
    } catch {
      continue;
    }
    if (typeof value !== 'object' || value === null || Array.isArray(value)) continue;
    const r = value as Record<string, unknown>;
    records.push({
      timestamp: text(r.timestamp),
      level: text(r.level),
      message: text(r.message),
      filename: text(r.filename),
      lineno: typeof r.lineno === 'number' ? r.lineno : null,
      request_id: text(r.request_id),
      call_stack: text(r.call_stack),
    });
  }
  return records;
}

export function isComponentRecord(record: LogRecord, filename: string): boolean {
  if (filename === '') return false;
  if (record.filename === filename) return true;
  const bare = filename.endsWith('.py') ? filename.slice(0, -3) : filename;
  if (record.filename === 'preview_utils.py' && record.level === 'error') {
    if (record.message.includes(filename) || record.message.includes(bare)) return true;
  }
  return record.call_stack.includes(filename);
}

const byTimestamp = (a: LogRecord, b: LogRecord) =>
  a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0;

export function groupLogs(records: LogRecord[], order: LogOrder): LogGroup[] {
  const groups = new Map<string, LogRecord[]>();
  for (const record of records) {
    const id = record.request_id || 'unknown';
    const group = groups.get(id);
    if (group) group.push(record);
    else groups.set(id, [record]);
  }
  const sorted = [...groups].map(([requestId, list]) => ({ requestId, records: [...list].sort(byTimestamp) }));
  sorted.sort((a, b) => byTimestamp(a.records[0]!, b.records[0]!));
  if (order === 'desc') {
    sorted.reverse();
    for (const group of sorted) group.records.reverse();
  }
  return sorted;
}

export function componentLogGroups(logs: string, filename: string, order: LogOrder = 'asc'): LogGroup[] {
  return groupLogs(
    parseLogLines(logs).filter((r) => isComponentRecord(r, filename)),
    order,
  );
}

// The gap to the previous record of the group.
export function formatGap(ms: number): string {
  if (!Number.isFinite(ms) || ms < 1) return '+0s';
  if (ms < 1000) return `+${Math.floor(ms)}ms`;
  return `+${(ms / 1000).toFixed(1)}s`;
}

export function gapBetween(previous: LogRecord | undefined, record: LogRecord): string | null {
  if (!previous) return null;
  return formatGap(Date.parse(record.timestamp) - Date.parse(previous.timestamp));
}

// Everything up to and including "/uploads/<project id>/" of an absolute
// path goes: the user sees paths inside the project. A path begins with a
// slash or a drive letter where a word may begin, never inside a relative
// path ("data/uploads/..."). A quoted path runs to its quote, whatever
// blanks its folder names hold. Elsewhere folder names may hold blanks
// ("C:\Users\user name", "Application Support") but neither begin nor end
// with one, so that a path is not run together with the words before it.
const FOLDER = `[^\\s"'\\\\/](?:[^"'\\\\/\\r\\n]*[^\\s"'\\\\/])?`;
const PATH_START = `(?:(?<![A-Za-z0-9_])[A-Za-z]:|(?<![^\\s"'\`(\\[{<=:,;]))[\\\\/]`;

export function stripUploadPaths(message: string, projectId: string): string {
  if (projectId === '') return message;
  const id = projectId.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const tail = `uploads[\\\\/]${id}[\\\\/]`;
  const quoted = new RegExp(`(["'])(?:[A-Za-z]:)?[\\\\/](?:(?!\\1)[^\\r\\n])*?(?<=[\\\\/])${tail}`, 'g');
  const bare = new RegExp(`${PATH_START}(?:${FOLDER}[\\\\/])*?${tail}`, 'g');
  return message.replace(quoted, '$1').replace(bare, '');
}

export const isErrorRecord = (record: LogRecord) => record.level === 'error' || record.level === 'critical';

export const MESSAGE_LINES_SHOWN = 10;

export function foldMessage(message: string, expanded: boolean): { text: string; folded: boolean } {
  const lines = message.split('\n');
  if (lines.length <= MESSAGE_LINES_SHOWN) return { text: message, folded: false };
  return expanded
    ? { text: message, folded: false }
    : { text: `${lines.slice(0, MESSAGE_LINES_SHOWN).join('\n')}\n...`, folded: true };
}

export function groupHeading(timestamp: string, locale?: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  return date.toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    second: '2-digit',
  });
}

export function recordTime(timestamp: string, locale?: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  return date.toLocaleString(locale, {
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    second: '2-digit',
    fractionalSecondDigits: 1,
  });
}
