import { Theme } from '@radix-ui/themes';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShowcaseCarousel } from './ShowcaseCarousel';
import { SHOWCASE, showcaseImage } from './showcase';
import type { SuggestionState } from './suggestionRules';

function mockReducedMotion(matches: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    () => ({ matches, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
}

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  vi.useFakeTimers();
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
});
afterEach(() => vi.useRealTimers());

const slide = () => Number(screen.getByTestId('showcase-carousel').dataset.slide);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function show(stateOf: (id: string) => SuggestionState = () => ({ state: 'idle' }), gate = { prevented: false }) {
  const onGenerate = vi.fn();
  const onView = vi.fn();
  render(
    <Theme>
      <ShowcaseCarousel
        entries={SHOWCASE}
        scheme="light"
        gate={gate}
        stateOf={(entry) => stateOf(entry.id)}
        onGenerate={onGenerate}
        onView={onView}
      />
    </Theme>,
  );
  return { onGenerate, onView };
}

describe('the showcase carousel', () => {
  it('moves on every 5 s and from the last entry back to the first', () => {
    mockReducedMotion(false);
    show();
    advance(4999);
    expect(slide()).toBe(1);
    advance(1);
    expect(slide()).toBe(2);
    advance(5000 * 3);
    expect(slide()).toBe(5);
    advance(5000);
    expect(slide()).toBe(1);
  });

  it.each([
    ['the pointer rests on it', async () => user.hover(screen.getByTestId('showcase-carousel'))],
    ['the user paused it', async () => user.click(screen.getByRole('button', { name: 'Pause carousel' }))],
  ])('stands still while %s', async (_case, stop) => {
    mockReducedMotion(false);
    show();
    await stop();
    advance(20000);
    expect(slide()).toBe(1);
  });

  it('resumes after the pause and after the pointer left', async () => {
    mockReducedMotion(false);
    show();
    await user.click(screen.getByRole('button', { name: 'Pause carousel' }));
    await user.click(screen.getByRole('button', { name: 'Resume carousel' }));
    await user.unhover(screen.getByTestId('showcase-carousel'));
    advance(5000);
    expect(slide()).toBe(2);
  });

  it('stands still without a pause control when the system asks for reduced motion', () => {
    mockReducedMotion(true);
    show();
    advance(20000);
    expect(slide()).toBe(1);
    expect(screen.queryByRole('button', { name: /carousel/ })).toBeNull();
  });

  it('jumps to an entry by its dot', async () => {
    mockReducedMotion(true);
    show();
    await user.click(screen.getByRole('button', { name: 'Go to slide 4' }));
    expect(slide()).toBe(4);
    expect(screen.getByText('Small multiples')).toBeTruthy();
  });

  it.each<[string, SuggestionState, string, 'generate' | 'view' | null]>([
    ['idle', { state: 'idle' }, 'Generate', 'generate'],
    ['generating', { state: 'generating', componentKey: 'k' }, 'Generating...', null],
    ['completed', { state: 'completed', componentKey: 'k' }, 'View', 'view'],
    ['failed', { state: 'error', text: 'Generation failed' }, 'Try again', 'generate'],
  ])('acts on a %s entry by its state', async (_case, state, label, outcome) => {
    mockReducedMotion(true);
    const { onGenerate, onView } = show(() => state);
    const button = screen.getByRole('button', { name: label });
    expect(button.hasAttribute('disabled')).toBe(outcome === null);
    if (outcome) await user.click(button);
    expect(onGenerate).toHaveBeenCalledTimes(outcome === 'generate' ? 1 : 0);
    if (outcome === 'view') expect(onView).toHaveBeenCalledWith(SHOWCASE[0], 'k');
    else expect(onView).not.toHaveBeenCalled();
  });

  it('holds its button while the new-chart gate is on', () => {
    mockReducedMotion(true);
    show(undefined, { prevented: true });
    expect(screen.getByRole('button', { name: 'Generate' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('showcase pictures', () => {
  it.each([
    ['chart-editor.png', 'light', '/suggested_images/chart-editor.png'],
    ['chart-editor.png', 'dark', '/suggested_images/chart-editor-dark.png'],
    ['small-multiples-bar-chart.png', 'dark', '/suggested_images/small-multiples-bar-chart-dark.png'],
  ] as const)('%s in the %s scheme is %s', (image, scheme, path) => {
    expect(showcaseImage(image, scheme)).toBe(path);
  });

  it('names only pictures the generator draws', async () => {
    const { readdirSync } = await import('node:fs');
    const { resolve } = await import('node:path');
    const drawn = new Set(readdirSync(resolve(__dirname, '../../../public/suggested_images')));
    for (const entry of SHOWCASE)
      for (const scheme of ['light', 'dark'] as const)
        expect(drawn).toContain(showcaseImage(entry.image, scheme).replace('/suggested_images/', ''));
  });
});
