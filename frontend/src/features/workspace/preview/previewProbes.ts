// The two questions the page asks the preview server itself: does it serve
// the app yet (/_resources), and which code does it serve (/_studio-hash).

import { LOOPBACK } from '../../../clients/loopback';

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

export async function probeResources(port: number, fetchFn: Fetch = fetch): Promise<boolean> {
  try {
    const response = await fetchFn(`${LOOPBACK}:${port}/_resources`, { cache: 'no-store' });
    return response.ok;
  } catch {
    return false;
  }
}

export async function fetchReloadHash(port: number, fetchFn: Fetch = fetch): Promise<string | null> {
  try {
    const response = await fetchFn(`${LOOPBACK}:${port}/_studio-hash`, { cache: 'no-store' });
    if (!response.ok) return null;
    const body = (await response.json()) as { reloadHash?: unknown };
    return typeof body.reloadHash === 'string' && body.reloadHash !== '' ? body.reloadHash : null;
  } catch {
    return null;
  }
}

export interface HashTiming {
  intervalMs: number;
  limitMs: number;
}

export const HASH_TIMING: HashTiming = { intervalMs: 200, limitMs: 1000 };

// Asks every interval until an answer comes or the limit has passed; an
// attempt that hangs counts as no answer once the interval is over, and one
// that fails at once (nothing listens on the port yet) waits out its
// interval, so that the tries span the whole limit.
export async function readReloadHash(
  read: () => Promise<string | null>,
  wait: (ms: number) => Promise<void>,
  timing: HashTiming = HASH_TIMING,
  cancelled: () => boolean = () => false,
): Promise<string | null> {
  for (let spent = 0; spent <= timing.limitMs && !cancelled(); spent += timing.intervalMs) {
    const round = wait(timing.intervalMs);
    const hash = await Promise.race([read(), round.then(() => null)]);
    if (hash !== null) return hash;
    await round;
  }
  return null;
}

export interface HealthTiming {
  retryMs: number;
  maxFailures: number;
}

export const HEALTH_TIMING: HealthTiming = { retryMs: 2000, maxFailures: 10 };
export const HEALTH_GAVE_UP = 'Unable to verify the preview server is responding';

// 'ready' at the first success; 'gave-up' after maxFailures failures in a
// row; null when cancelled first.
export async function checkHealth(
  probe: () => Promise<boolean>,
  wait: (ms: number) => Promise<void>,
  timing: HealthTiming = HEALTH_TIMING,
  cancelled: () => boolean = () => false,
): Promise<'ready' | 'gave-up' | null> {
  for (let failures = 0; ;) {
    if (cancelled()) return null;
    if (await probe()) return cancelled() ? null : 'ready';
    failures += 1;
    if (failures >= timing.maxFailures) return cancelled() ? null : 'gave-up';
    await wait(timing.retryMs);
  }
}

export const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
