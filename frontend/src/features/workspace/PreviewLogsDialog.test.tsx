// @vitest-environment jsdom
import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import PreviewLogsDialog from './PreviewLogsDialog';

const service = useMemoryService();
const PROJECT = 'p-logs';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
  // jsdom lays nothing out: the list is given the height it has in the page
  // (600 less the search bar), so the virtualiser has a window to fill.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(564);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(900);
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(19 * LINES);
  // Nor does it scroll: scrolling to a line moves the offset and tells the
  // list, as a browser would.
  HTMLElement.prototype.scrollTo = function (this: HTMLElement, options?: ScrollToOptions | number) {
    if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
    this.dispatchEvent(new Event('scroll'));
  } as typeof HTMLElement.prototype.scrollTo;
});
afterEach(() => {
  delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
});

// One line in 100 tells of a timeout.
const LINES = 10_000;
const bigLog = Array.from({ length: LINES }, (_, i) =>
  i % 100 === 5 ? `${i} WARNING query hit a Timeout` : `${i} INFO <b>served</b> request`,
).join('\n');

async function open(logs: string, failures: { component_key: string; error_message: string }[] = []) {
  service.api.studio.state.workspace.logs[PROJECT] = logs;
  service.api.studio.state.workspace.failures[PROJECT] = failures;
  renderInStore(service.store, <PreviewLogsDialog projectId={PROJECT} onClose={() => {}} />);
  await settle();
}

const viewer = () => screen.getByTestId('preview-log-viewer');
const shownLines = () =>
  Array.from(viewer().querySelectorAll<HTMLElement>('.log-line')).map((l) => Number(l.dataset.line));
const count = () => screen.getByTestId('log-matches').textContent;
async function press(name: string) {
  await user.click(screen.getByRole('button', { name }));
  await settle();
}
async function search(text: string) {
  await user.clear(screen.getByRole('textbox', { name: 'Search Log' }));
  if (text) await user.type(screen.getByRole('textbox', { name: 'Search Log' }), text);
  await settle();
}

