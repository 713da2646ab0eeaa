import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeComponent, gridLayoutPrompt } from '../../../../test/fakes/fakeProjects';
import { renderInStore, settle, useMemoryService } from '../../../../test/renderPage';
import { componentsApi } from '../componentsEndpoints';
import { LayoutEditor } from './LayoutEditor';
import { DEFAULT_BADGES } from './layoutModel';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  service.api.studio.state.projects.push({ project_id: 'p1' } as never);
});

async function open(layoutPrompt: string) {
  service.api.studio.addComponents('p1', [
    fakeComponent('data_cards', 'data_card', 'Key figures'),
    fakeComponent('chart_a', 'chart', 'Defects by site'),
    fakeComponent('chart_b', 'chart', 'Weight trend'),
    fakeComponent('data_table', 'data_table', 'All parts'),
    fakeComponent('layout', 'layout', 'Layout', layoutPrompt),
  ]);
  renderInStore(service.store, <LayoutEditor projectId="p1" projectName="QC" />);
  await settle();
  await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
  await settle();
}

const cards = () => screen.getAllByTestId('layout-card').map((card) => card.textContent);
const saveButton = () => screen.getByRole('button', { name: /^(Save|Saving\.\.\.|Saved)$/ });
const storedLayout = () => service.api.studio.state.components.p1!.find((c) => c.key === 'layout')!.prompt;

describe('the layout editor', () => {
  it('opens a plain-text layout in the graphical mode with the default arrangement', async () => {
    await open('Put the table first');
    expect(cards()).toEqual([
      'Key figureswidth: 100%⊘',
      'Defects by sitewidth: 50%⊘',
      'Weight trendwidth: 50%⊘',
      'All partswidth: 100%⊘',
    ]);
    expect(screen.getByText('No hidden components')).toBeTruthy();
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    expect(screen.getByText('Describe your layout in natural language.')).toBeTruthy();
    expect((screen.getByLabelText('Layout outline editor') as HTMLTextAreaElement).value).toBe('Put the table first');
  });

  // What the prompt mode shows is what is stored; typing goes on from it, and
  // a graphical save keeps it as the words it carries.
  it.each<[string, string, string]>([
    ['words not in a layout form', 'Two charts per row', 'Two charts per row'],
    ['the prompt form', JSON.stringify({ editMode: 'plaintext', plaintext: 'Charts first' }), 'Charts first'],
    ['the graphical form', gridLayoutPrompt(['chart_a']).replace('"plaintext":""', '"plaintext":"A alone"'), 'A alone'],
    ['nothing', '', ''],
  ])('shows %s as stored in the prompt mode and builds on it', async (_case, prompt, shown) => {
    await open(prompt);
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    const words = screen.getByLabelText('Layout outline editor') as HTMLTextAreaElement;
    expect(words.value).toBe(shown);
    await user.type(words, ' (draft)', { initialSelectionStart: shown.length });
    await advance(2500);
    expect(JSON.parse(storedLayout())).toMatchObject({ editMode: 'plaintext', plaintext: `${shown} (draft)` });
  });

  it('keeps stored words not in a layout form in a graphical save', async () => {
    await open('Two charts per row');
    await user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[3]!);
    await user.click(saveButton());
    await advance(2000);
    expect(JSON.parse(storedLayout())).toMatchObject({ editMode: 'gui', plaintext: 'Two charts per row' });
  });

  it('shows "Saved" once the reload returns what was written, then "Save"', async () => {
    await open('');
    await user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[1]!);
    await user.click(saveButton());
    await settle();
    expect(saveButton().textContent).toBe('Saving...');
    const written = JSON.parse(storedLayout());
    expect(written).toMatchObject({ editMode: 'gui', hiddenIds: ['chart_a'], title: 'QC' });
    expect(written.items.map((i: { id: string }) => i.id)).toEqual(['data_cards', 'chart_b', 'data_table']);
    expect(service.api.requestsTo('PUT', '/ai-studio/projects/p1/components/layout/prompt/sync')).toHaveLength(1);
    await advance(1400);
    expect(saveButton().textContent).toBe('Saved');
    await advance(1500);
    expect(saveButton().textContent).toBe('Save');
    expect(saveButton().hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Defects by site' })).toBeTruthy();
  });

  it.each<[string, () => void, number]>([
    [
      'the reload never returns the written layout',
      () =>
        service.api.route('GET', '/ai-studio/projects/:id/components/layout', () => ({
          body: { component: fakeComponent('layout', 'layout', 'Layout', 'older') },
        })),
      10_000,
    ],
    [
      'the apply call fails',
      () =>
        service.api.route('PUT', '/ai-studio/projects/:id/components/layout/prompt/sync', () => ({
          status: 500,
          body: { detail: 'busy' },
        })),
      0,
    ],
  ])('returns to "Save" when %s', async (_name, arrange, waitMs) => {
    await open('');
    arrange();
    await user.click(screen.getByRole('button', { name: '100%' }));
    await user.click(saveButton());
    await settle();
    if (waitMs > 0) {
      await advance(waitMs - 300);
      expect(saveButton().textContent).toBe('Saving...');
      await advance(300);
    }
    expect(saveButton().textContent).toBe('Save');
  });

  it('edits the header and starts from the stored layout on every opening', async () => {
    await open(JSON.stringify({ editMode: 'plaintext', plaintext: 'charts first' }));
    expect(screen.getByText('Describe your layout in natural language.')).toBeTruthy();
    await user.click(screen.getByRole('radio', { name: 'GUI' }));
    await settle();
    await user.click(screen.getByRole('tab', { name: /Header/ }));
    await settle();
    expect((screen.getByPlaceholderText('Dashboard title') as HTMLInputElement).value).toBe('QC');
    expect(screen.getAllByText('(auto-generated)', { exact: false })).toHaveLength(1);
    await user.click(screen.getByRole('button', { name: 'Add Badge' }));
    await user.click(screen.getByRole('button', { name: 'Add Badge' }));
    const labels = screen.getAllByLabelText('Badge label') as HTMLInputElement[];
    expect(labels.map((l) => l.value)).toEqual([
      '**Created by:** Velmora Studio',
      '**Data Source:** Dashboard data',
      'New Badge',
      'New Badge',
    ]);
    await user.keyboard('{Escape}');
    await settle();
    await discard();
    await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
    await settle();
    expect(screen.getByText('Describe your layout in natural language.')).toBeTruthy();
  });
});

