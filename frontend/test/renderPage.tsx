// A signed-in store over the memory service, and a page rendered in it.

import { Theme } from '@radix-ui/themes';
import { act, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, vi } from 'vitest';
import { DataApiClient } from '../src/clients/dataApiClient';
import { createStore, type AppStore } from '../src/app/store';
import type { AuthMethod } from '../src/features/signIn/authSlice';
import { fetchProjectData, setSelectedProjectId } from '../src/features/projects/projectSlice';
import { memoryCorvane, type MemoryCorvane } from './fakes/memoryCorvane';
import { stubDataApi, type MemoryDataApi } from './fakes/memoryDataApi';
import { recordAnalytics } from './fakes/recordingAnalytics';
import { signedInState } from './signedInState';

// `corvane`: the memory backend the store reaches (a test that replaces the
// service's store passes the service's own, so that what the test reads of
// the backend and what the gate holds stay the store's).
export function signedInStore(
  method: AuthMethod = 'TESSAL_BASTION',
  corvane: MemoryCorvane = memoryCorvane(),
): AppStore {
  const state = signedInState(method);
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  return createStore(state, { corvane: corvane.client, WebSocket: class {} as unknown as typeof WebSocket });
}

export function renderInStore(store: AppStore, page: ReactElement) {
  return render(
    <Provider store={store}>
      <Theme>{page}</Theme>
    </Provider>,
  );
}

export interface MemoryService {
  api: MemoryDataApi;
  // The backend's token store and relay the store reaches.
  corvane: MemoryCorvane;
  analytics: ReturnType<typeof recordAnalytics>;
  store: AppStore;
  // Console warnings, kept for the test to read.
  warnings: unknown[][];
}

// Every test of the file gets a fresh memory service and a signed-in store
// over it, the console quiet, and (unless asked otherwise) fake timers.
export function useMemoryService({ fakeTimers = true } = {}): MemoryService {
  const context = {} as MemoryService;
  beforeEach(() => {
    if (fakeTimers) vi.useFakeTimers({ now: Date.UTC(2025, 0, 10) });
    context.analytics = recordAnalytics();
    context.api = stubDataApi();
    context.warnings = [];
    for (const level of ['log', 'error', 'debug'] as const)
      vi.spyOn(console, level).mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void context.warnings.push(args));
    context.corvane = memoryCorvane();
    context.store = signedInStore(undefined, context.corvane);
  });
  afterEach(() => {
    context.store.close();
    vi.unstubAllGlobals();
  });
  return context;
}

// Lets requests, cache updates and renders through on fake timers.
export async function settle(stepMs = 20, rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(() => vi.advanceTimersByTimeAsync(stepMs));
}

// Tooltips and menus measure their triggers with a ResizeObserver, which
// jsdom lacks: a stand-in that observes nothing.
export function stubResizeObserver(): void {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}

// The project selected with the given record, as its read answers it.
export function showProjectRecord(store: AppStore, record: { id: string; [field: string]: unknown }): void {
  store.dispatch(setSelectedProjectId(record.id));
  const read = `seed-${record.id}`;
  store.dispatch(fetchProjectData.pending(read, { projectId: record.id }));
  store.dispatch(fetchProjectData.fulfilled(record, read, { projectId: record.id }));
}
