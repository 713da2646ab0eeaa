// The app's arrangement as the layout editor keeps it, and its stored form
// in the prompt of the component "layout". Items are one row high on a grid
// of 12 columns.

export const COLUMNS = 12;
export const WIDTH_STEPS = [3, 4, 6, 8, 9, 12] as const;
export const DATA_CARDS_KEY = 'data_cards';
export const DATA_TABLE_KEY = 'data_table';

export interface GridItem {
  id: string;
  x: number;
  y: number;
  w: number;
}

export interface Badge {
  id: string;
  text: string;
  icon: string;
  editable: boolean;
}

export interface LayoutState {
  items: GridItem[];
  hidden: string[];
  title: string;
  description: string;
  logoUrl: string;
  badges: Badge[];
  plaintext: string;
}

export interface StoredGuiLayout {
  editMode: 'gui';
  items: GridItem[];
  hiddenIds: string[];
  title?: string;
  description?: string;
  logoUrl?: string;
  badges: Badge[];
  plaintext: string;
}

// The prompt form carries the graphical form it was switched from (its
// fields beside the words, as the graphical form carries the words), so that
// going back to the grid finds the arrangement the user made.
export interface StoredPlaintextLayout {
  editMode: 'plaintext';
  plaintext: string;
  gui?: StoredGuiLayout;
}

export type StoredLayout = StoredGuiLayout | StoredPlaintextLayout;

export const DEFAULT_BADGES: readonly Badge[] = [
  { id: 'data_updated', text: '**Data Updated:**', icon: 'circle-check', editable: false },
  { id: 'created_by', text: '**Created by:** Velmora Studio', icon: 'user', editable: true },
  { id: 'data_source', text: '**Data Source:** Dashboard data', icon: 'database', editable: true },
];

export function snapWidth(width: number): number {
  let best: number = WIDTH_STEPS[0];
  for (const step of WIDTH_STEPS) if (Math.abs(step - width) < Math.abs(best - width)) best = step;
  return best;
}

// Rows that hold no item are dropped; the rows below move up.
export function removeEmptyRows(items: readonly GridItem[]): GridItem[] {
  const rows = [...new Set(items.map((item) => item.y))].sort((a, b) => a - b);
  return items.map((item) => ({ ...item, y: rows.indexOf(item.y) }));
}

const byPosition = (a: GridItem, b: GridItem) => a.y - b.y || a.x - b.x;

// Left to right, wrapping whenever the next item would pass the last column.
export function flow(entries: readonly { id: string; w: number }[]): GridItem[] {
  let x = 0;
  let y = 0;
  return entries.map(({ id, w }) => {
    if (x + w > COLUMNS) {
      x = 0;
      y++;
    }
    const item = { id, x, y, w };
    x += w;
    return item;
  });
}

export interface LayoutComponents {
  dataCards: string | null;
  charts: string[];
  dataTable: string | null;
}

export function defaultArrangement(components: LayoutComponents): GridItem[] {
  return flow([
    ...(components.dataCards ? [{ id: components.dataCards, w: COLUMNS }] : []),
    ...components.charts.map((id) => ({ id, w: 6 })),
    ...(components.dataTable ? [{ id: components.dataTable, w: COLUMNS }] : []),
  ]);
}

const bottom = (items: readonly GridItem[]) => items.reduce((end, item) => Math.max(end, item.y + 1), 0);

// Every component the project has is a card or hidden: those the state does
// not name (a chart added from Explore, from a picture or by a batch after
// the layout was saved; the data table) come below, each on a row of its
// own at full width, as a shown component does. A key the project no longer
// has (`known`: every component key of the project) is dropped.
export function placeEvery(
  state: LayoutState,
  components: LayoutComponents,
  known: ReadonlySet<string> | null = null,
): LayoutState {
  const exists = (id: string) => known === null || known.has(id);
  const kept = state.items.filter((item) => exists(item.id));
  const hidden = state.hidden.filter(exists);
  const named = new Set([...kept.map((item) => item.id), ...hidden]);
  const missing = [components.dataCards, ...components.charts, components.dataTable].filter(
    (id): id is string => id !== null && !named.has(id),
  );
  if (missing.length === 0 && kept.length === state.items.length && hidden.length === state.hidden.length) return state;
  const items = removeEmptyRows(kept);
  for (const id of missing) items.push({ id, x: 0, y: bottom(items), w: COLUMNS });
  return { ...state, items, hidden };
}