const asked = () => screen.queryByRole('alertdialog', { name: 'Unsaved layout changes' });
const editorOpen = () => screen.queryByText('Layout Editor') !== null;
async function discard() {
  // The dialog's accepting button waits out its first second.
  await advance(1000);
  await user.click(screen.getByRole('button', { name: 'Discard changes' }));
  await settle();
}

describe('closing the layout editor with changes not saved', () => {
  const STORED = JSON.stringify({
    ...JSON.parse(gridLayoutPrompt(['data_cards', 'chart_a', 'chart_b', 'data_table'])),
    title: 'QC',
    description: '',
    logoUrl: '',
    badges: DEFAULT_BADGES,
  });
  const header = () => user.click(screen.getByRole('tab', { name: /Header/ }));
  const CHANGES: Record<string, () => Promise<void>> = {
    'a hidden card': () => user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[1]!),
    'widths set for all': () => user.click(screen.getByRole('button', { name: '50%' })),
    'a header title': async () => {
      await header();
      await user.type(screen.getByPlaceholderText('Dashboard title'), ' 2025');
    },
    'an added badge': async () => {
      await header();
      await user.click(screen.getByRole('button', { name: 'Add Badge' }));
    },
  };
  const CLOSINGS: Record<string, () => Promise<void>> = {
    Escape: () => user.keyboard('{Escape}'),
    // As the browser sends it (the page under a modal popover takes no
    // pointer of its own, so the click lands on the page's body).
    'a click outside': () =>
      act(async () => {
        for (const send of [fireEvent.pointerDown, fireEvent.pointerUp, fireEvent.mouseDown, fireEvent.mouseUp])
          send(document.body, { button: 0 });
        fireEvent.click(document.body, { button: 0 });
      }),
  };

  it.each<[string, string]>([
    ['a hidden card', 'Escape'],
    ['widths set for all', 'a click outside'],
    ['a header title', 'Escape'],
    ['an added badge', 'a click outside'],
  ])('asks whether to keep editing or discard (%s, closed by %s)', async (change, closing) => {
    await open(STORED);
    await CHANGES[change]!();
    await settle();
    expect(saveButton().hasAttribute('disabled')).toBe(false);

    await CLOSINGS[closing]!();
    await settle();
    expect(asked()).not.toBeNull();
    await user.click(screen.getByRole('button', { name: 'Keep editing' }));
    await settle();
    expect([asked(), editorOpen(), saveButton().hasAttribute('disabled')]).toEqual([null, true, false]);

    await CLOSINGS[closing]!();
    await settle();
    await discard();
    expect([asked(), editorOpen()]).toEqual([null, false]);
    await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
    await settle();
    expect(saveButton().hasAttribute('disabled')).toBe(true);
    expect(storedLayout()).toBe(STORED);
  });

  it('closes at once when nothing changed, and the discard waits out its first second', async () => {
    await open(STORED);
    await user.keyboard('{Escape}');
    await settle();
    expect([asked(), editorOpen()]).toEqual([null, false]);

    await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
    await settle();
    await CHANGES['a hidden card']!();
    await user.keyboard('{Escape}');
    await settle();
    expect(screen.getByRole('button', { name: 'Discard changes' }).hasAttribute('disabled')).toBe(true);
    await advance(1000);
    expect(screen.getByRole('button', { name: 'Discard changes' }).hasAttribute('disabled')).toBe(false);
    // Escape in the dialog keeps editing.
    await user.keyboard('{Escape}');
    await settle();
    expect([asked(), editorOpen()]).toEqual([null, true]);
  });
});

