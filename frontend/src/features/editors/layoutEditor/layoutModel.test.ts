import { describe, expect, it } from 'vitest';
import {
  applyGrid,
  defaultArrangement,
  DEFAULT_BADGES,
  hasLayoutChanges,
  hideItem,
  initialLayoutState,
  parseLayoutPrompt,
  plaintextOf,
  removeEmptyRows,
  setAllWidths,
  showItem,
  snapWidth,
  toStored,
  withNewChart,
  withoutComponent,
  wordsPrompt,
  type GridItem,
  type LayoutState,
} from './layoutModel';

const components = { dataCards: 'data_cards', charts: ['c1', 'c2', 'c3'], dataTable: 'data_table' };
const state = (items: GridItem[], hidden: string[] = []): LayoutState => ({
  items,
  hidden,
  title: 'T',
  description: '',
  logoUrl: '',
  badges: [...DEFAULT_BADGES],
  plaintext: '',
});
const cells = (items: GridItem[]) => items.map(({ id, x, y, w }) => `${id}@${x},${y}:${w}`).join(' ');

describe('the grid model', () => {
  it.each([
    [1, 3],
    [3, 3],
    [5, 4],
    [7, 6],
    [10, 9],
    [11, 12],
    [12, 12],
    [20, 12],
  ])('width %d snaps to %d', (width, snapped) => expect(snapWidth(width)).toBe(snapped));

  it('arranges cards, then charts by pairs, then the table', () => {
    expect(cells(defaultArrangement(components))).toBe(
      'data_cards@0,0:12 c1@0,1:6 c2@6,1:6 c3@0,2:6 data_table@0,3:12',
    );
    expect(cells(defaultArrangement({ dataCards: null, charts: [], dataTable: null }))).toBe('');
  });

  it.each<[string, (s: LayoutState) => LayoutState, string, string[]]>([
    [
      'hiding the only item of a row removes the row',
      (s) => hideItem(s, 'c3'),
      'data_cards@0,0:12 c1@0,1:6 c2@6,1:6 data_table@0,2:12',
      ['c3'],
    ],
    [
      'showing puts the item at the bottom, full width',
      (s) => showItem(hideItem(s, 'c1'), 'c1'),
      'data_cards@0,0:12 c2@6,1:6 c3@0,2:6 data_table@0,3:12 c1@0,4:12',
      [],
    ],
    [
      '"100%" stacks side-by-side charts',
      (s) => setAllWidths(s, 12),
      'data_cards@0,0:12 c1@0,1:12 c2@0,2:12 c3@0,3:12 data_table@0,4:12',
      [],
    ],
    [
      '"50%" keeps the data cards full width',
      (s) => setAllWidths(setAllWidths(s, 12), 6),
      'data_cards@0,0:12 c1@0,1:6 c2@6,1:6 c3@0,2:6 data_table@6,2:6',
      [],
    ],
  ])('%s', (_name, change, expected, hidden) => {
    const next = change(state(defaultArrangement(components)));
    expect(cells(next.items)).toBe(expected);
    expect(next.hidden).toEqual(hidden);
  });

  it('keeps a reported grid inside the columns with snapped widths and no empty rows', () => {
    const next = applyGrid(state([]), [
      { id: 'a', x: 10, y: 0, w: 5 },
      { id: 'b', x: -2, y: 4, w: 13 },
    ]);
    expect(cells(next.items)).toBe('a@8,0:4 b@0,1:12');
    expect(cells(removeEmptyRows([{ id: 'x', x: 0, y: 7, w: 3 }]))).toBe('x@0,0:3');
  });
});

