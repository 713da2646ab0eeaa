import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Carousel } from './Carousel';
import { SLIDES, carouselImage, emphasisPieces } from './slides';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

// A controllable reduced-motion query.
function mockReducedMotion(initial: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, fn: (event: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (event: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList);
  return (matches: boolean) =>
    act(() => {
      query.matches = matches;
      listeners.forEach((fn) => fn({ matches } as MediaQueryListEvent));
    });
}

const slide = () => Number(screen.getByTestId('carousel').dataset.slide);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const click = (label: string) => user.click(screen.getByLabelText(label));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const PUBLIC = resolve(__dirname, '../../../public');

describe('Carousel', () => {
  // Each picture in the app's scheme, and each one is there to be shown;
  // so are the tips page's own two.
  it.each(['light', 'dark'] as const)('shows the %s pictures, each of them shipped', (scheme) => {
    mockReducedMotion(false);
    render(<Carousel slides={SLIDES} scheme={scheme} />);
    const shown = [...document.querySelectorAll('img')].map((img) => img.getAttribute('src')!);
    const tips = ['InspCreateApps.png', 'PromptTips.png'].map((image) => carouselImage(image, scheme));
    expect(shown).toHaveLength(SLIDES.length + 2);
    for (const src of [...shown, ...tips]) {
      expect(src.endsWith('-dark.png'), src).toBe(scheme === 'dark');
      expect(existsSync(join(PUBLIC, src)), src).toBe(true);
    }
  });

  it('advances every 7000 ms and wraps from the last slide to the first', () => {
    mockReducedMotion(false);
    render(<Carousel slides={SLIDES} />);
    expect(slide()).toBe(1);
    advance(6999);
    expect(slide()).toBe(1);
    advance(1);
    expect(slide()).toBe(2);
    advance(7000 * (SLIDES.length - 1));
    expect(slide()).toBe(1);
    // Past the end the track sits on the trailing copy until the unseen jump.
    advance(400);
    expect(screen.getByTestId('carousel-track').style.transform).toBe('translateX(-100%)');
  });

  it.each([
    [
      'five quick clicks on Next',
      async () => {
        for (let i = 0; i < 5; i++) await click('Next slide');
      },
      6,
    ],
    ['Previous on the first slide', () => click('Previous slide'), SLIDES.length],
    ['a dot', () => click('Go to slide 4'), 4],
  ])('%s stops the automatic advance for good', async (_name, act_, expected) => {
    mockReducedMotion(false);
    render(<Carousel slides={SLIDES} />);
    await act_();
    advance(1000);
    expect(slide()).toBe(expected);
    advance(7000 * 3);
    expect(slide()).toBe(expected);
  });

  it('pauses and resumes', async () => {
    mockReducedMotion(false);
    render(<Carousel slides={SLIDES} />);
    await click('Pause carousel');
    advance(14000);
    expect(slide()).toBe(1);
    await click('Resume carousel');
    advance(7000);
    expect(slide()).toBe(2);
  });

  it('follows reduced motion live: no advance and no pause button while asked', () => {
    const setReduced = mockReducedMotion(true);
    render(<Carousel slides={SLIDES} />);
    expect(screen.queryByLabelText('Pause carousel')).toBeNull();
    advance(14000);
    expect(slide()).toBe(1);
    setReduced(false);
    expect(screen.getByLabelText('Pause carousel')).toBeTruthy();
    advance(7000);
    expect(slide()).toBe(2);
    setReduced(true);
    advance(14000);
    expect(slide()).toBe(2);
  });
});

describe('emphasisPieces', () => {
  it.each([
    ['Click Edit, then Edit with AI', ['Edit', 'Edit with AI'], ['Click ', '*Edit', ', then ', '*Edit with AI']],
    ['no phrase here', ['absent'], ['no phrase here']],
    ['Explore first', ['Explore'], ['*Explore', ' first']],
  ])('%s', (text, phrases, expected) => {
    expect(emphasisPieces(text, phrases).map((p) => (p.emphasised ? `*${p.text}` : p.text))).toEqual(expected);
  });
});
