// Token facts the sign-in, the refresh and the request layer share.

import { decodeJwtPayload } from './jwt';
import { delay } from '../delay';

export type AuthMethod = 'VELMORA_CLOUD' | 'TESSAL_BASTION';

export const PLATFORM_CLIENT_ID = 'tessal';
export const REFRESH_LEAD_MS = 180_000;

// VELMORA_CLOUD for an opaque token or a JWT of another client, TESSAL_BASTION
// for a JWT issued to the platform's client, null when it cannot be told.
export function detectAuthMethod(token: string | null | undefined): AuthMethod | null {
  if (!token) return null;
  const parts = token.split('.');
  if (parts.length === 3) {
    try {
      return decodeJwtPayload(token).azp === PLATFORM_CLIENT_ID ? 'TESSAL_BASTION' : 'VELMORA_CLOUD';
    } catch {
      // A payload that does not decode tells nothing about the method.
      return null;
    }
  }
  return parts.length === 1 ? 'VELMORA_CLOUD' : null;
}

// Expiry in milliseconds since the epoch, from the `exp` claim.
export function tokenExpiry(token: string | null | undefined): number | null {
  if (!token) return null;
  try {
    const exp = decodeJwtPayload(token).exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp * 1000 : null;
  } catch (error) {
    console.error('Error decoding JWT token:', error);
    return null;
  }
}

export function isTokenExpiring(expiresAt: number | null | undefined, leadMs = REFRESH_LEAD_MS): boolean {
  if (expiresAt === null || expiresAt === undefined) return true;
  return Date.now() >= expiresAt - leadMs;
}

// The shortest wait before a token's refresh.
export const MIN_REFRESH_TIMER_MS = 10_000;

// Whether a token's refresh is due: it is expiring (within the lead time),
// and it arrived at least the shortest refresh timer ago. A token that
// lives no longer than the lead time is expiring the moment it arrives:
// due at once, it would be refreshed again before every request, and so
// would each token after it. Without the moment of arrival, expiring is
// enough.
export function isRefreshDue(
  expiresAt: number | null | undefined,
  receivedAt: number | null | undefined,
  minTimerMs = MIN_REFRESH_TIMER_MS,
): boolean {
  if (!isTokenExpiring(expiresAt)) return false;
  return receivedAt === null || receivedAt === undefined || Date.now() >= receivedAt + minTimerMs;
}

// The Python service's own answer to a request without a valid session.
export const SERVICE_AUTH_FAILURE = 'Not authenticated';

// Whether the service refused the request for want of a valid session: a
// 401, or its own answer for that under any status. An error that only
// names an "invalid" key, a "token" limit or a "refresh" (an AI provider's
// failure passed on, a failed data refresh) is the request's own failure:
// refreshing the token cannot help, and a refresh that then fails would
// end the session for nothing.
export function isAuthError(status: number, message: string): boolean {
  return status === 401 || message === SERVICE_AUTH_FAILURE;
}

// Ends a sign-in, code exchange or refresh that the user has overtaken (a
// sign-out, another sign-in, leaving the sign-in): it stops where it is,
// writes nothing more and reports nothing.
export class Superseded extends Error {
  constructor() {
    super('The session has moved on.');
  }
}

// Runs the operation, and again after 1, 2 and 4 s when it fails; a flow the
// user overtook is not tried again.
export async function retryWithBackoff<T>(operation: () => Promise<T>, retries = 3, baseDelayMs = 1000): Promise<T> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await operation();
    } catch (error) {
      if (attempt > retries || error instanceof Superseded) throw error;
      const wait = baseDelayMs * 2 ** (attempt - 1);
      console.log(`Attempt ${attempt} failed. Retrying in ${wait}ms...`, error);
      await delay(wait);
    }
  }
}
