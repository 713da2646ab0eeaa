import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followPreview } from './previewProbe';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function probe(port: number | null, ports: (number | null)[], knocks: boolean[]) {
  const log: string[] = [];
  const stop = followPreview({
    port,
    readPort: async () => {
      log.push(`status@${Date.now()}`);
      return ports.length > 0 ? ports.shift()! : null;
    },
    knock: async (p) => {
      log.push(`knock ${p}@${Date.now()}`);
      if (!(knocks.shift() ?? false)) throw new Error('refused');
    },
    onPort: (p) => log.push(`port ${p}`),
    onReachable: () => log.push('reachable'),
  });
  return { log, stop };
}

describe('followPreview', () => {
  it('knocks 2 s after the start and every 2 s until the server answers', async () => {
    vi.setSystemTime(0);
    const { log } = probe(8123, [], [false, false, true]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toEqual(['knock 8123@2000', 'knock 8123@4000', 'knock 8123@6000', 'reachable']);
  });

  it('without a port reads the status until one comes, then knocks', async () => {
    vi.setSystemTime(0);
    const { log } = probe(null, [null, null, 9001], [true]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log).toEqual(['status@2000', 'status@4000', 'status@6000', 'port 9001', 'knock 9001@6000', 'reachable']);
  });

  it('gives up reading the status after 60 s', async () => {
    const { log } = probe(null, [], []);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(log.filter((l) => l.startsWith('status'))).toHaveLength(31);
  });

  it('stops when told', async () => {
    const { log, stop } = probe(8123, [], [false, false, false]);
    await vi.advanceTimersByTimeAsync(2500);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toHaveLength(1);
  });
});
