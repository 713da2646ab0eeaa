// Which output tabs a component has, where a missing one falls back, and
// which are busy.

export type TabId = 'preview' | 'description' | 'code' | 'logs';

// The tabs' titles as the page shows them; the description tab holds the
// generated text that describes the component's code.
export const TAB_TITLES: Record<TabId, string> = {
  preview: 'Preview',
  description: 'Description',
  code: 'Code',
  logs: 'Logs',
};

export function availableTabs(type: string | undefined, hasDescription: boolean): TabId[] {
  const tabs: TabId[] = [];
  if (type !== 'layout') tabs.push('preview');
  if (hasDescription) tabs.push('description');
  tabs.push('code');
  if (type !== 'layout' && type !== 'theme') tabs.push('logs');
  return tabs;
}

// The preview falls back to the description; the logs to the preview, or to
// the description without a preview; anything else to the first there is.
export function resolveTab(wanted: TabId, tabs: TabId[]): TabId {
  if (tabs.includes(wanted)) return wanted;
  const chain: Record<TabId, TabId[]> = {
    preview: ['description', 'code'],
    logs: ['preview', 'description', 'code'],
    description: ['code'],
    code: [],
  };
  return chain[wanted].find((t) => tabs.includes(t)) ?? tabs[0] ?? 'code';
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
    preview: codeBusy || input.reloading || input.versionPreviewPending,
    description: codeBusy || patchingSpec,
    code: codeBusy,
    logs: false,
  } satisfies Record<TabId, boolean> & Record<string, boolean>;
}

// The description in sections at every run of two or more line breaks.
export function descriptionSections(text: string | null | undefined): string[] {
  return (text ?? '')
    .split(/\n{2,}/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}
