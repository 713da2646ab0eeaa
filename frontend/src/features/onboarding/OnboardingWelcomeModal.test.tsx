import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { BuildingChart } from './illustrations';
import { OnboardingWelcomeModal } from './OnboardingWelcomeModal';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const VIEW_COUNT = 'velmora-studio-onboarding-view-count';

function Harness({ onComplete, showDontShowAgain }: { onComplete: () => void; showDontShowAgain: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <OnboardingWelcomeModal
        open={open}
        showDontShowAgain={showDontShowAgain}
        onComplete={() => {
          setOpen(false);
          onComplete();
        }}
      />
    </>
  );
}

async function showTour(showDontShowAgain = true) {
  const onComplete = vi.fn();
  renderInStore(service.store, <Harness onComplete={onComplete} showDontShowAgain={showDontShowAgain} />);
  await settle();
  return onComplete;
}

const title = () => screen.getAllByRole('heading')[0]?.textContent;

describe('the onboarding modal', () => {
  it('cannot be dismissed the first time and runs to "Get Started"', async () => {
    const onComplete = await showTour();
    expect(window.localStorage.getItem(VIEW_COUNT)).toBe('1');
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    expect(screen.queryByRole('button', { name: "Don't show again" })).toBeNull();
    await user.keyboard('{Escape}');
    await settle();
    expect(screen.getByRole('dialog')).toBeTruthy();

    expect(title()).toBe('Get to know Velmora Studio');
    expect(screen.queryByRole('button', { name: 'Previous' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Next' }));
    expect(title()).toBe('Beautiful data visualization in plain English*');
    // The keys page the tour with the focus on a button, where the click
    // leaves it; Enter there is the button's own, one step all the same.
    expect(document.activeElement?.tagName).toBe('BUTTON');
    await user.keyboard('{ArrowRight}');
    await user.keyboard('{Enter}');
    expect(title()).toBe('Multiple charts at once');
    await user.keyboard('{ArrowLeft}');
    expect(title()).toBe('Powerful computations, backed by code');
    await user.click(screen.getByRole('button', { name: 'Slide 5' }));
    expect(title()).toBe('As detailed as you like');
    expect((screen.getByLabelText('Example prompt') as HTMLTextAreaElement).value).toContain(
      'Computed field: profit_margin = (revenue - cost) / revenue',
    );
    expect(onComplete).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Get Started' }));
    await settle();
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('from the second showing closes on Escape and offers "Don\'t show again", starting over each time', async () => {
    window.localStorage.setItem(VIEW_COUNT, '1');
    const onComplete = await showTour();
    expect(window.localStorage.getItem(VIEW_COUNT)).toBe('2');
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.keyboard('{Escape}');
    await settle();
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'reopen' }));
    await settle();
    expect(window.localStorage.getItem(VIEW_COUNT)).toBe('3');
    expect(title()).toBe('Get to know Velmora Studio');
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: "Don't show again" }));
    await settle();
    expect(onComplete).toHaveBeenCalledTimes(2);
    expect(service.store.getState().frame.onboardingDontShowAgain).toBe(true);
    expect(window.localStorage.getItem('velmora-studio-onboarding-dont-show')).toBe('true');
  });

  it('pages by key from the opening on, and leaves the arrows to the example prompt', async () => {
    await showTour();
    await user.keyboard('{ArrowRight}');
    expect(title()).toBe('Beautiful data visualization in plain English*');
    await user.click(screen.getByRole('button', { name: 'Slide 5' }));
    await user.click(screen.getByLabelText('Example prompt'));
    await user.keyboard('{ArrowLeft}');
    expect(title()).toBe('As detailed as you like');
  });

  // Right at the opening the keys belong to the tour, whatever the focus
  // would land on by itself (the first dot, or "Close" from the second
  // showing on).
  it.each([
    ['the first', '{ArrowRight}', null],
    ['the first', '{Enter}', null],
    ['the first', ' ', null],
    ['a later', '{ArrowRight}', '1'],
    ['a later', '{Enter}', '1'],
    ['a later', ' ', '1'],
  ])('on %s showing goes forward on %j as it opens, and back on Arrow Left', async (_, key, seen) => {
    if (seen !== null) window.localStorage.setItem(VIEW_COUNT, seen);
    const onComplete = await showTour();
    await user.keyboard(key);
    await settle();
    expect(screen.queryByRole('dialog')).not.toBeNull();
    expect(title()).toBe('Beautiful data visualization in plain English*');
    await user.keyboard(key);
    expect(title()).toBe('Powerful computations, backed by code');
    await user.keyboard('{ArrowLeft}');
    expect(title()).toBe('Beautiful data visualization in plain English*');
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('offers no permanent dismissal unless the caller allows it', async () => {
    window.localStorage.setItem(VIEW_COUNT, '4');
    await showTour(false);
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: "Don't show again" })).toBeNull();
  });
});

describe('the building chart', () => {
  const reducedMotion = (reduce: boolean) =>
    vi.spyOn(window, 'matchMedia').mockImplementation(
      (query: string) =>
        ({
          matches: reduce && query.includes('reduce'),
          media: query,
          addEventListener: () => undefined,
          removeEventListener: () => undefined,
        }) as unknown as MediaQueryList,
    );
  const step = () => Number(screen.getByRole('img').getAttribute('data-step'));

  it('adds a step every 1.8 s', async () => {
    reducedMotion(false);
    render(<BuildingChart />);
    expect(step()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1800 * 3));
    expect(step()).toBe(3);
  });

  it('shows its final state at once and keeps it under reduced motion', async () => {
    reducedMotion(true);
    render(<BuildingChart />);
    const final = step();
    expect(final).toBeGreaterThan(3);
    await act(() => vi.advanceTimersByTimeAsync(1800 * 3));
    expect(step()).toBe(final);
  });
});
