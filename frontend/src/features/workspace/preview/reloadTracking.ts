// The identity of the code the preview serves, and whether a reload is on
// its way. A hash is adopted only when the server confirms the one the
// ready notification announced; the frame is replaced only on adoption.

export interface ReloadState {
  hash: string | null;
  reloading: boolean;
}

export const INITIAL_RELOAD: ReloadState = { hash: null, reloading: false };

export type ReloadEvent =
  | { type: 'port-changed' }
  | { type: 'initial-hash'; hash: string | null }
  | { type: 'reload-triggered' }
  | { type: 'ready-checked'; expected: string; served: string | null }
  | { type: 'reload-cancelled' };

export const RELOAD_LOG = {
  noInitial: 'Failed to get initial reload hash - server did not respond',
  noAnswer: 'Preview server did not respond after ready notification',
  mismatch: (expected: string, served: string) => `Hash mismatch: expected ${expected}, got ${served}`,
};

export function reloadStep(state: ReloadState, event: ReloadEvent, log: Pick<Console, 'warn'> = console): ReloadState {
  switch (event.type) {
    case 'port-changed':
      return INITIAL_RELOAD;
    case 'initial-hash':
      if (event.hash === null) {
        log.warn(RELOAD_LOG.noInitial);
        return state;
      }
      return { ...state, hash: event.hash };
    case 'reload-triggered':
      return { ...state, reloading: true };
    case 'ready-checked':
      if (event.served === null) {
        log.warn(RELOAD_LOG.noAnswer);
        return state;
      }
      if (event.served !== event.expected) {
        log.warn(RELOAD_LOG.mismatch(event.expected, event.served));
        return { ...state, reloading: false };
      }
      return { hash: event.served, reloading: false };
    case 'reload-cancelled':
      return { ...state, reloading: false };
  }
}
