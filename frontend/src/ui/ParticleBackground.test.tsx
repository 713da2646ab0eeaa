import { act, render } from '@testing-library/react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../app/store';
import { PARTICLE_FRAME_MS, PARTICLE_POINTER_LIVELY_MS, ParticleBackground } from './ParticleBackground';

// Every canvas gets a context that only counts what is drawn on it; the
// window's canvas is told apart from the glow sprites by its class.
let frames = 0;
let hidden = false;
let focused = true;
let reducedMotion = false;
const motionListeners = new Set<() => void>();

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
  });
  frames = 0;
  hidden = false;
  focused = true;
  reducedMotion = false;
  motionListeners.clear();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    const isWindowCanvas = this.classList.contains('particle-background');
    return {
      setTransform: () => undefined,
      clearRect: () => {
        if (isWindowCanvas) frames += 1;
      },
      beginPath: () => undefined,
      arc: () => undefined,
      fill: () => undefined,
      drawImage: () => undefined,
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) =>
      ({
        matches: query.includes('reduced-motion') && reducedMotion,
        addEventListener: (_: string, listener: () => void) => motionListeners.add(listener),
        removeEventListener: (_: string, listener: () => void) => motionListeners.delete(listener),
      }) as unknown as MediaQueryList,
  );
});
afterEach(() => vi.useRealTimers());

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const mount = () =>
  render(
    <Provider store={createStore()}>
      <ParticleBackground scheme="light" />
    </Provider>,
  );

describe('ParticleBackground', () => {
  it('draws at a low rate, and nothing while hidden or unfocused', async () => {
    const { unmount } = mount();
    await advance(1000);
    // A low rate, but moving.
    expect(frames).toBeGreaterThan(3);
    expect(frames).toBeLessThanOrEqual(Math.ceil(1000 / PARTICLE_FRAME_MS) + 1);

    hidden = true;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    const whenHidden = frames;
    await advance(60_000);
    expect(frames).toBe(whenHidden);

    // Shown again while the pointer moves: it draws again.
    hidden = false;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 10, clientY: 600 })));
    await advance(1000);
    expect(frames).toBeGreaterThan(whenHidden);

    focused = false;
    act(() => void window.dispatchEvent(new Event('blur')));
    const whenBlurred = frames;
    await advance(60_000);
    expect(frames).toBe(whenBlurred);
    focused = true;
    act(() => void window.dispatchEvent(new Event('focus')));
    act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 10, clientY: 600 })));
    await advance(1000);
    expect(frames).toBeGreaterThan(whenBlurred);

    unmount();
    const whenGone = frames;
    await advance(10_000);
    expect(frames).toBe(whenGone);
  });

  it('rests once the dots are in, and drifts again for the pointer for a while', async () => {
    mount();
    await advance(20_000);
    const settled = frames;
    await advance(60_000);
    expect(frames).toBe(settled);
    act(() => void window.dispatchEvent(new PointerEvent('pointermove', { clientX: 10, clientY: 600 })));
    await advance(1000);
    expect(frames - settled).toBeGreaterThan(3);
    await advance(PARTICLE_POINTER_LIVELY_MS);
    const rested = frames;
    await advance(60_000);
    expect(frames).toBe(rested);
  });

  it('stands still with reduced motion: one picture, then no frames', async () => {
    reducedMotion = true;
    mount();
    await advance(10_000);
    expect(frames).toBe(1);
    // Motion allowed again: it moves.
    reducedMotion = false;
    act(() => motionListeners.forEach((listener) => listener()));
    await advance(1000);
    expect(frames).toBeGreaterThan(3);
    reducedMotion = true;
    act(() => motionListeners.forEach((listener) => listener()));
    const settled = frames + 1; // the still picture of the change
    await advance(10_000);
    expect(frames).toBe(settled);
  });
});
