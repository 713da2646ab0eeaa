import type { DataApiError } from './baseQuery';
import type { CorvaneHttpClientApi } from './corvaneHttpClient';
import { errorMessage } from '../errors';

// One call to the backend's HTTP API as a cache result: its JSON, or
// {status, data} with the body text (the status text when empty).
export async function backendCall<T>(
  extra: unknown,
  path: string,
  init: RequestInit,
  fallback: string,
  readBody: boolean,
): Promise<{ data: T } | { error: DataApiError }> {
  try {
    const { corvane } = extra as { corvane: CorvaneHttpClientApi };
    const response = await fetch((await corvane.baseUrl()) + path, init);
    if (response.status < 200 || response.status > 299) {
      const text = await response.text();
      return { error: { status: response.status, data: text === '' ? response.statusText : text } };
    }
    return { data: (readBody ? await response.json() : null) as T };
  } catch (error) {
    return { error: { status: 500, data: errorMessage(error, fallback) } };
  }
}
