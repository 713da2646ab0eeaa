// Which output tabs a component has, where a missing one falls back, and
// which are busy.

export type TabId = 'Preview' | 'Specification' | 'Code' | 'Logs';

export function availableTabs(type: string | undefined, hasSpecification: boolean): TabId[] {
  const tabs: TabId[] = [];
  if (type !== 'layout') tabs.push('Preview');
  if (hasSpecification) tabs.push('Specification');
  tabs.push('Code');
  if (type !== 'layout' && type !== 'theme') tabs.push('Logs');
  return tabs;
}

// "Preview" falls back to "Specification"; "Logs" to "Preview", or to
// "Specification" without a preview; anything else to the first there is.
export function resolveTab(wanted: TabId, tabs: TabId[]): TabId {
  if (tabs.includes(wanted)) return wanted;
  const chain: Record<TabId, TabId[]> = {
    Preview: ['Specification', 'Code'],
    Logs: ['Preview', 'Specification', 'Code'],
    Specification: ['Code'],
    Code: [],
  };
  return chain[wanted].find((t) => tabs.includes(t)) ?? tabs[0] ?? 'Code';
}

export interface BusyInput {
  status: string | null | undefined;
  remixPending: boolean;
  codeSyncPending: boolean;
  reloading: boolean;
  versionPreviewPending: boolean;
}

export function busyTabs(input: BusyInput) {
  const regenerating = input.remixPending || input.status === 'generating';
  const patchingCode = input.status === 'patching_code';
  const patchingSpec = input.status === 'patching_spec';
  const codeBusy = regenerating || input.codeSyncPending || patchingCode;
  return {
    regenerating,
    timing: codeBusy,
    Preview: codeBusy || input.reloading || input.versionPreviewPending,
    Specification: codeBusy || patchingSpec,
    Code: codeBusy,
    Logs: false,
  } satisfies Record<TabId, boolean> & Record<string, boolean>;
}

// The specification in sections at every run of two or more line breaks.
export function specificationSections(spec: string | null | undefined): string[] {
  return (spec ?? '')
    .split(/\n{2,}/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}
