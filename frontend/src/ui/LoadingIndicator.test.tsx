import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { elapsedText, LoadingIndicator } from './LoadingIndicator';

describe('the elapsed-time indicator', () => {
  it.each([
    [0, '0s'],
    [59, '59s'],
    [60, '1m 00s'],
    [125, '2m 05s'],
    [3600, '60m 00s'],
  ])('%d s reads %s', (seconds, text) => expect(elapsedText(seconds)).toBe(text));

  it('counts each second while active and starts again after a pause', async () => {
    vi.useFakeTimers();
    const { rerender } = render(<LoadingIndicator active />);
    await act(() => vi.advanceTimersByTimeAsync(61_000));
    expect(screen.getByRole('timer').textContent).toBe('1m 01s');
    rerender(<LoadingIndicator active={false} />);
    expect(screen.queryByRole('timer')).toBeNull();
    rerender(<LoadingIndicator active />);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(screen.getByRole('timer').textContent).toBe('2s');
  });
});