describe('the stored layout', () => {
  const gui = {
    editMode: 'gui',
    items: [
      { id: 'c1', x: 0, y: 0, w: 6 },
      { id: 'c2', x: 6, y: 0, w: 6 },
    ],
    hiddenIds: ['data_table'],
    title: 'Plant QC',
    description: 'Defects by site',
    logoUrl: 'https://example.org/logo.png',
    badges: [{ id: 'badge_1', text: 'New Badge', icon: 'tag', editable: true }],
    plaintext: 'two charts side by side',
  };

  // The components it names, and no other.
  const named = { dataCards: null, charts: ['c1', 'c2'], dataTable: 'data_table' };

  it('survives the round trip through the editor state', () => {
    const stored = parseLayoutPrompt(JSON.stringify(gui));
    const editing = initialLayoutState(stored, named, { projectName: 'P' });
    expect(toStored(editing)).toEqual(gui);
    expect(hasLayoutChanges(editing, stored)).toBe(false);
    expect(hasLayoutChanges(hideItem(editing, 'c2'), stored)).toBe(true);
    expect(plaintextOf(JSON.stringify(gui))).toBe('two charts side by side');
  });

  it.each([
    ['plain text', 'Put the table first'],
    ['another edit mode', '{"editMode":"grid","items":[]}'],
    ['not an object', '[1,2]'],
    ['empty', ''],
  ])('%s is no layout and opens the default arrangement', (_name, prompt) => {
    expect(parseLayoutPrompt(prompt)).toBeNull();
    // The prompt mode shows it as it is.
    expect(plaintextOf(prompt)).toBe(prompt);
    const editing = initialLayoutState(parseLayoutPrompt(prompt), components, {
      projectName: 'Sales',
      projectDescription: null,
    });
    expect(cells(editing.items)).toBe(cells(defaultArrangement(components)));
    expect([editing.title, editing.description, editing.badges]).toEqual(['Sales', '', DEFAULT_BADGES]);
    expect(hasLayoutChanges(editing, null)).toBe(true);
  });

  it('reads the prompt form and the header defaults', () => {
    const prompt = JSON.stringify({ editMode: 'plaintext', plaintext: 'charts first' });
    expect(plaintextOf(prompt)).toBe('charts first');
    const editing = initialLayoutState(parseLayoutPrompt(prompt), components, {});
    expect(editing.title).toBe('Dashboard');
    expect(editing.plaintext).toBe('charts first');
  });

  it('follows added and deleted components only in the graphical form', () => {
    const text = JSON.stringify(gui);
    expect(parseLayoutPrompt(withNewChart(text, 'c9'))).toMatchObject({
      items: [...gui.items, { id: 'c9', x: 0, y: 1, w: 12 }],
    });
    expect(withNewChart('{"editMode":"plaintext","plaintext":""}', 'c9')).toBeNull();
    expect(parseLayoutPrompt(withoutComponent(text, 'data_table'))).toMatchObject({ items: gui.items, hiddenIds: [] });
    expect(parseLayoutPrompt(withoutComponent(text, 'c1'))).toMatchObject({ items: [{ id: 'c2', x: 6, y: 0, w: 6 }] });
    expect(withoutComponent(text, 'unknown')).toBeNull();
  });

  // Words typed in the prompt mode: the graphical form stored before them
  // goes along, field for field, and comes back in the editor.
  it.each<[string, string, Record<string, unknown>]>([
    ['over a graphical layout', JSON.stringify({ ...gui, kept: 1 }), { ...gui, kept: 1, editMode: 'plaintext' }],
    [
      'over words that carry one',
      JSON.stringify({ ...gui, editMode: 'plaintext', plaintext: 'old words' }),
      { ...gui, editMode: 'plaintext', plaintext: 'new words' },
    ],
    [
      'over words alone',
      JSON.stringify({ editMode: 'plaintext', plaintext: 'old' }),
      { editMode: 'plaintext', plaintext: 'new words' },
    ],
    ['over no layout', 'Put the table first', { editMode: 'plaintext', plaintext: 'new words' }],
  ])('keeps the graphical form when words are typed %s', (_case, before, after) => {
    const written = wordsPrompt('new words', before);
    expect(JSON.parse(written)).toEqual({ ...after, plaintext: 'new words' });
    expect(plaintextOf(written)).toBe('new words');
    const editing = initialLayoutState(parseLayoutPrompt(written), 'items' in after ? named : components, {
      projectName: 'P',
    });
    if ('items' in after) expect(toStored(editing)).toEqual({ ...gui, plaintext: 'new words' });
    else expect(cells(editing.items)).toBe(cells(defaultArrangement(components)));
  });
});
