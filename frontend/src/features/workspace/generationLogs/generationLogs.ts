// The generation-logs record (staff view) and what the dialog derives from
// it: the rewritten timestamps, the token summary and the sections of a
// prompts text. All pure; the dialog draws the results as text.

export interface TokenUsage {
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  cache_creation_input_tokens?: number;
  cache_read_input_tokens?: number;
  prompt_tokens_details?: { cached_tokens?: number };
}

export interface RunInfo {
  session_id?: string;
  duration_seconds?: number;
  started_at?: string;
  completed_at?: string;
  token_usage?: TokenUsage;
}

export interface GenerationRun {
  run_folder: string;
  prompts_content?: string;
  run_info_content?: string;
  run_info_data?: RunInfo | null;
}

export interface GenerationComponent {
  component_key: string;
  runs: GenerationRun[];
}

export interface GenerationLog {
  timestamp: string;
  generation_info_content?: string;
  components: GenerationComponent[];
}

const n = (value: number | undefined) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// "YYYYMMDD?HHMMSS" (any one separator) as "YYYY-MM-DD HH:MM:SS".
export function readableTimestamp(timestamp: string): string {
  const m = /^(\d{4})(\d{2})(\d{2}).(\d{2})(\d{2})(\d{2})$/.exec(timestamp);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}` : timestamp;
}

export function sessionIds(log: GenerationLog): string[] {
  const ids = new Set<string>();
  for (const c of log.components)
    for (const r of c.runs) if (r.run_info_data?.session_id) ids.add(r.run_info_data.session_id);
  return [...ids].sort();
}

export function generationTitle(log: GenerationLog): string {
  const ids = sessionIds(log);
  return ids.length > 0 ? `${readableTimestamp(log.timestamp)} - ${ids.join(', ')}` : readableTimestamp(log.timestamp);
}

export function hasTokenUsage(run: GenerationRun): boolean {
  const u = run.run_info_data?.token_usage;
  if (!u) return false;
  return (
    n(u.cache_read_input_tokens) > 0 ||
    n(u.cache_creation_input_tokens) > 0 ||
    n(u.prompt_tokens) > 0 ||
    n(u.completion_tokens) > 0
  );
}

export interface TokenTotals {
  cacheRead: number;
  cacheCreation: number;
  prompt: number;
  completion: number;
}

export interface TokenSummary {
  successfulRuns: number;
  extraRetryRuns: number;
  // Per generation with timed runs: earliest start to latest completion.
  durations: number[];
  totals: TokenTotals;
}

export function tokenSummary(logs: GenerationLog[]): TokenSummary {
  const totals: TokenTotals = { cacheRead: 0, cacheCreation: 0, prompt: 0, completion: 0 };
  let successfulRuns = 0;
  let extraRetryRuns = 0;
  const durations: number[] = [];
  for (const log of logs) {
    let first = Infinity;
    let last = -Infinity;
    for (const component of log.components) {
      const counted = component.runs.filter(hasTokenUsage);
      if (counted.length > 0) successfulRuns += 1;
      extraRetryRuns += Math.max(0, counted.length - 1);
      for (const run of counted) {
        const u = run.run_info_data!.token_usage!;
        totals.cacheRead += n(u.cache_read_input_tokens);
        totals.cacheCreation += n(u.cache_creation_input_tokens);
        totals.prompt += n(u.prompt_tokens);
        totals.completion += n(u.completion_tokens);
        const start = Date.parse(run.run_info_data?.started_at ?? '');
        const end = Date.parse(run.run_info_data?.completed_at ?? '');
        if (!Number.isNaN(start)) first = Math.min(first, start);
        if (!Number.isNaN(end)) last = Math.max(last, end);
      }
    }
    if (Number.isFinite(first) && Number.isFinite(last) && last >= first) durations.push((last - first) / 1000);
  }
  return { successfulRuns, extraRetryRuns, durations, totals };
}

export function summaryHeading(summary: TokenSummary): string {
  const spans = summary.durations.map((d) => `${d.toFixed(1)}s`);
  const total = summary.durations.reduce((a, b) => a + b, 0);
  const time = spans.length > 1 ? `${spans.join(' + ')} = ${total.toFixed(1)}s` : (spans[0] ?? '0.0s');
  const retries = summary.extraRetryRuns > 0 ? ` + ${summary.extraRetryRuns} extra retry runs` : '';
  return `Total Token Usage (${summary.successfulRuns} successful runs, ${time})${retries}`;
}

export interface PromptSection {
  title: string | null;
  text: string;
}

// Sections start at header blocks: a line of five or more "-", an
// upper-case title line, another line of five or more "-".
export function promptSections(prompts: string): PromptSection[] {
  const lines = prompts.split('\n');
  const rule = (line: string | undefined) => line !== undefined && /^-{5,}\s*$/.test(line);
  const titleLine = (line: string | undefined) =>
    line !== undefined && line.trim() !== '' && line === line.toUpperCase() && /[A-Z]/.test(line);
  const sections: PromptSection[] = [];
  let current: PromptSection = { title: null, text: '' };
  const body: string[] = [];
  const flush = () => {
    current.text = body.join('\n').trim();
    if (current.title !== null || current.text !== '') sections.push(current);
    body.length = 0;
  };
  for (let i = 0; i < lines.length; i++) {
    if (rule(lines[i]) && titleLine(lines[i + 1]) && rule(lines[i + 2])) {
      flush();
      current = { title: lines[i + 1]!.trim(), text: '' };
      i += 2;
      continue;
    }
    body.push(lines[i]!);
  }
  flush();
  return sections;
}

export type SectionPart = { kind: 'text'; text: string } | { kind: 'tag'; tag: string; text: string };

// <tag>...</tag> blocks of a user section, split out to be shown as labelled
// text blocks (never as markup).
export function tagBlocks(text: string): SectionPart[] {
  const parts: SectionPart[] = [];
  const pattern = /<([A-Za-z_][\w-]*)>([\s\S]*?)<\/\1>/g;
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > at) parts.push({ kind: 'text', text: text.slice(at, m.index) });
    parts.push({ kind: 'tag', tag: m[1]!, text: m[2]!.trim() });
    at = m.index + m[0].length;
  }
  if (at < text.length) parts.push({ kind: 'text', text: text.slice(at) });
  return parts.filter((p) => p.kind === 'tag' || p.text.trim() !== '');
}

export type SectionView = 'tags' | 'code' | 'text';

export function sectionView(section: PromptSection): SectionView {
  if (section.title?.includes('USER')) return 'tags';
  return /^\d+:/.test(section.text) ? 'code' : 'text';
}
