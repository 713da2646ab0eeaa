// What the store's asynchronous actions, cache requests and listeners reach
// beyond the store. One set per store, so that tests get fresh ones.

import { CorvaneHttpClient, type CorvaneHttpClientApi } from '../clients/corvaneHttpClient';
import { createAuthMemory, type AuthMemory } from '../clients/signIn/authMemory';
import type { Unlisten } from '../shell/ShellWrapper';

// At most one run of an operation at a time: callers while it runs share
// its promise, when they ask under the same key as the one that started it;
// a caller under another key starts its own run, which later callers share.
export interface SharedRun<T> {
  run(operation: () => Promise<T>, key?: unknown): Promise<T>;
  readonly running: boolean;
}

export function createSharedRun<T>(): SharedRun<T> {
  let current: { promise: Promise<T>; key: unknown } | null = null;
  return {
    run(operation, key) {
      if (current && current.key === key) return current.promise;
      const started = operation().finally(() => {
        if (current?.promise === started) current = null;
      });
      current = { promise: started, key };
      return started;
    },
    get running() {
      return current !== null;
    },
  };
}

export interface Backoff {
  firstMs: number;
  maxMs: number;
}

export interface StoreServices {
  corvane: CorvaneHttpClientApi;
  // Runs the shared token refresh (wired by the store to the sign-in code).
  refreshSession(dispatch: (action: unknown) => unknown): Promise<unknown>;
  authMemory: AuthMemory;
  // One token refresh at a time, whatever triggered it.
  refresh: SharedRun<unknown>;
  // The keychain writes of tokens under way: a deletion of the stored
  // tokens waits for them, so that none lands after it.
  keychainWrites: Set<Promise<unknown>>;
  // The sign-outs under way: a sign-in begins once they have ended, so that
  // the clearing of the former session never meets the new one's tokens.
  signOuts: Set<Promise<unknown>>;
  // Running code exchanges by code: the redirect server and the deep link
  // may deliver the same code at once.
  exchanges: Map<string, Promise<unknown>>;
  // The redirect server's URL listener of the running cloud sign-in, and
  // the turn of the slice that sign-in began (its code belongs to it).
  oauth: { unlisten: Unlisten | null; turn: number | null };
  // Set once a user was signed in on this page: a later sign-in page is
  // then shown because a session ended.
  session: { signedInBefore: boolean };
  WebSocket: typeof WebSocket;
  // Waits before reopening the live-event socket and before repeating a
  // failed session start.
  liveEventsBackoff: Backoff;
  sessionStartBackoff: Backoff;
}

export function createServices(overrides: Partial<StoreServices> = {}): StoreServices {
  return {
    corvane: CorvaneHttpClient,
    refreshSession: () => Promise.reject(new Error('No token refresh is wired to this store')),
    authMemory: createAuthMemory(),
    refresh: createSharedRun(),
    keychainWrites: new Set(),
    signOuts: new Set(),
    exchanges: new Map(),
    oauth: { unlisten: null, turn: null },
    session: { signedInBefore: false },
    WebSocket: globalThis.WebSocket,
    liveEventsBackoff: { firstMs: 500, maxMs: 10_000 },
    sessionStartBackoff: { firstMs: 1000, maxMs: 30_000 },
    ...overrides,
  };
}

export function backoffDelay(backoff: Backoff, failures: number): number {
  return Math.min(backoff.maxMs, backoff.firstMs * 2 ** Math.max(0, failures - 1));
}