// As every dialog of the page: a key held down asks once, and keys typed in
// the question's first second go nowhere.
describe('the question under the keys the user holds or types at once', () => {
  const STORED = gridLayoutPrompt(['data_cards', 'chart_a', 'chart_b', 'data_table']);
  let openings = 0;
  const countOpenings = () => {
    openings = 0;
    let was = false;
    const watch = new MutationObserver(() => {
      const now = asked() !== null;
      if (now && !was) openings++;
      was = now;
    });
    watch.observe(document.body, { childList: true, subtree: true });
    return () => watch.disconnect();
  };

  it.each<[string, string]>([
    ['Escape held down', '{Escape>8/}'],
    ['Escape, then Enter and Space at once', '{Escape}{Enter}{ }'],
    ['Escape twice at once', '{Escape}{Escape}'],
  ])('%s asks once and keeps asking', async (_case, keys) => {
    await open(STORED);
    await user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[1]!);
    const stop = countOpenings();
    await user.keyboard(keys);
    await settle();
    stop();
    expect([openings, asked() !== null]).toEqual([1, true]);
    await advance(1000);
    await user.keyboard('{Escape}');
    await settle();
    expect([asked(), editorOpen()]).toEqual([null, true]);
  });
});

describe('a graphical save after words were typed in the prompt mode', () => {
  const STORED = JSON.stringify({
    editMode: 'gui',
    items: [
      { id: 'data_cards', x: 0, y: 0, w: 12 },
      { id: 'chart_a', x: 0, y: 1, w: 6 },
      { id: 'chart_b', x: 6, y: 1, w: 6 },
    ],
    hiddenIds: ['data_table'],
    title: 'QC',
    description: '',
    logoUrl: '',
    badges: DEFAULT_BADGES,
    plaintext: 'Two charts per row',
  });
  const words = () => screen.getByLabelText('Layout outline editor') as HTMLTextAreaElement;

  it.each<[string, number]>([
    ['saved before going back', 2500],
    ['still waiting to be saved', 0],
  ])('keeps the words just typed (%s)', async (_case, waitMs) => {
    await open(STORED);
    await user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[1]!);
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    await user.type(words(), ', the table last', { initialSelectionStart: words().value.length });
    await advance(waitMs);
    await user.click(screen.getByRole('radio', { name: 'GUI' }));
    await settle();
    await user.click(saveButton());
    await settle();
    await advance(2000);
    expect(JSON.parse(storedLayout())).toMatchObject({
      editMode: 'gui',
      hiddenIds: ['data_table', 'chart_a'],
      plaintext: 'Two charts per row, the table last',
    });
  });
});

