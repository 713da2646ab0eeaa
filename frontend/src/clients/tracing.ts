// Browser tracing, started once per page when the Python service is ready.
// The tracing library is loaded only then, so it stays out of the start-up
// bundle; a failure to start is logged and tracing stays off.

import { config } from '../config';

export interface TracingOptions {
  serviceBaseUrl: string;
  sessionId: string;
  deviceId: string;
}

let started: Promise<boolean> | null = null;

export function startBrowserTracing(options: TracingOptions): Promise<boolean> {
  started ??= import('./tracingSdk')
    .then(({ startTracingSdk }) =>
      startTracingSdk({
        ...options,
        apiKeyHeader: config.tracingApiKeyHeader,
        apiKeyPlaceholder: config.tracingApiKeyPlaceholder,
      }),
    )
    .then(() => true)
    .catch((error: unknown) => {
      console.error('Failed to start browser tracing:', error);
      return false;
    });
  return started;
}
