// The layout of one generation's timeline: a row per component, a bar per
// run, each bar split by the kinds of tokens it used. Seconds from the
// earliest start, or runs laid end to end by duration when no run has a
// start time. Drawn as SVG by the dialog; nothing here draws.

import type { GenerationLog, GenerationRun } from './generationLogs';

export type TokenKind = 'cacheRead' | 'cacheCreation' | 'prompt' | 'completion';
export const TOKEN_KINDS: TokenKind[] = ['cacheRead', 'cacheCreation', 'prompt', 'completion'];

export interface TimelineSegment {
  kind: TokenKind;
  start: number;
  end: number;
}

export interface TimelineBar {
  runFolder: string;
  start: number;
  end: number;
  segments: TimelineSegment[];
  // A later run of the same component exists: the end gets a red tick.
  retried: boolean;
}

export interface TimelineRow {
  componentKey: string;
  bars: TimelineBar[];
}

export interface TimelineLayout {
  rows: TimelineRow[];
  // The right end of the axis, in seconds.
  span: number;
  height: number;
  timed: boolean;
}

const seconds = (value: number | undefined) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;

function tokens(run: GenerationRun): Record<TokenKind, number> {
  const u = run.run_info_data?.token_usage ?? {};
  return {
    cacheRead: seconds(u.cache_read_input_tokens),
    cacheCreation: seconds(u.cache_creation_input_tokens),
    prompt: seconds(u.prompt_tokens),
    completion: seconds(u.completion_tokens),
  };
}

function split(start: number, end: number, run: GenerationRun): TimelineSegment[] {
  const counts = tokens(run);
  const total = TOKEN_KINDS.reduce((sum, kind) => sum + counts[kind], 0);
  if (total === 0) return [];
  const segments: TimelineSegment[] = [];
  let at = start;
  for (const kind of TOKEN_KINDS) {
    if (counts[kind] === 0) continue;
    const next = at + ((end - start) * counts[kind]) / total;
    segments.push({ kind, start: at, end: next });
    at = next;
  }
  return segments;
}

export const timelineHeight = (components: number) => Math.max(300, components * 50 + 120);

export function timelineLayout(log: GenerationLog): TimelineLayout {
  const startOf = (run: GenerationRun) => Date.parse(run.run_info_data?.started_at ?? '');
  const timed = log.components.some((c) => c.runs.some((r) => !Number.isNaN(startOf(r))));
  const origin = timed
    ? Math.min(...log.components.flatMap((c) => c.runs.map(startOf)).filter((t) => !Number.isNaN(t)))
    : 0;

  let cursor = 0;
  const rows: TimelineRow[] = [];
  for (const component of log.components) {
    const placed: Omit<TimelineBar, 'retried'>[] = [];
    for (const run of component.runs) {
      const info = run.run_info_data ?? {};
      let start: number;
      let end: number;
      if (timed) {
        const at = startOf(run);
        // Without a start of its own a run cannot be placed on a clock.
        if (Number.isNaN(at)) continue;
        start = (at - origin) / 1000;
        const completed = Date.parse(info.completed_at ?? '');
        end = Number.isNaN(completed)
          ? start + seconds(info.duration_seconds)
          : Math.max(start, (completed - origin) / 1000);
      } else {
        start = cursor;
        end = cursor + seconds(info.duration_seconds);
        cursor = end;
      }
      placed.push({ runFolder: run.run_folder, start, end, segments: split(start, end, run) });
    }
    if (placed.length === 0) continue;
    placed.sort((a, b) => a.start - b.start);
    rows.push({
      componentKey: component.component_key,
      bars: placed.map((bar, i) => ({ ...bar, retried: i < placed.length - 1 })),
    });
  }
  // Latest first start at the top.
  rows.sort((a, b) => b.bars[0]!.start - a.bars[0]!.start);
  const span = Math.max(0, ...rows.flatMap((r) => r.bars.map((b) => b.end)));
  return { rows, span, height: timelineHeight(rows.length), timed };
}
