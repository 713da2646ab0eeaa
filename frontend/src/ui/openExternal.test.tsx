// @vitest-environment jsdom
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeAnswer, type FakeShellControl } from '../../test/fakes/fakeBridge';
import { ExternalLink } from './ExternalLink';
import { openFile, openLink } from './openExternal';
import { OPENER_REFUSAL_VISIBLE_MS, OpenerRefusalNotice } from './OpenerRefusalNotice';

const BUSY =
  'too many programs opening at once: the 4 xdg-open started before are still running; try again once one has finished';

let fake: FakeShellControl;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  fake = installFakeBridge(window as unknown as Record<string, unknown>);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Lets the bridge's answer and the notice's state settle.
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('a link or file the desktop refuses to open', () => {
  it.each<[string, string, FakeAnswer, () => Promise<void>, string | null, string | null]>([
    [
      'a refused link',
      'plugin:opener|open_url',
      { reject: BUSY },
      () => openLink('https://docs.velmora.test/'),
      `Could not open https://docs.velmora.test/: ${BUSY}`,
      'Failed to open URL:',
    ],
    [
      'a refused link its caller names',
      'plugin:opener|open_url',
      { reject: BUSY },
      () => openLink('https://help.velmora.test/', 'Failed to open external URL:'),
      `Could not open https://help.velmora.test/: ${BUSY}`,
      'Failed to open external URL:',
    ],
    [
      'a refused file',
      'plugin:opener|open_path',
      { reject: 'no such file or folder: /home/tester/r.pdf' },
      () => openFile('/home/tester/r.pdf', 'Failed to open PDF:'),
      'Could not open /home/tester/r.pdf: no such file or folder: /home/tester/r.pdf',
      'Failed to open PDF:',
    ],
    [
      'an opened link',
      'plugin:opener|open_url',
      { resolve: null },
      () => openLink('https://docs.velmora.test/'),
      null,
      null,
    ],
  ])('%s: %s', async (_name, command, answer, open, shown, logged) => {
    fake.setAnswer(command, answer);
    render(<OpenerRefusalNotice />);
    await act(() => open());
    await settle();
    if (shown === null) expect(screen.queryByRole('alert')).toBeNull();
    else expect(within(screen.getByRole('alert')).getByText(shown)).toBeTruthy();
    // The console keeps the caller's own text, the desktop's reason beside it.
    const lines = vi.mocked(console.error).mock.calls;
    if (logged === null) expect(lines).toEqual([]);
    else expect(lines).toEqual([[logged, 'reject' in answer ? answer.reject : undefined]]);
  });

  it('is shown until dismissed or for a while, and the newest refusal replaces the last', async () => {
    fake.setAnswer('plugin:opener|open_url', { reject: BUSY });
    render(
      <>
        <OpenerRefusalNotice />
        <ExternalLink href="https://docs.velmora.test/guide">Guide</ExternalLink>
      </>,
    );
    fireEvent.click(screen.getByText('Guide'));
    await settle();
    expect(fake.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([
      { url: 'https://docs.velmora.test/guide' },
    ]);
    expect(screen.getByRole('alert').textContent).toContain('https://docs.velmora.test/guide');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();

    fireEvent.click(screen.getByText('Guide'));
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(OPENER_REFUSAL_VISIBLE_MS - 1000));
    await act(() => openLink('https://velmora.test/other'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('https://velmora.test/other');
    // The newer refusal gets its own while.
    await act(() => vi.advanceTimersByTimeAsync(OPENER_REFUSAL_VISIBLE_MS - 1000));
    expect(screen.getByRole('alert')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
