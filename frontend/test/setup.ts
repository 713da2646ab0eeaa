import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Testing Library ends each user gesture by waiting for a timer of 0 ms,
// which it moves itself only under the fake timers of a global `jest`: the
// same move here keeps user-event from waiting on a paused clock.
(globalThis as unknown as { jest: unknown }).jest = {
  advanceTimersByTime: (ms: number) => {
    if (vi.isFakeTimers()) vi.advanceTimersByTime(ms);
  },
};

afterEach(() => {
  vi.useRealTimers();
  // Only the DOM tests share a page between cases.
  if (typeof document === 'undefined') return;
  cleanup();
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete (window as unknown as Record<string, unknown>).__VELMORA_SHELL__;
  delete (window as unknown as Record<string, unknown>).__fakeShell;
});
