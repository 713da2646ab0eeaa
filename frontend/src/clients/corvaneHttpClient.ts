// The in-process backend's loopback HTTP API: health, the keychain-held
// tokens, the identity-server relay, projects and teams. The port comes from
// the native side once and is kept for the life of the page.

import { ShellWrapper } from '../shell/ShellWrapper';
import { errorMessage } from '../errors';
import { delay } from './delay';
import { LOOPBACK } from './loopback';
import { isNetworkFailure } from './networkFailure';

export interface HttpClientTiming {
  portAttempts: number;
  portRetryMs: number;
  requestAttempts: number;
  // Wait before attempt n+1 is firstRetryMs * 2^(n-1).
  firstRetryMs: number;
}

export const DEFAULT_TIMING: HttpClientTiming = {
  portAttempts: 10,
  portRetryMs: 100,
  requestAttempts: 5,
  firstRetryMs: 200,
};

export interface PortWait {
  // How long to keep asking for a port that is not yet published.
  waitMs?: number;
  // True once the port will not come: the asking ends at once.
  givenUp?: () => boolean;
}

export interface TokenAnswer {
  status?: string;
  message?: string;
  token?: string;
}

export interface RelayAnswer<T = Record<string, unknown>> {
  data: T;
}

async function requestOnce(url: string, init: RequestInit): Promise<unknown> {
  const response = await fetch(url, init);
  if (response.status < 200 || response.status > 299) {
    const text = await response.text();
    throw new Error(`HTTP ${response.status}: ${errorDetail(text, response.statusText)}`);
  }
  return response.json();
}

function errorDetail(text: string, statusText: string): string {
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object') {
      const error = (parsed as Record<string, unknown>).error;
      if (typeof error === 'string' && error !== '') return error;
    }
    return text;
  } catch {
    return text === '' ? statusText : text;
  }
}

export type CorvaneHttpClientApi = ReturnType<typeof createCorvaneHttpClient>;

// A client with its own port cache; the app uses the one below.
export function createCorvaneHttpClient(overrides: Partial<HttpClientTiming> = {}) {
  const timing: HttpClientTiming = { ...DEFAULT_TIMING, ...overrides };
  let cachedPort: number | null = null;

  const client = {
    // Asks the native side at least portAttempts times, portRetryMs apart,
    // and, given waitMs, for that long: the port is published only once the
    // start-up has started the backend. Given givenUp, no longer than until
    // it says the port will not come.
    async getPort({ waitMs = 0, givenUp = () => false }: PortWait = {}): Promise<number> {
      if (cachedPort !== null) return cachedPort;
      const startedAt = Date.now();
      let lastFailure = '';
      for (let attempt = 1; ; attempt++) {
        try {
          const port = await ShellWrapper.invoke('get_corvane_http_port');
          cachedPort = port;
          return port;
        } catch (error) {
          lastFailure = errorMessage(error);
        }
        const again = attempt < timing.portAttempts || Date.now() - startedAt + timing.portRetryMs <= waitMs;
        if (!again || givenUp()) {
          throw new Error(`Failed to get Corvane HTTP port after ${attempt} attempts: ${lastFailure}`);
        }
        await delay(timing.portRetryMs);
        if (givenUp()) {
          throw new Error(`Failed to get Corvane HTTP port after ${attempt} attempts: ${lastFailure}`);
        }
      }
    },

    async baseUrl(): Promise<string> {
      return `${LOOPBACK}:${await client.getPort()}`;
    },

    async request<T = unknown>(
      method: string,
      path: string,
      body?: unknown,
      extraHeaders: Record<string, string> = {},
    ): Promise<T> {
      const url = (await client.baseUrl()) + path;
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      for (const [name, value] of Object.entries(extraHeaders)) {
        for (const existing of Object.keys(headers)) {
          if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
        }
        headers[name] = value;
      }
      const init: RequestInit = { method, headers };
      if (body !== undefined) init.body = JSON.stringify(body);

      for (let attempt = 1; ; attempt++) {
        try {
          return (await requestOnce(url, init)) as T;
        } catch (error) {
          const failure = error instanceof Error ? error : new Error(errorMessage(error));
          const retry = isNetworkFailure(failure.message) && attempt < timing.requestAttempts;
          if (!retry) {
            if (isNetworkFailure(failure.message)) {
              console.error(`Request failed after ${timing.requestAttempts} attempts:`, failure);
            } else {
              console.error('Request failed:', failure);
            }
            throw failure;
          }
          await delay(timing.firstRetryMs * 2 ** (attempt - 1));
        }
      }
    },

    async isHealthy(portWait: PortWait = {}): Promise<boolean> {
      try {
        const response = await fetch(`${LOOPBACK}:${await client.getPort(portWait)}/health`);
        return response.status >= 200 && response.status <= 299;
      } catch {
        return false;
      }
    },

    storeRefreshToken(token: string): Promise<TokenAnswer> {
      return client.request('POST', '/auth/refresh-token', { token });
    },
    getRefreshToken(): Promise<TokenAnswer> {
      return client.request('GET', '/auth/refresh-token');
    },
    deleteRefreshToken(): Promise<TokenAnswer> {
      return client.request('DELETE', '/auth/refresh-token');
    },
    storeAccessToken(token: string): Promise<TokenAnswer> {
      return client.request('POST', '/auth/access-token', { token });
    },
    deleteAccessToken(): Promise<TokenAnswer> {
      return client.request('DELETE', '/auth/access-token');
    },
    keycloakProxy<T = Record<string, unknown>>(
      relay: { url: string; params: Record<string, string> },
      extraHeaders: Record<string, string> = {},
    ): Promise<RelayAnswer<T>> {
      return client.request('POST', '/auth/keycloak-proxy', { url: relay.url, params: relay.params }, extraHeaders);
    },
  };
  return client;
}

export const CorvaneHttpClient = createCorvaneHttpClient();
