// The wait at start for the application's Python service: first for its
// address (stored by the start-up screen's connection poll), then for its
// health check to answer.

import { DataApiClient } from './dataApiClient';
import { delay } from './delay';
import { buildIdentityHeaders, type Identity } from './identityHeaders';

export interface ReadinessWaits {
  addressChecks: number;
  addressIntervalMs: number;
  healthTries: number;
  healthIntervalMs: number;
}

export const DEFAULT_READINESS_WAITS: ReadinessWaits = {
  addressChecks: 1800,
  addressIntervalMs: 1000,
  healthTries: 600,
  healthIntervalMs: 2000,
};

export async function waitForBackendReady(
  getAddress: () => { host: string; port: number },
  getIdentity: () => Identity,
  overrides: Partial<ReadinessWaits> = {},
): Promise<void> {
  const waits = { ...DEFAULT_READINESS_WAITS, ...overrides };

  for (let check = 1; ; check++) {
    const { host, port } = getAddress();
    if (host !== '' && port !== 0) break;
    if (check >= waits.addressChecks) {
      throw new Error('Timeout exceeded while waiting for backend connection information');
    }
    await delay(waits.addressIntervalMs);
  }

  for (let attempt = 1; ; attempt++) {
    const result = await DataApiClient.request('/health', { headers: buildIdentityHeaders(getIdentity()) });
    if (result.error === undefined) return;
    if (attempt >= waits.healthTries) throw new Error('Timeout exceeded while waiting for the backend to be ready');
    await delay(waits.healthIntervalMs);
  }
}
