// The application outline the setup flow edits and sends for generation.

export interface OutlineItem {
  id: string;
  initial_prompt: string;
  prompt_title?: string;
}

export interface ProjectOutline {
  project_name: string;
  project_description: string;
  charts: OutlineItem[];
  global_filters: OutlineItem[];
  theme?: { initial_prompt: string } | null;
  other_details?: string;
  finalized?: boolean;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function items(value: unknown): OutlineItem[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is Record<string, unknown> => item !== null && typeof item === 'object')
    .map((item) => ({
      id: String(item.id ?? ''),
      initial_prompt: text(item.initial_prompt),
      ...(typeof item.prompt_title === 'string' ? { prompt_title: item.prompt_title } : {}),
    }));
}

// The outline as the service answered it, with missing parts empty.
export function readOutline(answer: unknown): ProjectOutline {
  const raw = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const theme = raw.theme !== null && typeof raw.theme === 'object' ? (raw.theme as Record<string, unknown>) : null;
  return {
    project_name: text(raw.project_name),
    project_description: text(raw.project_description),
    charts: items(raw.charts),
    global_filters: items(raw.global_filters),
    theme: theme ? { initial_prompt: text(theme.initial_prompt) } : null,
    other_details: text(raw.other_details),
  };
}

// The body of the generation request: blank items dropped, finalized.
export function finalizeOutline(outline: ProjectOutline): ProjectOutline & { finalized: true } {
  const filled = (list: OutlineItem[]) => list.filter((item) => item.initial_prompt.trim() !== '');
  return {
    ...outline,
    charts: filled(outline.charts),
    global_filters: filled(outline.global_filters),
    finalized: true,
  };
}

// An id of the current time in milliseconds, moved on past ids in use.
export function timeId(now: number, taken: Iterable<string>, prefix = ''): string {
  const used = new Set(taken);
  let at = now;
  while (used.has(`${prefix}${at}`)) at++;
  return `${prefix}${at}`;
}

export function itemLabel(item: OutlineItem): string {
  return item.prompt_title || item.initial_prompt.split('\n')[0] || '';
}
