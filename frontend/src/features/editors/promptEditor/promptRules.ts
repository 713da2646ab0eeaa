// What the prompt editor shows for a component, and which of its tasks
// decides the controls.

export const CHART_HINT =
  'Describe the chart, data analytics, dropdown options, and style and Velmora Studio will generate the Code to analyze and visualize your data and a Description that will include all of the details.';

const HINTS_BY_KEY: Record<string, string> = {
  filter_component: 'Describe the filter controls and how they should affect other components',
  data: 'Describe data transformations, calculations, or filtering logic',
  layout: 'Describe the visual arrangement and organization of components',
  theme: 'Describe colors, fonts, and styling preferences for the app',
  data_cards: 'Describe what metrics or information cards should display',
  data_table: 'Describe table columns, sorting, filtering, and formatting',
};

export function promptHint(type: string | undefined, key: string): string {
  if (type === 'chart') return CHART_HINT;
  return HINTS_BY_KEY[key] ?? 'Describe what you want this component to do and how it should behave';
}

export function typeLabel(type: string | undefined): string {
  if (type === 'data_card') return 'Data Cards';
  return (type ?? '')
    .split('_')
    .filter((word) => word !== '')
    .map((word) => word[0]!.toUpperCase() + word.slice(1))
    .join(' ');
}

export interface ActiveTask {
  task_id: string;
  type: string;
  status: string;
  component_id?: string | null;
  created_at?: string;
  message?: string | null;
}

export const PROMPT_TASK_TYPES = ['component_prompt_sync', 'component_regenerate'] as const;

export function tasksOf(answer: unknown, componentId: string | undefined): ActiveTask[] {
  const list = (answer as { active_tasks?: unknown } | undefined)?.active_tasks;
  if (!Array.isArray(list) || componentId === undefined) return [];
  return (list as ActiveTask[]).filter((task) => task.component_id === componentId);
}

export function latestPromptTask(tasks: readonly ActiveTask[]): ActiveTask | null {
  let latest: ActiveTask | null = null;
  for (const task of tasks) {
    if (!(PROMPT_TASK_TYPES as readonly string[]).includes(task.type)) continue;
    if (latest === null || (task.created_at ?? '') > (latest.created_at ?? '')) latest = task;
  }
  return latest;
}

// End of the first line: where the caret goes when a component opens.
export function firstLineEnd(text: string): number {
  const end = text.indexOf('\n');
  return end < 0 ? text.length : end;
}
