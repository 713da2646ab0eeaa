// Keeps learning the Python service's address once another screen has
// replaced the start-up screen before the address was known: a resumed
// session hands over to the frame when the settings' wait of a minute runs
// out, while a first or upgrade start may take far longer. Without it the
// address would never be stored and every request of the page would fail.
// It has no attempt limit of its own: the readiness wait bounds it, since
// the start ends as failed when that wait runs out, and then this poll goes.

import { useBackendConnectionInfo, type ConnectionPollOptions } from './useBackendConnectionInfo';

// The poll logs its errors; no screen of its own shows them.
const ignore = () => undefined;

export function BackgroundConnectionPoll({ intervalMs }: Pick<ConnectionPollOptions, 'intervalMs'>) {
  useBackendConnectionInfo(ignore, { intervalMs, maxAttempts: Number.POSITIVE_INFINITY });
  return null;
}
