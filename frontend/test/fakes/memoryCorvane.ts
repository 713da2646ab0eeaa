// The backend's token store and identity-server relay in memory, for unit
// tests that run on fake timers (a loopback server cannot answer while the
// clock stands still).

import type { CorvaneHttpClientApi, RelayAnswer, TokenAnswer } from '../../src/clients/corvaneHttpClient';

export type RelayHandler = (
  url: string,
  params: Record<string, string>,
) => Record<string, unknown> | Promise<Record<string, unknown>>;

export interface MemoryCorvane {
  client: CorvaneHttpClientApi;
  tokens: { access_token?: string; refresh_token?: string };
  relayed: { url: string; params: Record<string, string>; headers: Record<string, string> }[];
  healthy: boolean;
  setRelay(handler: RelayHandler): void;
}

export function memoryCorvane(): MemoryCorvane {
  let relay: RelayHandler = () => ({ error: 'no relay handler' });
  const state: MemoryCorvane = {
    tokens: {},
    relayed: [],
    healthy: true,
    setRelay: (handler) => void (relay = handler),
    client: undefined as unknown as CorvaneHttpClientApi,
  };
  const ok = (message: string): TokenAnswer => ({ status: 'success', message });
  const client = {
    getPort: async () => 8080,
    baseUrl: async () => 'http://127.0.0.1:8080',
    request: async () => {
      throw new Error('not used');
    },
    isHealthy: async () => state.healthy,
    storeRefreshToken: async (token: string) => ((state.tokens.refresh_token = token), ok('stored')),
    storeAccessToken: async (token: string) => ((state.tokens.access_token = token), ok('stored')),
    deleteRefreshToken: async () => (delete state.tokens.refresh_token, ok('deleted')),
    deleteAccessToken: async () => (delete state.tokens.access_token, ok('deleted')),
    getRefreshToken: async (): Promise<TokenAnswer> => {
      if (!state.tokens.refresh_token) throw new Error('HTTP 500: Keyring error: No refresh token found');
      return { status: 'success', token: state.tokens.refresh_token };
    },
    keycloakProxy: async <T>(
      target: { url: string; params: Record<string, string> },
      headers: Record<string, string> = {},
    ): Promise<RelayAnswer<T>> => {
      state.relayed.push({ url: target.url, params: target.params, headers });
      return { data: (await relay(target.url, target.params)) as T };
    },
  };
  state.client = client as unknown as CorvaneHttpClientApi;
  return state;
}
