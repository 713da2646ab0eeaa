// The request cache's base request to the application's Python service:
// the path resolved against the service's address, the endpoint's method,
// headers and body, and the answer as data or as an error {status, data}.

import type { BaseQueryFn } from '@reduxjs/toolkit/query';
import { DataApiClient } from './dataApiClient';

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

export const dataApiBaseQuery: BaseQueryFn<DataApiArgs, unknown, DataApiError> = async ({
  path,
  method,
  headers,
  body,
}) => {
  const init: RequestInit = { method: method ?? 'GET', headers: { ...headers } };
  if (body instanceof FormData) {
    init.body = body;
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json', ...headers };
  }
  try {
    const response = await fetch(new URL(path, DataApiClient.baseUrl).toString(), init);
    if (response.status === 204) return { data: null };
    const payload: unknown = await response.json();
    if (response.status >= 400) {
      const record = (payload ?? {}) as Record<string, unknown>;
      const detail = [record.detail, record.message].find((v) => typeof v === 'string' && v !== '');
      return { error: { status: response.status, data: (detail as string | undefined) ?? 'Unknown error' } };
    }
    return { data: payload };
  } catch (error) {
    return { error: { status: 500, data: error instanceof Error && error.message ? error.message : 'Unknown error' } };
  }
};
