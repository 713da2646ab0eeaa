import { describe, expect, it } from 'vitest';
import {
  generationTitle,
  promptSections,
  readableTimestamp,
  sectionView,
  summaryHeading,
  tagBlocks,
  tokenSummary,
  type GenerationLog,
  type GenerationRun,
} from './generationLogs';
import { timelineLayout } from './timeline';

const run = (folder: string, info: GenerationRun['run_info_data']): GenerationRun => ({
  run_folder: folder,
  run_info_data: info,
});
const usage = (prompt: number, completion: number, cacheRead = 0, cacheCreation = 0) => ({
  prompt_tokens: prompt,
  completion_tokens: completion,
  cache_read_input_tokens: cacheRead,
  cache_creation_input_tokens: cacheCreation,
});

const timed: GenerationLog = {
  timestamp: '20260310_120000',
  components: [
    {
      component_key: 'theme',
      runs: [
        run('t1', {
          session_id: 's2',
          started_at: '2026-03-10T12:00:00Z',
          completed_at: '2026-03-10T12:00:10Z',
          token_usage: usage(100, 100),
        }),
      ],
    },
    {
      component_key: 'bar_chart',
      runs: [
        run('b2', {
          session_id: 's1',
          started_at: '2026-03-10T12:00:20Z',
          completed_at: '2026-03-10T12:00:30Z',
          token_usage: usage(0, 50, 150),
        }),
        run('b1', {
          session_id: 's2',
          started_at: '2026-03-10T12:00:05Z',
          completed_at: '2026-03-10T12:00:15Z',
          token_usage: usage(10, 0),
        }),
      ],
    },
    { component_key: 'no_runs', runs: [] },
  ],
};

const untimed: GenerationLog = {
  timestamp: '20260310-130000',
  components: [
    {
      component_key: 'a',
      runs: [run('a1', { duration_seconds: 4, token_usage: usage(1, 1) }), run('a2', { duration_seconds: 2 })],
    },
    { component_key: 'b', runs: [run('b1', { duration_seconds: 3 })] },
  ],
};

describe('the timeline of a generation', () => {
  it('with start times: seconds from the earliest start, latest first row on top, retried runs ticked', () => {
    const layout = timelineLayout(timed);
    expect(layout.timed).toBe(true);
    expect(layout.rows.map((r) => r.componentKey)).toEqual(['bar_chart', 'theme']);
    const [bar, theme] = layout.rows;
    expect(bar!.bars.map((b) => [b.runFolder, b.start, b.end, b.retried])).toEqual([
      ['b1', 5, 15, true],
      ['b2', 20, 30, false],
    ]);
    expect(theme!.bars[0]!.segments).toEqual([
      { kind: 'prompt', start: 0, end: 5 },
      { kind: 'completion', start: 5, end: 10 },
    ]);
    expect(bar!.bars[1]!.segments).toEqual([
      { kind: 'cacheRead', start: 20, end: 27.5 },
      { kind: 'completion', start: 27.5, end: 30 },
    ]);
    expect(layout.span).toBe(30);
    expect(layout.height).toBe(300);
  });

  it('without start times: runs laid end to end by duration', () => {
    const layout = timelineLayout(untimed);
    expect(layout.timed).toBe(false);
    expect(layout.rows.map((r) => [r.componentKey, r.bars.map((b) => [b.start, b.end, b.retried])])).toEqual([
      ['b', [[6, 9, false]]],
      [
        'a',
        [
          [0, 4, true],
          [4, 6, false],
        ],
      ],
    ]);
    expect(layout.rows[1]!.bars[1]!.segments).toEqual([]);
    expect(layout.span).toBe(9);
  });

  it('grows with the number of components', () => {
    const many: GenerationLog = {
      timestamp: 'x',
      components: Array.from({ length: 6 }, (_, i) => ({
        component_key: `c${i}`,
        runs: [run(`r${i}`, { duration_seconds: 1 })],
      })),
    };
    expect(timelineLayout(many).height).toBe(420);
  });
});

describe('the token summary', () => {
  it('counts successful runs, extra retries and per-generation spans', () => {
    const summary = tokenSummary([timed, untimed]);
    expect(summary).toEqual({
      successfulRuns: 3,
      extraRetryRuns: 1,
      durations: [30],
      totals: { cacheRead: 150, cacheCreation: 0, prompt: 111, completion: 151 },
    });
    expect(summaryHeading(summary)).toBe('Total Token Usage (3 successful runs, 30.0s) + 1 extra retry runs');
    expect(summaryHeading({ ...summary, durations: [30, 12.25], extraRetryRuns: 0 })).toBe(
      'Total Token Usage (3 successful runs, 30.0s + 12.3s = 42.3s)',
    );
  });

  it('titles a generation with its time and sorted sessions', () => {
    expect(readableTimestamp('20260310_120000')).toBe('2026-03-10 12:00:00');
    expect(readableTimestamp('garbage')).toBe('garbage');
    expect(generationTitle(timed)).toBe('2026-03-10 12:00:00 - s1, s2');
    expect(generationTitle(untimed)).toBe('2026-03-10 13:00:00');
  });
});

describe('prompts text', () => {
  const prompts = [
    'preamble',
    '-----',
    'SYSTEM PROMPT',
    '--------',
    'You write charts.',
    '-----',
    'USER MESSAGE',
    '-----',
    'Make <data_schema>a, b</data_schema> into <chart>bar</chart>.',
    '-----',
    'not a title',
    '-----',
    '-----',
    'CODE',
    '-----',
    '1: import x',
  ].join('\n');

  it('splits at header blocks only', () => {
    const sections = promptSections(prompts);
    expect(sections.map((s) => s.title)).toEqual([null, 'SYSTEM PROMPT', 'USER MESSAGE', 'CODE']);
    expect(sections[2]!.text).toContain('not a title');
    expect(sections.map(sectionView)).toEqual(['text', 'text', 'tags', 'code']);
  });

  it('splits tag blocks out of a user section, as text', () => {
    expect(tagBlocks('Make <data_schema>a, b</data_schema> into <chart><b>bar</b></chart>.')).toEqual([
      { kind: 'text', text: 'Make ' },
      { kind: 'tag', tag: 'data_schema', text: 'a, b' },
      { kind: 'text', text: ' into ' },
      { kind: 'tag', tag: 'chart', text: '<b>bar</b>' },
      { kind: 'text', text: '.' },
    ]);
  });
});
