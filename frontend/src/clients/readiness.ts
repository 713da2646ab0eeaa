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

// What the start-up screen has seen of the native start-up (see the app
// slice's `startupLiveness`).
export interface Liveness {
  signsOfLife: number;
  waitingForUser: boolean;
}

export async function waitForBackendReady(
  getAddress: () => { host: string; port: number },
  getIdentity: () => Identity,
  overrides: Partial<ReadinessWaits> = {},
  getLiveness: () => Liveness = () => ({ signsOfLife: 0, waitingForUser: false }),
): Promise<void> {
  const waits = { ...DEFAULT_READINESS_WAITS, ...overrides };

  // The address comes only once the native start-up is through: its checks
  // count from its latest sign of life, and not while it waits for the
  // user, who may take as long as they like to read the warnings.
  let lastSign = getLiveness().signsOfLife;
  let counted = 0;
  for (;;) {
    const { host, port } = getAddress();
    if (host !== '' && port !== 0) break;
    const { signsOfLife, waitingForUser } = getLiveness();
    if (signsOfLife !== lastSign) {
      lastSign = signsOfLife;
      counted = 0;
    }
    if (!waitingForUser) counted++;
    if (counted >= waits.addressChecks) {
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