describe('Preview Logs dialog', () => {
  it('shows the log line-numbered, a window of it at a time, as text', async () => {
    await open(bigLog);
    const lines = shownLines();
    expect(lines[0]).toBe(1);
    // A screenful and the overscan, not the whole log.
    expect(lines.length).toBeGreaterThan(20);
    expect(lines.length).toBeLessThan(100);
    const first = viewer().querySelector('.log-line')!;
    expect(within(first as HTMLElement).getByRole('button', { name: 'Line 1' })).toBeTruthy();
    expect(first.textContent).toContain('0 INFO <b>served</b> request');
    expect(viewer().querySelector('b')).toBeNull();
  });

  it('brings far lines into the window on scrolling', async () => {
    await open(bigLog);
    const list = screen.getByRole('log');
    list.scrollTop = 19 * 5000;
    await act(async () => void fireEvent.scroll(list));
    await settle();
    expect(shownLines()).toContain(5001);
    expect(shownLines()).not.toContain(1);
  });

  it.each([
    ['from the third character, any case', 'TIMEOUT', '1 of 100 matches'],
    ['one match', '1705 warning', '1 of 1 match'],
    ['no match', 'absent', '0 matches'],
    ['too short to search', 'ti', ''],
  ])('counts matching lines: %s', async (_name, text, shown) => {
    await open(bigLog);
    await search(text);
    expect(count()).toBe(shown);
  });

  it('marks the hits in the lines in view and drops them when the search is cleared', async () => {
    await open(bigLog);
    await search('timeout');
    const marks = Array.from(viewer().querySelectorAll('mark')).map((m) => m.textContent);
    expect(marks).toEqual(['Timeout']);
    await search('');
    expect(viewer().querySelectorAll('mark')).toHaveLength(0);
    expect(count()).toBe('');
  });

  it('filters to the matching lines, keeping their numbers, and back', async () => {
    await open(bigLog);
    await search('timeout');
    await user.click(screen.getByRole('button', { name: 'Filter Lines' }));
    await settle();
    expect(shownLines().slice(0, 3)).toEqual([6, 106, 206]);
    await user.click(screen.getByRole('button', { name: 'Filter Lines' }));
    await settle();
    expect(shownLines().slice(0, 3)).toEqual([1, 2, 3]);
  });

  it('steps through the hits with the arrows and Enter, wrapping round', async () => {
    await open(bigLog);
    await search('timeout');
    const input = screen.getByRole('textbox', { name: 'Search Log' });
    const current = () => viewer().querySelector('mark.current')?.closest<HTMLElement>('.log-line')?.dataset.line;
    await press('Next');
    expect([count(), current()]).toEqual(['1 of 100 matches', '6']);
    await press('Next');
    expect([count(), current()]).toEqual(['2 of 100 matches', '106']);
    await user.type(input, '{Enter}{Enter}');
    await settle();
    expect([count(), current()]).toEqual(['4 of 100 matches', '306']);
    await user.type(input, '{Shift>}{Enter}{/Shift}');
    await settle();
    expect([count(), current()]).toEqual(['3 of 100 matches', '206']);
    // Far down the log: the list scrolls the hit into view.
    for (let i = 0; i < 3; i++) await press('Previous');
    expect([count(), current()]).toEqual(['100 of 100 matches', '9906']);
    expect(shownLines()).not.toContain(1);
    await press('Next');
    expect([count(), current()]).toEqual(['1 of 100 matches', '6']);
    // A new word starts from its first hit again.
    await search('warning');
    expect(count()).toBe('1 of 100 matches');
    expect(current()).toBeUndefined();
  });

  it('shows a line picked among the filtered ones in its surroundings', async () => {
    await open(bigLog);
    await search('timeout');
    await user.click(screen.getByRole('button', { name: 'Filter Lines' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Line 206' }));
    await settle();
    expect(shownLines()).toEqual(expect.arrayContaining([205, 206, 207]));
    expect(viewer().querySelector('.log-line.selected')?.getAttribute('data-line')).toBe('206');
  });

  it('selects a line, a range with shift, and clears on a second click', async () => {
    await open(bigLog);
    const selected = () =>
      Array.from(viewer().querySelectorAll<HTMLElement>('.log-line.selected')).map((l) => Number(l.dataset.line));
    await user.click(screen.getByRole('button', { name: 'Line 3' }));
    expect(selected()).toEqual([3]);
    await user.keyboard('{Shift>}');
    await user.click(screen.getByRole('button', { name: 'Line 6' }));
    await user.keyboard('{/Shift}');
    expect(selected()).toEqual([3, 4, 5, 6]);
    await user.click(screen.getByRole('button', { name: 'Line 9' }));
    expect(selected()).toEqual([9]);
    await user.click(screen.getByRole('button', { name: 'Line 9' }));
    expect(selected()).toEqual([]);
  });

  it('lists the failing components beside an empty log', async () => {
    await open('', [{ component_key: 'sales', error_message: 'NameError: x' }]);
    expect(screen.getByText('Component Errors')).toBeTruthy();
    expect(screen.getByText('NameError: x')).toBeTruthy();
    expect(screen.getByText('No logs available')).toBeTruthy();
    expect(screen.queryByRole('log')).toBeNull();
  });

  it('gives each failing component a section of its own, each open at first and folding alone', async () => {
    await open('Serving', [
      { component_key: 'sales', error_message: 'NameError: x' },
      { component_key: 'region', error_message: 'KeyError: region' },
      { component_key: 'sales', error_message: 'TypeError: y' },
      { component_key: '', error_message: 'ImportError: app' },
    ]);
    const errors = screen.getByRole('region', { name: 'Component Errors' });
    const sections = () =>
      within(errors)
        .getAllByRole('button', { expanded: undefined })
        .map((b) => [b.textContent, b.getAttribute('aria-expanded'), b.closest('section')!.textContent]);
    expect(sections()).toEqual([
      ['sales', 'true', 'salesNameError: xTypeError: y'],
      ['region', 'true', 'regionKeyError: region'],
      ['app', 'true', 'appImportError: app'],
    ]);
    await user.click(within(errors).getByRole('button', { name: 'region' }));
    expect(sections()).toEqual([
      ['sales', 'true', 'salesNameError: xTypeError: y'],
      ['region', 'false', 'region'],
      ['app', 'true', 'appImportError: app'],
    ]);
  });
});
