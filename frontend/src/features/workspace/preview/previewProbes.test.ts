import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkHealth, fetchReloadHash, probeResources, readReloadHash, sleep } from './previewProbes';
import { INITIAL_RELOAD, reloadStep, RELOAD_LOG, type ReloadEvent } from './reloadTracking';

describe('where the probes ask', () => {
  // The server listens on IPv4 loopback; "localhost" would reach IPv6
  // loopback first, where another program may hold the same port.
  it('asks the preview server at 127.0.0.1', async () => {
    const fetchFn = vi.fn(async (_url: string) => new Response(JSON.stringify({ reloadHash: 'h1' })));
    await expect(probeResources(8123, fetchFn)).resolves.toBe(true);
    await expect(fetchReloadHash(8123, fetchFn)).resolves.toBe('h1');
    expect(fetchFn.mock.calls.map(([url]) => url)).toEqual([
      'http://127.0.0.1:8123/_resources',
      'http://127.0.0.1:8123/_studio-hash',
    ]);
  });
});

describe('reading the reload hash', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks every 200 ms and takes the first answer', async () => {
    const answers = [null, null, 'h2'];
    const read = vi.fn(async () => answers.shift() ?? null);
    const result = readReloadHash(read, sleep);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toBe('h2');
    expect(read).toHaveBeenCalledTimes(3);
  });

  it.each<[string, () => Promise<string | null>]>([
    ['holds every request', () => new Promise<string | null>(() => {})],
    ['refuses every request at once', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['answers every request with no hash', async () => null],
  ])('a server that %s is asked every 200 ms, and given up after about 1 s', async (_case, answer) => {
    const start = Date.now();
    const asked: number[] = [];
    const read = vi.fn(() => {
      asked.push(Date.now() - start);
      return answer().catch(() => null);
    });
    const result = readReloadHash(read, sleep);
    let settled = false;
    void result.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    await expect(result).resolves.toBeNull();
    expect(asked).toEqual([0, 200, 400, 600, 800, 1000]);
  });
});

describe('the health check', () => {
  const noWait = async () => {};
  it.each([
    ['ten failures in a row give up', Array(10).fill(false), 'gave-up', 10],
    ['a success before that is ready', [...Array(9).fill(false), true], 'ready', 10],
    ['a first success is ready', [true], 'ready', 1],
  ])('%s', async (_case, results, outcome, probes) => {
    const queue = [...results];
    const probe = vi.fn(async () => queue.shift() ?? false);
    await expect(checkHealth(probe, noWait)).resolves.toBe(outcome);
    expect(probe).toHaveBeenCalledTimes(probes);
  });

  it('ends without an outcome once cancelled', async () => {
    let cancelled = false;
    const probe = vi.fn(async () => {
      cancelled = true;
      return false;
    });
    await expect(checkHealth(probe, noWait, undefined, () => cancelled)).resolves.toBeNull();
  });
});

describe('reload tracking', () => {
  const run = (events: ReloadEvent[]) => {
    const log = { warn: vi.fn() };
    const state = events.reduce((s, e) => reloadStep(s, e, log), INITIAL_RELOAD);
    return { state, warnings: log.warn.mock.calls.map((c) => c[0]) };
  };

  it.each([
    [
      'a confirmed ready adopts the new hash',
      [
        { type: 'initial-hash', hash: 'h1' },
        { type: 'reload-triggered' },
        { type: 'ready-checked', expected: 'h2', served: 'h2' },
      ],
      { hash: 'h2', reloading: false },
      [],
    ],
    [
      'a mismatch ends the reload but keeps the old hash (and frame)',
      [
        { type: 'initial-hash', hash: 'h1' },
        { type: 'reload-triggered' },
        { type: 'ready-checked', expected: 'h2', served: 'h3' },
      ],
      { hash: 'h1', reloading: false },
      [RELOAD_LOG.mismatch('h2', 'h3')],
    ],
    [
      'no answer after ready keeps reloading',
      [
        { type: 'initial-hash', hash: 'h1' },
        { type: 'reload-triggered' },
        { type: 'ready-checked', expected: 'h2', served: null },
      ],
      { hash: 'h1', reloading: true },
      [RELOAD_LOG.noAnswer],
    ],
    [
      'no initial hash',
      [{ type: 'initial-hash', hash: null }],
      { hash: null, reloading: false },
      [RELOAD_LOG.noInitial],
    ],
    [
      'a new port forgets the hash',
      [{ type: 'initial-hash', hash: 'h1' }, { type: 'port-changed' }],
      INITIAL_RELOAD,
      [],
    ],
  ] as const)('%s', (_case, events, state, warnings) => {
    expect(run(events as unknown as ReloadEvent[])).toEqual({ state, warnings });
  });
});
