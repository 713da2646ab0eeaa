// @vitest-environment jsdom
import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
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
    ['from the third character, any case', 'TIMEOUT', '100 matches'],
    ['one match', '1705 warning', '1 match'],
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
});
