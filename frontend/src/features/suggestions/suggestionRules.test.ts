import { describe, expect, it, vi } from 'vitest';
import {
  editedTitle,
  imageProblem,
  startSuggestionGeneration,
  suggestionRows,
  suggestionState,
} from './suggestionRules';

const c = (component_key: string, status: string | null) => ({ component_key, status });

describe('the state of a suggestion', () => {
  it.each([
    ['no components', [], { state: 'idle' }],
    ['one generating', [c('a', 'complete'), c('b', 'patching_code')], { state: 'generating', componentKey: 'b' }],
    [
      'an error beside a completed one',
      [c('a', 'complete'), c('b', 'error')],
      { state: 'error', text: 'Generation failed' },
    ],
    ['a completed one', [c('a', null)], { state: 'completed', componentKey: 'a' }],
    ['an unknown status', [c('a', 'queued')], { state: 'idle' }],
  ])('%s', (_case, components, expected) => {
    expect(suggestionState({ components })).toEqual(expected);
  });

  it('titles an edit by its first line, cut at 50 characters', () => {
    expect(editedTitle('Short\nmore')).toBe('Short');
    expect(editedTitle('x'.repeat(60))).toBe(`${'x'.repeat(50)}...`);
  });
});

describe('rows', () => {
  const s = (id: string, category: string) => ({ id, category, initial_prompt: id });
  it('keeps rows with visible suggestions in order, and always the image row', () => {
    const rows = suggestionRows(
      [s('1', 'compare'), s('2', 'visualization_showcase'), s('3', 'pivot')],
      new Set(['3']),
      false,
    );
    expect(rows.map((r) => [r.key, r.suggestions.map((x) => x.id)])).toEqual([
      ['visualization_showcase', ['2']],
      ['compare', ['1']],
      ['from_image', []],
    ]);
    expect(suggestionRows([], new Set(), true)).toHaveLength(9);
  });
});

describe('an image for a chart', () => {
  const MiB = 1024 * 1024;
  it.each([
    [{ size: 0, type: 'image/png' }, 'Image file is empty'],
    [{ size: 10 * MiB, type: 'image/png' }, null],
    [{ size: 10 * MiB + 1, type: 'image/png' }, 'Image file is too large. Maximum size is 10MB'],
    [{ size: 10, type: 'image/svg+xml' }, 'Unsupported image format. Please use PNG, JPEG, GIF, or WebP'],
    [{ size: 10, type: 'image/webp' }, null],
  ])('%o', (file, problem) => {
    expect(imageProblem(file)).toBe(problem);
  });
});

describe('starting suggestion generation', () => {
  const noWait = async () => {};
  it.each([
    ['a first success', [{ ok: true }], true, 1, []],
    ['a 409 is success and not retried', [{ ok: false, status: 409, error: 'busy' }], true, 1, []],
    [
      'failures, then success',
      [{ ok: false, status: 500, error: 'x' }, { ok: false, error: 'y' }, { ok: true }],
      true,
      3,
      ['Attempt 1 failed. Retrying in 1000ms...', 'Attempt 2 failed. Retrying in 2000ms...'],
    ],
    [
      'four failures',
      Array(4).fill({ ok: false, status: 500, error: 'x' }),
      false,
      4,
      [
        'Attempt 1 failed. Retrying in 1000ms...',
        'Attempt 2 failed. Retrying in 2000ms...',
        'Attempt 3 failed. Retrying in 4000ms...',
      ],
    ],
  ] as const)('%s', async (_case, answers, started, calls, warnings) => {
    const queue = [...answers];
    const start = vi.fn(async () => queue.shift() as never);
    const log = { warn: vi.fn(), error: vi.fn() };
    await expect(startSuggestionGeneration(start, noWait, log)).resolves.toBe(started);
    expect(start).toHaveBeenCalledTimes(calls);
    expect(log.warn.mock.calls.map((call) => call[0])).toEqual(warnings);
    expect(log.error).toHaveBeenCalledTimes(started ? 0 : 1);
  });
});
