// Suggestions as the page shows them: their state, titles, rows, the image
// a chart may be made from, and the start of their generation with retries.

export interface SuggestionComponentState {
  component_key: string;
  status: string | null;
}

export interface SuggestionRecord {
  id: string;
  category: string;
  initial_prompt: string;
  components?: SuggestionComponentState[];
}

export type SuggestionState =
  | { state: 'idle' }
  | { state: 'generating'; componentKey: string }
  | { state: 'error'; text: string }
  | { state: 'completed'; componentKey: string };

// Generating wins over an error, an error over a completed chart.
export function suggestionState(suggestion: Pick<SuggestionRecord, 'components'>): SuggestionState {
  const components = suggestion.components ?? [];
  if (components.length === 0) return { state: 'idle' };
  const busy = components.find((c) => ['generating', 'patching_code', 'patching_spec'].includes(c.status ?? ''));
  if (busy) return { state: 'generating', componentKey: busy.component_key };
  if (components.some((c) => c.status === 'error')) return { state: 'error', text: 'Generation failed' };
  const done = components.find((c) => c.status === 'complete' || c.status === 'idle' || c.status === null);
  return done ? { state: 'completed', componentKey: done.component_key } : { state: 'idle' };
}

export const promptTitle = (prompt: string) => prompt.split('\n')[0] ?? '';

export function editedTitle(prompt: string): string {
  const title = promptTitle(prompt);
  return title.length > 50 ? `${title.slice(0, 50)}...` : title;
}

export const CATEGORIES: { key: string; title: string }[] = [
  { key: 'visualization_showcase', title: 'Make a graph...' },
  { key: 'change_over_time', title: 'View changes over time...' },
  { key: 'compare', title: 'Compare side-by-side...' },
  { key: 'look_up', title: 'Look up...' },
  { key: 'compute', title: 'Create a tool or calculator...' },
  { key: 'top_n', title: 'Show the top...' },
  { key: 'pivot', title: 'Pivot...' },
  { key: 'user_context', title: 'User context based charts...' },
  { key: 'from_image', title: 'Start creating...' },
];

export interface Row {
  key: string;
  title: string;
  suggestions: SuggestionRecord[];
  loading: boolean;
}

// One row per category in order; a row without visible suggestions goes
// unless it is loading, except "from_image", which always shows.
export function suggestionRows(suggestions: SuggestionRecord[], hidden: ReadonlySet<string>, loading: boolean): Row[] {
  return CATEGORIES.map(({ key, title }) => ({
    key,
    title,
    suggestions: suggestions.filter((s) => s.category === key && !hidden.has(s.id)),
    loading,
  })).filter((row) => row.key === 'from_image' || row.loading || row.suggestions.length > 0);
}

export const IMAGE_LIMIT_BYTES = 10 * 1024 * 1024;
export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
export const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.webp'];

export function imageProblem(file: { size: number; type: string }): string | null {
  if (file.size === 0) return 'Image file is empty';
  if (file.size > IMAGE_LIMIT_BYTES)
    return `Image file is too large. Maximum size is ${IMAGE_LIMIT_BYTES / 1024 / 1024}MB`;
  if (!IMAGE_TYPES.includes(file.type)) return 'Unsupported image format. Please use PNG, JPEG, GIF, or WebP';
  return null;
}

export const START_RETRY_WAITS_MS = [1000, 2000, 4000];

// The start of suggestion generation: three retries after the first try; a
// 409 (already running) counts as started.
export async function startSuggestionGeneration(
  start: () => Promise<{ ok: true } | { ok: false; status?: number; error: unknown }>,
  wait: (ms: number) => Promise<void>,
  log: Pick<Console, 'warn' | 'error'> = console,
  waits: number[] = START_RETRY_WAITS_MS,
): Promise<boolean> {
  for (let attempt = 0; ; attempt++) {
    const result = await start();
    if (result.ok || result.status === 409) return true;
    const delay = waits[attempt];
    if (delay === undefined) {
      log.error('Failed to start suggestions generation:', result.error);
      return false;
    }
    log.warn(`Attempt ${attempt + 1} failed. Retrying in ${delay}ms...`);
    await wait(delay);
  }
}