describe('typing in the prompt mode over a graphical layout', () => {
  const GRAPHICAL = {
    editMode: 'gui',
    items: [
      { id: 'chart_b', x: 0, y: 0, w: 12 },
      { id: 'data_cards', x: 0, y: 1, w: 4 },
      { id: 'chart_a', x: 4, y: 1, w: 8 },
    ],
    hiddenIds: ['data_table'],
    title: 'Plant QC',
    description: 'Weekly',
    logoUrl: 'https://example.org/logo.png',
    badges: [{ id: 'badge_1', text: 'Ops', icon: 'tag', editable: true }],
    plaintext: 'Trend first',
  };
  const words = () => screen.getByLabelText('Layout outline editor') as HTMLTextAreaElement;

  it('keeps the graphical form: the words are stored with it, and the editor comes back to it', async () => {
    await open(JSON.stringify(GRAPHICAL));
    await user.click(screen.getByRole('radio', { name: 'Prompt' }));
    await settle();
    await user.type(words(), ', then the rest', { initialSelectionStart: words().value.length });
    await advance(2500);
    const stored = JSON.parse(storedLayout());
    expect(stored).toMatchObject({ editMode: 'plaintext', plaintext: 'Trend first, then the rest' });
    const { editMode: _gui, plaintext: _words, ...arrangement } = GRAPHICAL;
    expect(stored).toMatchObject(arrangement);

    // Opened again, in the prompt mode it was left in, then back to the grid.
    await user.keyboard('{Escape}');
    await settle();
    await user.click(screen.getByRole('button', { name: 'Open layout editor' }));
    await settle();
    expect(words().value).toBe('Trend first, then the rest');
    await user.click(screen.getByRole('radio', { name: 'GUI' }));
    await settle();
    expect(cards()).toEqual(['Weight trendwidth: 100%⊘', 'Key figureswidth: 33%⊘', 'Defects by sitewidth: 67%⊘']);
    expect(screen.getByRole('button', { name: 'All parts' })).toBeTruthy();
    await user.click(saveButton());
    await advance(2000);
    expect(JSON.parse(storedLayout())).toEqual({ ...GRAPHICAL, plaintext: 'Trend first, then the rest' });
  });
});

describe('components the stored graphical layout does not name', () => {
  const layout = (items: string[], hiddenIds: string[], extra: Record<string, unknown> = {}) =>
    JSON.stringify({
      ...JSON.parse(gridLayoutPrompt(items)),
      hiddenIds,
      title: 'QC',
      description: '',
      logoUrl: '',
      badges: DEFAULT_BADGES,
      ...extra,
    });
  const hiddenList = () => screen.getByRole('complementary', { name: 'Hidden' }).textContent;

  // Each component the project has is a card or under "Hidden"; one added
  // since the layout was saved comes below, full width.
  it.each<[string, string, string[], string]>([
    [
      'a chart added since',
      layout(['data_cards', 'chart_a'], ['data_table']),
      ['Key figureswidth: 100%⊘', 'Defects by sitewidth: 100%⊘', 'Weight trendwidth: 100%⊘'],
      'HiddenAll parts',
    ],
    [
      'the data table',
      layout(['chart_b', 'chart_a', 'data_cards'], []),
      ['Weight trendwidth: 100%⊘', 'Defects by sitewidth: 100%⊘', 'Key figureswidth: 100%⊘', 'All partswidth: 100%⊘'],
      'HiddenNo hidden components',
    ],
    [
      'none, and one that is gone',
      layout(['data_cards', 'chart_gone', 'chart_a', 'chart_b'], ['data_table', 'chart_gone_too']),
      ['Key figureswidth: 100%⊘', 'Defects by sitewidth: 100%⊘', 'Weight trendwidth: 100%⊘'],
      'HiddenAll parts',
    ],
    [
      'in the graphical form the words carry',
      layout(['chart_a'], ['data_table'], { editMode: 'plaintext', plaintext: 'words' }),
      ['Defects by sitewidth: 100%⊘', 'Key figureswidth: 100%⊘', 'Weight trendwidth: 100%⊘'],
      'HiddenAll parts',
    ],
  ])('shows every component of the project: %s', async (_case, stored, shown, hidden) => {
    await open(stored);
    if (screen.queryByRole('radio', { name: 'GUI', checked: false })) {
      await user.click(screen.getByRole('radio', { name: 'GUI' }));
      await settle();
    }
    expect(cards()).toEqual(shown);
    expect(hiddenList()).toBe(hidden);
  });

  it('places a component added while the editor is open, after what the user arranged', async () => {
    await open(layout(['data_cards', 'chart_a', 'chart_b', 'data_table'], []));
    await user.click(screen.getAllByRole('button', { name: 'Hide component from app' })[0]!);
    service.api.studio.addComponents('p1', [fakeComponent('chart_c', 'chart', 'Scrap rate')]);
    await act(async () => void service.store.dispatch(componentsApi.util.invalidateTags(['ComponentsList'])));
    await settle();
    expect(cards()).toEqual([
      'Defects by sitewidth: 100%⊘',
      'Weight trendwidth: 100%⊘',
      'All partswidth: 100%⊘',
      'Scrap ratewidth: 100%⊘',
    ]);
    expect(hiddenList()).toBe('HiddenKey figures');
  });
});
