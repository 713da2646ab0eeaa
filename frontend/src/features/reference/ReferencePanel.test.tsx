import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Theme } from '@radix-ui/themes';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryCorvane } from '../../../test/fakes/memoryCorvane';
import { createInitialState, createStore, type AppStore } from '../../app/store';
import { setIsDocsPanelOpen } from './referenceSlice';
import { CHART_TYPES, DATA_OPERATIONS, KEYWORDS, PROMPTS, STYLING, TAB_OPTIONS, TABLE_TYPES } from './content';
import ReferencePanel from './ReferencePanel';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

let store: AppStore;
let writeText: ReturnType<typeof vi.fn>;

function mount() {
  return render(
    <Provider store={store}>
      <Theme>
        <ReferencePanel isOpen />
      </Theme>
    </Provider>,
  );
}

const blocks = () => screen.queryAllByTestId('reference-block');
const copyButtons = () => screen.queryAllByTitle('Copy to clipboard');
const marked = () => copyButtons().map((b) => b.getAttribute('data-copied') === 'true');
// The toolkit's tab holds its label twice (once hidden, for sizing).
const tabNamed = (name: string) => screen.getAllByRole('tab').find((tab) => tab.id.endsWith(`-trigger-${name}`))!;
const chooseTab = (name: string) => user.click(tabNamed(name));
const choose = (label: string) => user.click(screen.getByRole('button', { name: label }));

beforeEach(() => {
  vi.useFakeTimers();
  store = createStore(createInitialState(), { corvane: memoryCorvane().client });
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(() => vi.useRealTimers());

describe('ReferencePanel', () => {
  it('opens on Charts with "bar": its two prompts and six parameter hints', () => {
    mount();
    expect(tabNamed('Charts').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('button', { name: 'Bar' }).getAttribute('aria-pressed')).toBe('true');
    expect(blocks()).toHaveLength(2);
    expect(screen.getByText('High Level 1 Line Prompt')).toBeTruthy();
    expect(screen.getByText('Detailed Multi-Line Prompt')).toBeTruthy();
    expect(within(document.querySelector('.reference-hints') as HTMLElement).getAllByRole('listitem')).toHaveLength(6);
    expect(screen.getByTestId('reference-description').textContent).toBe(
      'Examples of creating bar charts for the sample manufacturing dataset.',
    );
  });

  it('moves the check mark to the block copied last and drops it 2000 ms after the last copy', async () => {
    mount();
    const first = copyButtons()[0]!;
    await user.click(first);
    // The mark follows the clipboard's answer, after the click.
    await act(async () => undefined);
    expect(marked()).toEqual([true, false]);
    // The same button, so that keyboard focus stays where it was.
    expect(copyButtons()[0]).toBe(first);
    act(() => vi.advanceTimersByTime(1500));
    await user.click(copyButtons()[1]!);
    await act(async () => undefined);
    expect(marked()).toEqual([false, true]);
    expect(writeText.mock.calls.map(([text]) => text)).toEqual((CHART_TYPES.bar as { examples: string[] }).examples);
    act(() => vi.advanceTimersByTime(1999));
    expect(marked()).toEqual([false, true]);
    act(() => vi.advanceTimersByTime(1));
    expect(marked()).toEqual([false, false]);
  });

  it('logs a failed copy and marks nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    writeText.mockRejectedValue(new Error('denied'));
    mount();
    await user.click(copyButtons()[0]!);
    expect(error).toHaveBeenCalledWith('Failed to copy to clipboard:', expect.any(Error));
    expect(marked()).toEqual([false, false]);
  });

  it.each([
    ['Charts', 'Other', 'Here are some other Velmora chart types:', '- Cone'],
    [
      'Data',
      'Other',
      "If it's possible in Python, it's possible in Studio. Here are some other data operations:",
      '- Reshape data (wide to long, long to wide)',
    ],
    ['Styling', 'Other', 'Here are some other styling options:', '- Secondary axes'],
  ])('%s "other" shows its list without a copy button', async (tab, option, description, lastLine) => {
    mount();
    await chooseTab(tab);
    await choose(option);
    expect(screen.getByTestId('reference-description').textContent).toBe(description);
    expect(copyButtons()).toHaveLength(0);
    expect(document.querySelector('.reference-other')!.textContent!.endsWith(lastLine)).toBe(true);
  });

  it('returns to the first option of a tab when the tab is chosen again', async () => {
    mount();
    await chooseTab('Data');
    await choose('Rank');
    expect(screen.getByRole('button', { name: 'Rank' }).getAttribute('aria-pressed')).toBe('true');
    await chooseTab('Styling');
    await chooseTab('Data');
    expect(screen.getByRole('button', { name: 'Filter' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('reference-description').textContent).toBe(
      'Use words like filter, where, only, or exclude in your prompts to filter your data. Here is an example on the sample manufacturing dataset:',
    );
    expect(screen.getByText('Prompt Snippet')).toBeTruthy();
    expect(blocks()[0]!.textContent).toContain(
      "Data:\n- Filter rows where factory_location = 'Osaka'\n- Filter rows where created_date > '2022-06-01'",
    );
  });

  it('shows the four questions of "Ask A Question" as blocks of their own', async () => {
    mount();
    await chooseTab('Overview');
    expect(blocks()).toHaveLength(4);
    await choose('5 Line Example');
    expect(blocks()).toHaveLength(1);
    expect(blocks()[0]!.textContent!.split('\n')).toHaveLength(5);
  });

  it('closes through the ui flag', async () => {
    store.dispatch(setIsDocsPanelOpen(true));
    mount();
    await user.click(screen.getByLabelText('Close reference'));
    expect(store.getState().reference.isDocsPanelOpen).toBe(false);
  });
});

describe('the content library', () => {
  it('has content for every option of every tab, and keywords for every data and styling option', () => {
    const libraries = {
      Overview: PROMPTS,
      Charts: CHART_TYPES,
      Tables: TABLE_TYPES,
      Data: DATA_OPERATIONS,
      Styling: STYLING,
    };
    for (const [tab, options] of Object.entries(TAB_OPTIONS)) {
      for (const option of options)
        expect(libraries[tab as keyof typeof libraries][option], `${tab} ${option}`).toBeTruthy();
    }
    for (const option of [...TAB_OPTIONS.Data, ...TAB_OPTIONS.Styling].filter((o) => o !== 'other')) {
      expect(KEYWORDS[option], option).toBeTruthy();
    }
    expect(TAB_OPTIONS.Charts).toHaveLength(13);
    expect(TAB_OPTIONS.Data).toHaveLength(13);
    expect(TAB_OPTIONS.Styling).toHaveLength(10);
  });
});
