import { describe, expect, it } from 'vitest';
import {
  artifactOf,
  awaitsAnswer,
  conversationRows,
  dateLine,
  hasPendingExecution,
  shownText,
  type ChatMessage,
} from './conversationModel';

const message = (id: string, fields: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: 'assistant',
  content: id,
  created_at: '2026-01-05T10:00:00',
  ...fields,
});

describe('the conversation rows', () => {
  const now = new Date('2026-03-01T12:00:00');

  it.each([
    ['2026-01-05T10:00:00', 'Monday, Jan 5'],
    ['2025-12-31T23:00:00', 'Wednesday, Dec 31, 2025'],
  ])('dates %s as %s', (at, text) => {
    expect(dateLine(new Date(at), now)).toBe(text);
  });

  it('puts a date line before the first message of each day and hides tool and log messages', () => {
    const rows = conversationRows(
      [
        message('a', { created_at: '2026-01-05T09:00:00' }),
        message('t', { role: 'tool', created_at: '2026-01-05T09:01:00' }),
        message('b', { created_at: '2026-01-05T18:00:00' }),
        message('l', { message_type: 'log_event', created_at: '2026-01-06T09:00:00' }),
        message('c', { created_at: '2026-01-07T09:00:00' }),
      ],
      now,
    );
    expect(rows.map((r) => (r.kind === 'date' ? r.text : r.message.id))).toEqual([
      'Monday, Jan 5',
      'a',
      'b',
      'Wednesday, Jan 7',
      'c',
    ]);
  });

  it.each<[Partial<ChatMessage>, string]>([
    [{ content: ' {"rows": 3} ' }, ''],
    [{ content: '[1, 2]' }, ''],
    [{ content: '{ not closed' }, '{ not closed'],
    [{ role: 'user', content: '[1, 2]' }, '[1, 2]'],
    [{ role: 'user', message_type: 'file_upload', content: 'orders.csv\nrows: 20\ncolumns: 4' }, 'orders.csv'],
  ])('shows %j as %j', (fields, text) => {
    expect(shownText(message('m', fields))).toBe(text);
  });
});

describe('tool calls', () => {
  const run = message('run', { tool_calls: [{ id: 'c1', name: 'execute_python', args: { code: 'print(1)' } }] });

  it('waits for an answer until a later tool message', () => {
    expect(awaitsAnswer([run, message('x')], 0)).toBe(true);
    expect(hasPendingExecution([run])).toBe(true);
    expect(awaitsAnswer([run, message('r', { role: 'tool' })], 0)).toBe(false);
    expect(hasPendingExecution([run, message('r', { role: 'tool' })])).toBe(false);
  });

  it('names the artifact of a generating call and skips a superseded one', () => {
    const made = message('gen', {
      tool_calls: [{ id: 'c2', name: 'generate_data_view_artifact_duckdb', args: { name: 'Orders' } }],
    });
    const unnamed = message('gen2', {
      tool_calls: [{ id: 'c3', name: 'generate_data_view_artifact_pandas', args: {} }],
    });
    const artifacts = [
      { id: 'a1', message_id: 'gen' },
      { id: 'a2', message_id: 'gen2' },
      { id: 'a0', message_id: 'run', superseded_by: 'a1' },
    ];
    expect(artifactOf(made, artifacts)).toEqual({ artifact: artifacts[0], name: 'Orders' });
    expect(artifactOf(unnamed, artifacts)?.name).toBe('Data View Artifact');
    expect(artifactOf(run, artifacts)).toBeNull();
    expect(artifactOf(made, [{ id: 'a1', message_id: 'gen', superseded_by: 'a9' }])).toBeNull();
  });
});
