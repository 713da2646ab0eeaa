// The slow-start pool in a real Vitest run of a one-file project
// (fixtures/slowStart) whose worker process boots late: the file runs when
// the boot ends within the pool's limit, and fails naming that limit when
// it does not.

import { execFile } from 'node:child_process';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { SLOW_WAIT_MS } from './waits';

const frontend = resolve(__dirname, '..');

interface Run {
  status: number;
  output: string;
}

function runFixture(bootDelayMs: number, startLimitMs: number): Promise<Run> {
  // The outer run's own worker settings stay out of the inner run.
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('VITEST')));
  return new Promise((done) => {
    execFile(
      process.execPath,
      [
        resolve(frontend, 'node_modules/vitest/vitest.mjs'),
        'run',
        '--config',
        'test/fixtures/slowStart/vitest.config.ts',
      ],
      {
        cwd: frontend,
        env: {
          ...env,
          NO_COLOR: '1',
          SLOW_START_BOOT_DELAY_MS: String(bootDelayMs),
          SLOW_START_LIMIT_MS: String(startLimitMs),
        },
      },
      (error, stdout, stderr) => done({ status: error ? Number(error.code ?? 1) : 0, output: stdout + stderr }),
    );
  });
}

describe('a worker process that boots late', () => {
  it.each([
    {
      name: 'within the limit: the file runs',
      bootDelayMs: 2000,
      startLimitMs: SLOW_WAIT_MS,
      status: 0,
      says: /Tests\s+1 passed/,
    },
    {
      name: 'past the limit: the file fails, naming the limit',
      bootDelayMs: 5000,
      startLimitMs: 1000,
      status: 1,
      says: /The test worker did not start within 1 s .*VELMORA_TEST_SLOW_WAIT_MS/,
    },
  ])(
    '$name',
    async ({ bootDelayMs, startLimitMs, status, says }) => {
      const run = await runFixture(bootDelayMs, startLimitMs);
      expect(run.output).toMatch(says);
      expect(run.status).toBe(status);
    },
    SLOW_WAIT_MS * 3,
  );
});
