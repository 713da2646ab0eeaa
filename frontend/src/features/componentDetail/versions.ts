// The version history of a component and the guard on leaving an older
// version: what each choice does, in order, and the labels of the menu.

export interface VersionEntry {
  id: string;
  order_number: number;
  created_at: string;
  edit_type: string;
}

export const versionLabel = (orderNumber: number) => `V${orderNumber + 1}`;

// A restore becomes a new newest version.
export const restoreTooltip = (newestOrderNumber: number) =>
  `This will be restored and editable as V${newestOrderNumber + 2}`;

export const editTypeLabel = (editType: string) => (editType === 'generated' ? 'Code' : editType);

export function versionAge(createdAt: string, now: number, locale?: string): string {
  const at = Date.parse(createdAt);
  if (Number.isNaN(at)) return createdAt;
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(at).toLocaleDateString(locale);
}

export interface PendingNavigation {
  app: string;
  path: string[];
  componentKey?: string | null;
}

export type GuardChoice = 'stay' | 'discard' | 'restore';

export type GuardStep =
  | { type: 'drop-pending' }
  | { type: 'clear-version-preview' }
  | { type: 'restore-version'; versionId: string }
  | { type: 'go'; target: string; selection: SelectionChange };

export interface SelectionChange {
  clearProject: boolean;
  clearComponent: boolean;
  selectComponent: string | null;
}

// What going to a page does to the selection before the page shows.
export function selectionFor(app: string, componentKey: string | null | undefined): SelectionChange {
  if (app === 'projects' || app === 'user-settings')
    return { clearProject: true, clearComponent: true, selectComponent: null };
  if (app === 'project-details' || app === 'suggestions' || app === 'data-view-detail')
    return { clearProject: false, clearComponent: true, selectComponent: null };
  if (app === 'component-details' && componentKey)
    return { clearProject: false, clearComponent: false, selectComponent: componentKey };
  return { clearProject: false, clearComponent: false, selectComponent: null };
}

// The steps of one choice; a step that fails stops the ones after it (the
// caller reports it and stays).
export function guardSteps(choice: GuardChoice, pending: PendingNavigation, viewedVersionId: string): GuardStep[] {
  if (choice === 'stay') return [{ type: 'drop-pending' }];
  const go: GuardStep = {
    type: 'go',
    target: [pending.app, ...pending.path].join('/'),
    selection: selectionFor(pending.app, pending.componentKey),
  };
  return choice === 'discard'
    ? [{ type: 'clear-version-preview' }, go]
    : [{ type: 'restore-version', versionId: viewedVersionId }, go];
}
