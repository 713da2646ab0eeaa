import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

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
