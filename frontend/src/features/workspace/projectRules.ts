// What the project pages derive from the components list, the active tasks
// and the preview failures: readiness, the new-chart gate, generation state,
// the preview area, the app error banner and the export names.

export interface ComponentEntry {
  key: string;
  name: string;
  status: string | null;
  can_delete?: boolean;
  id?: string;
}

export interface ComponentsList {
  theme?: ComponentEntry | null;
  filter_component?: ComponentEntry | null;
  data_table?: ComponentEntry | null;
  data_cards?: ComponentEntry | null;
  charts?: ComponentEntry[];
  layout?: ComponentEntry[];
}

export interface ActiveTask {
  task_id: string;
  type: string;
  status: string;
  component_id?: string | null;
  created_at?: string;
  message?: string | null;
}

export interface PreviewFailure {
  component_key: string;
  error_message: string;
}

export const IN_PROGRESS = ['generating', 'patching_code', 'patching_spec'];
export const isNotGenerated = (status: string | null | undefined) =>
  status === null || status === undefined || status === 'idle';
export const isInProgress = (status: string | null | undefined) => IN_PROGRESS.includes(status ?? '');

export function allComponents(list: ComponentsList | undefined): ComponentEntry[] {
  if (!list) return [];
  return [
    list.theme,
    list.filter_component,
    list.data_table,
    list.data_cards,
    ...(list.charts ?? []),
    ...(list.layout ?? []),
  ].filter((c): c is ComponentEntry => c !== null && c !== undefined);
}

export function isProjectReady(
  schema: { implementation_content?: string | null } | undefined,
  dataViews: { code?: string | null }[] | undefined,
): boolean {
  if (!schema?.implementation_content) return false;
  if (!dataViews || dataViews.length === 0) return true;
  return Boolean(dataViews[0]!.code);
}

export const GATE = {
  notReady: { tooltip: 'Connect your data source first to add charts', message: 'Data source not connected' },
  layout: {
    tooltip: 'Cannot generate charts while the layout is generating.',
    tooltipDetail: 'Please wait 5-10s and try again.',
    message: 'Layout is generating...',
  },
} as const;

export type NewChartGate =
  { prevented: false } | { prevented: true; tooltip: string; tooltipDetail?: string; message: string };

export function shouldPreventNewCharts(ready: boolean, list: ComponentsList | undefined): NewChartGate {
  if (!ready) return { prevented: true, ...GATE.notReady };
  const layout = list?.layout ?? [];
  if (layout.length === 0 || layout.some((c) => c.status === null || isInProgress(c.status))) {
    return { prevented: true, ...GATE.layout };
  }
  return { prevented: false };
}

const running = (tasks: ActiveTask[] | undefined, types: string[]) =>
  (tasks ?? []).filter((t) => t.status === 'running' && types.includes(t.type));

export interface GenerationState {
  appGenerating: boolean;
  batchGenerating: boolean;
  anyNotGenerated: boolean;
  // The running app generation a "Cancel" stops.
  cancellableTask: ActiveTask | null;
  // Nothing generates and nothing waits to be generated.
  idle: boolean;
}

export function generationState(list: ComponentsList | undefined, tasks: ActiveTask[] | undefined): GenerationState {
  const app = running(tasks, ['app_generation', 'app_outline_generation']);
  const anyNotGenerated = allComponents(list).some((c) => isNotGenerated(c.status));
  const busy = running(tasks, [
    'app_generation',
    'app_outline_generation',
    'component_generation',
    'component_prompt_sync',
    'component_regenerate',
    'spec_generation',
  ]);
  return {
    appGenerating: app.length > 0,
    batchGenerating: running(tasks, ['batch_component_generation']).length > 0,
    anyNotGenerated,
    cancellableTask: running(tasks, ['app_generation'])[0] ?? null,
    idle: !anyNotGenerated && busy.length === 0,
  };
}

export type PreviewArea = { show: 'placeholder' } | { show: 'loading'; title: string; text: string } | { show: 'app' };

export const LOADING = {
  reloading: { title: 'Reloading preview...', text: 'The preview server is restarting to reflect recent changes.' },
  starting: {
    title: 'Server is starting up...',
    text: 'The application server is initializing. This may take a moment for complex visualizations. The preview will automatically update when ready.',
  },
};

export function previewArea(input: {
  port: number | null;
  status: string;
  generating: boolean;
  healthy: boolean;
  reloading: boolean;
  reloadHash: string | null;
}): PreviewArea {
  if (input.port === null || input.generating || !input.healthy) return { show: 'placeholder' };
  if (input.reloading) return { show: 'loading', ...LOADING.reloading };
  if (input.status === 'starting' || input.reloadHash === null) return { show: 'loading', ...LOADING.starting };
  return { show: 'app' };
}

const isAppKey = (key: string) => key === '' || key === 'app';

export const hasAppErrors = (failures: PreviewFailure[] | undefined) =>
  (failures ?? []).some((f) => isAppKey(f.component_key));

// The banner's failure: the app's own (or its data's), or, given a key, that
// component's.
export function bannerFailure(failures: PreviewFailure[] | undefined, componentKey?: string): PreviewFailure | null {
  const list = failures ?? [];
  if (componentKey !== undefined) return list.find((f) => f.component_key === componentKey) ?? null;
  return list.find((f) => f.component_key === 'data' || isAppKey(f.component_key)) ?? null;
}

export function bannerText(failure: PreviewFailure): string {
  const error = failure.error_message === '' ? 'Unknown error occurred' : failure.error_message;
  return `Failed to start preview due to ${error} in ${failure.component_key}`;
}

// A file name made of the project's name: letters, digits, "_" and "-" only.
export function exportFileName(projectName: string | null | undefined, extension: 'zip' | 'pdf'): string {
  const base = projectName ? projectName.replace(/[^A-Za-z0-9_-]/g, '_') : 'project';
  return `${base}.${extension}`;
}

export function shortPath(path: string, keep = 80): string {
  return path.length > keep ? `…${path.slice(-keep)}` : path;
}

export function isStaff(email: string | null | undefined, staffDomains: readonly string[]): boolean {
  if (!email) return false;
  const lower = email.toLowerCase();
  return staffDomains.some((domain) => lower.endsWith(`@${domain.toLowerCase()}`));
}