export function hideItem(state: LayoutState, id: string): LayoutState {
  return {
    ...state,
    items: removeEmptyRows(state.items.filter((item) => item.id !== id)),
    hidden: state.hidden.includes(id) ? state.hidden : [...state.hidden, id],
  };
}

export function showItem(state: LayoutState, id: string): LayoutState {
  const items = state.items.some((item) => item.id === id)
    ? state.items
    : [...state.items, { id, x: 0, y: bottom(state.items), w: COLUMNS }];
  return { ...state, items: removeEmptyRows(items), hidden: state.hidden.filter((key) => key !== id) };
}

export function setAllWidths(state: LayoutState, width: number): LayoutState {
  const ordered = [...state.items].sort(byPosition);
  return {
    ...state,
    items: flow(ordered.map((item) => ({ id: item.id, w: item.id === DATA_CARDS_KEY ? COLUMNS : width }))),
  };
}

// The grid as the grid-layout facility reports it after a move or resize.
export function applyGrid(state: LayoutState, grid: readonly GridItem[]): LayoutState {
  const items = grid.map((item) => ({
    id: item.id,
    x: Math.max(0, Math.min(COLUMNS - 1, item.x)),
    y: Math.max(0, item.y),
    w: snapWidth(item.w),
  }));
  for (const item of items) if (item.x + item.w > COLUMNS) item.x = COLUMNS - item.w;
  return { ...state, items: removeEmptyRows(items) };
}

