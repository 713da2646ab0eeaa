// The request cache's base request to the application's Python service:
// wait until the service is ready, refresh a token about to expire, send
// with the identity headers, and turn the answer into data or an error
// {status, data}. After an authentication failure the token is refreshed and
// the request sent once more, unless repeating it could do its work twice.

import type { BaseQueryFn } from '@reduxjs/toolkit/query';
import { DataApiClient } from './dataApiClient';
import { delay } from './delay';
import { buildIdentityHeaders, type Identity } from './identityHeaders';
import { isNetworkFailure } from './networkFailure';
import { NO_REASON } from './requestError';
import { isAuthError, isRefreshDue } from './signIn/tokens';

export interface DataApiArgs {
  path: string;
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
}

export interface DataApiError {
  status: number;
  data: string;
}

// A long-running request whose connection dropped: the service goes on with
// the work, so the request counts as done without an answer.
export const TIMEOUT = 'TIMEOUT';
export interface DataApiMeta {
  outcome?: typeof TIMEOUT;
}

export const READINESS_FAILED = 'Backend failed to initialize. Please restart the application.';
export const READINESS_TIMEOUT = 'Backend initialization timeout. Please restart the application.';
export const SESSION_EXPIRED = 'Your session has expired. Please sign in again.';

export interface BaseQueryTiming {
  readinessLimitMs: number;
  readinessCheckMs: number;
}

export const DEFAULT_BASE_QUERY_TIMING: BaseQueryTiming = { readinessLimitMs: 60_000, readinessCheckMs: 500 };

const LONG_RUNNING_PATHS = ['/prompt/sync', '/apps/publish', '/apps/update'];

// What the base request reads of the store's state, through the reader the
// store gives it: whether the service is ready, the session, and who asks.
export interface BaseQueryView {
  readiness: 'waiting' | 'ready' | 'failed';
  // A user is signed in; then the expiry of the token, when known.
  signedIn: boolean;
  tokenExpiresAt: number | null;
  tokenReceivedAt: number | null;
  identity: Identity;
}

export type BaseQueryReader = (state: unknown) => BaseQueryView;

// The store's services give the base request its way to refresh the token
// (the sign-in code dispatches it), so that the cache need not know it.
export interface BaseQueryServices {
  refreshSession(dispatch: (action: unknown) => unknown): Promise<unknown>;
}

async function waitUntilReady(getView: () => BaseQueryView, timing: BaseQueryTiming): Promise<DataApiError | null> {
  const deadline = Date.now() + timing.readinessLimitMs;
  for (;;) {
    const readiness = getView().readiness;
    if (readiness === 'ready') return null;
    if (readiness === 'failed') return { status: 503, data: READINESS_FAILED };
    if (Date.now() >= deadline) return { status: 503, data: READINESS_TIMEOUT };
    await delay(timing.readinessCheckMs);
  }
}

function mergeHeaders(base: Record<string, string>, own: Record<string, string> = {}): Record<string, string> {
  const merged = { ...base };
  for (const [name, value] of Object.entries(own)) {
    for (const existing of Object.keys(merged)) {
      if (existing.toLowerCase() === name.toLowerCase()) delete merged[existing];
    }
    merged[name] = value;
  }
  return merged;
}

function requestInit(method: string, headers: Record<string, string>, body: unknown): RequestInit {
  if (body instanceof FormData) return { method, headers, body };
  if (body === undefined) return { method, headers };
  return { method, headers: mergeHeaders({ 'Content-Type': 'application/json' }, headers), body: JSON.stringify(body) };
}

export function errorText(payload: unknown): string {
  if (payload !== null && typeof payload === 'object') {
    const record = payload as Record<string, unknown>;
    for (const key of ['detail', 'message', 'error']) {
      const value = record[key];
      if (typeof value === 'string' && value !== '') return value;
      if (value !== undefined && value !== null && typeof value !== 'string') return JSON.stringify(value);
    }
  }
  return NO_REASON;
}

type Outcome = { data: unknown; meta?: DataApiMeta } | { error: DataApiError };

// The status and parsed body; a 204 has no body to parse.
async function answerOf(response: Response): Promise<{ status: number; payload: unknown }> {
  if (response.status === 204) return { status: 204, payload: null };
  return { status: response.status, payload: await response.json() };
}

export function createDataApiBaseQuery(
  read: BaseQueryReader,
  timing: BaseQueryTiming = DEFAULT_BASE_QUERY_TIMING,
): BaseQueryFn<DataApiArgs, unknown, DataApiError, object, DataApiMeta> {
  return async ({ path, method = 'GET', headers, body }, api): Promise<Outcome> => {
    const getView = () => read(api.getState());
    const services = api.extra as BaseQueryServices;
    const refresh = () => services.refreshSession(api.dispatch as (action: unknown) => unknown);
    const notReady = await waitUntilReady(getView, timing);
    if (notReady) return { error: notReady };

    try {
      const view = getView();
      if (view.signedIn && isRefreshDue(view.tokenExpiresAt, view.tokenReceivedAt)) {
        try {
          await refresh();
        } catch (error) {
          console.warn('Token refresh failed during API request guard:', error);
          return { error: { status: 500, data: NO_REASON } };
        }
      }

      const init = requestInit(method, mergeHeaders(buildIdentityHeaders(getView().identity), headers), body);
      const url = new URL(path, DataApiClient.baseUrl).toString();
      const first = await answerOf(await fetch(url, init));
      if (first.status === 204) return { data: null };
      if (first.status < 400) return { data: first.payload };

      const text = errorText(first.payload);
      // Refused for want of a session, before anything was done: any request
      // may go again once the token is new.
      if (!isAuthError(first.status, text)) return { error: { status: first.status, data: text } };

      console.log(`${first.status} error detected, refreshing token and retrying request...`);
      try {
        await refresh();
        const second = await answerOf(await fetch(url, init));
        if (second.status === 204) return { data: null };
        if (second.status >= 400) return { error: { status: second.status, data: errorText(second.payload) } };
        return { data: second.payload };
      } catch (error) {
        console.warn('Token refresh failed:', error);
        return { error: { status: 401, data: SESSION_EXPIRED } };
      }
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      if (isNetworkFailure(message) && LONG_RUNNING_PATHS.some((part) => path.includes(part))) {
        return { data: undefined, meta: { outcome: TIMEOUT } };
      }
      return { error: { status: 500, data: message || NO_REASON } };
    }
  };
}
