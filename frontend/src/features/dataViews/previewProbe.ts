// Follows a data view's preview server after its start: 2 s later, with a
// port, it knocks at the server until it answers; without one it reads the
// preview status every 2 s, for at most 60 s, until a port comes.

import { LOOPBACK } from '../../clients/loopback';

export const PROBE_START_MS = 2000;
export const PROBE_RETRY_MS = 2000;
export const STATUS_LIMIT_MS = 60_000;

export interface ProbeOptions {
  port: number | null;
  readPort: () => Promise<number | null>;
  knock: (port: number) => Promise<void>;
  onPort: (port: number) => void;
  onReachable: () => void;
  startMs?: number;
  retryMs?: number;
  statusLimitMs?: number;
}

// Starts following; the answer stops it.
export function followPreview(options: ProbeOptions): () => void {
  const { readPort, knock, onPort, onReachable } = options;
  const startMs = options.startMs ?? PROBE_START_MS;
  const retryMs = options.retryMs ?? PROBE_RETRY_MS;
  const statusLimitMs = options.statusLimitMs ?? STATUS_LIMIT_MS;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const later = (ms: number, step: () => void) => {
    if (!stopped) timer = setTimeout(step, ms);
  };

  const probe = (port: number) => {
    knock(port).then(
      () => !stopped && onReachable(),
      () => later(retryMs, () => probe(port)),
    );
  };

  let waited = 0;
  const poll = () => {
    readPort().then(
      (port) => {
        if (stopped) return;
        if (port !== null) {
          onPort(port);
          probe(port);
        } else if ((waited += retryMs) <= statusLimitMs) later(retryMs, poll);
      },
      () => {
        if ((waited += retryMs) <= statusLimitMs) later(retryMs, poll);
      },
    );
  };

  later(startMs, () => (options.port !== null ? probe(options.port) : poll()));
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

export function portOf(answer: unknown): number | null {
  const port = (answer as { port?: unknown } | null | undefined)?.port;
  return typeof port === 'number' && Number.isInteger(port) && port > 0 && port < 65536 ? port : null;
}

// A request without CORS: any answer at all means the server is up.
export const knockAt = async (port: number): Promise<void> => {
  await fetch(`${LOOPBACK}:${port}`, { method: 'HEAD', mode: 'no-cors', cache: 'no-store' });
};