export function toStored(state: LayoutState): StoredGuiLayout {
  return {
    editMode: 'gui',
    items: state.items.map(({ id, x, y, w }) => ({ id, x, y, w })),
    hiddenIds: [...state.hidden],
    title: state.title,
    description: state.description,
    logoUrl: state.logoUrl,
    badges: state.badges.map((badge) => ({ ...badge })),
    plaintext: state.plaintext,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object';
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const number = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : fallback;

function readItems(value: unknown): GridItem[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((item) => ({
    id: String(item.id ?? ''),
    x: Math.max(0, Math.min(COLUMNS - 1, number(item.x, 0))),
    y: Math.max(0, number(item.y, 0)),
    w: Math.max(3, Math.min(COLUMNS, number(item.w, COLUMNS))),
  }));
}

function readBadges(value: unknown): Badge[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.filter(isObject).map((badge) => ({
    id: String(badge.id ?? ''),
    text: text(badge.text),
    icon: text(badge.icon),
    editable: badge.editable === true,
  }));
}

// The stored layout of a prompt text; null when it is no layout.
export function parseLayoutPrompt(prompt: string | null | undefined): StoredLayout | null {
  if (!prompt) return null;
  let value: unknown;
  try {
    value = JSON.parse(prompt);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  if (value.editMode === 'plaintext') {
    const words = { editMode: 'plaintext', plaintext: text(value.plaintext) } as const;
    return Array.isArray(value.items) ? { ...words, gui: readGui(value) } : words;
  }
  if (value.editMode !== 'gui') return null;
  return readGui(value);
}

function readGui(value: Record<string, unknown>): StoredGuiLayout {
  return {
    editMode: 'gui',
    items: readItems(value.items),
    hiddenIds: Array.isArray(value.hiddenIds) ? value.hiddenIds.map(String) : [],
    ...(typeof value.title === 'string' ? { title: value.title } : {}),
    ...(typeof value.description === 'string' ? { description: value.description } : {}),
    ...(typeof value.logoUrl === 'string' ? { logoUrl: value.logoUrl } : {}),
    badges: readBadges(value.badges) ?? DEFAULT_BADGES.map((badge) => ({ ...badge })),
    plaintext: text(value.plaintext),
  };
}

export interface HeaderDefaults {
  projectName?: string | null;
  projectDescription?: string | null;
}

// The editor's state from the stored prompt, or the default arrangement.
export function initialLayoutState(
  stored: StoredLayout | null,
  components: LayoutComponents,
  header: HeaderDefaults,
  known: ReadonlySet<string> | null = null,
): LayoutState {
  const gui = graphicalForm(stored);
  const state: LayoutState = {
    items: gui ? removeEmptyRows(gui.items) : defaultArrangement(components),
    hidden: gui ? [...gui.hiddenIds] : [],
    title: gui?.title || header.projectName || 'Dashboard',
    description: gui?.description || header.projectDescription || '',
    logoUrl: gui?.logoUrl ?? '',
    badges: gui ? gui.badges.map((badge) => ({ ...badge })) : DEFAULT_BADGES.map((badge) => ({ ...badge })),
    plaintext: stored?.plaintext ?? '',
  };
  return gui ? placeEvery(state, components, known) : state;
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => deepEqual(v, b[i]));
  }
  if (!isObject(a) || !isObject(b)) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((key) => deepEqual(a[key], b[key]));
}

// Whether two states store the same arrangement and header (the words they
// carry are the stored layout's).
export function sameArrangement(a: LayoutState, b: LayoutState): boolean {
  return deepEqual({ ...toStored(a), plaintext: '' }, { ...toStored(b), plaintext: '' });
}

export function hasLayoutChanges(state: LayoutState, stored: StoredLayout | null): boolean {
  if (stored?.editMode !== 'gui') return state.items.length > 0;
  return !deepEqual(toStored(state), stored);
}

// The prompt after a chart was added; null when the layout is not graphical.
export function withNewChart(prompt: string | null | undefined, chartKey: string): string | null {
  const stored = parseLayoutPrompt(prompt);
  if (stored?.editMode !== 'gui') return null;
  const items = [...stored.items, { id: chartKey, x: 0, y: bottom(stored.items), w: COLUMNS }];
  return JSON.stringify({ ...stored, items });
}

// The prompt after a component was deleted; null when nothing changes.
export function withoutComponent(prompt: string | null | undefined, key: string): string | null {
  const stored = parseLayoutPrompt(prompt);
  if (stored?.editMode !== 'gui') return null;
  if (!stored.items.some((item) => item.id === key) && !stored.hiddenIds.includes(key)) return null;
  return JSON.stringify({
    ...stored,
    items: removeEmptyRows(stored.items.filter((item) => item.id !== key)),
    hiddenIds: stored.hiddenIds.filter((id) => id !== key),
  });
}

// The graphical form of a stored layout: its own, or the one its prompt
// form carries.
export function graphicalForm(stored: StoredLayout | null): StoredGuiLayout | null {
  if (stored?.editMode === 'gui') return stored;
  return stored?.gui ?? null;
}

// The stored prompt after words were typed in the prompt mode: the prompt
// form, carrying the graphical form of the layout stored before it (every
// field as it was stored) when there is one.
export function wordsPrompt(plaintext: string, storedPrompt: string | null | undefined): string {
  if (!graphicalForm(parseLayoutPrompt(storedPrompt))) return plaintextPrompt(plaintext);
  const { editMode: _mode, plaintext: _words, ...carried } = JSON.parse(storedPrompt!) as Record<string, unknown>;
  return JSON.stringify({ editMode: 'plaintext', plaintext, ...carried });
}

// The text the prompt mode shows: the words of either form, or a stored
// prompt that is neither as it is (words written before the layout forms,
// or by the service), so that typing goes on from what the user sees.
export function plaintextOf(prompt: string | null | undefined): string {
  return parseLayoutPrompt(prompt)?.plaintext ?? prompt ?? '';
}

export const plaintextPrompt = (plaintext: string) => JSON.stringify({ editMode: 'plaintext', plaintext });
