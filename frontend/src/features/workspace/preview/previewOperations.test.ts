import { describe, expect, it, vi } from 'vitest';
import {
  MESSAGES,
  restartPreview,
  startPreview,
  stopPreview,
  type PreviewAnswer,
  type PreviewSeams,
  type PreviewState,
} from './previewOperations';

// Answers in turn; an Error rejects.
function seams(answers: {
  start?: PreviewAnswer | Error;
  restart?: PreviewAnswer | Error;
  stop?: Error;
  polls?: (PreviewAnswer | Error)[];
}) {
  let state: PreviewState = { status: 'stopped', error: null, port: null };
  const polls = [...(answers.polls ?? [])];
  const answer = async <T>(value: T | Error | undefined): Promise<T> => {
    if (value instanceof Error) throw value;
    return value as T;
  };
  const s: PreviewSeams & { frames: number; waits: number; polled: number; state: () => PreviewState } = {
    frames: 0,
    waits: 0,
    polled: 0,
    state: () => state,
    requests: {
      start: () => answer(answers.start),
      restart: () => answer(answers.restart),
      stop: () => answer(answers.stop ?? {}),
      status: () => {
        s.polled += 1;
        return answer(polls.shift() ?? { status: 'starting' });
      },
    },
    set: (change) => {
      state = { ...state, ...change };
    },
    newFrame: () => {
      s.frames += 1;
    },
    wait: async () => {
      s.waits += 1;
    },
    log: { error: vi.fn(), warn: vi.fn() },
  };
  return s;
}

describe('starting the preview', () => {
  it.each([
    ['started', { start: { status: 'started', port: 8100 } }, { status: 'running', port: 8100, error: null }, 0],
    [
      'already running',
      { start: { status: 'already_running', port: 8100 } },
      { status: 'running', port: 8100, error: null },
      0,
    ],
    [
      'starting, then running with its own port',
      { start: { status: 'starting', port: 8100 }, polls: [{ status: 'starting' }, { status: 'running', port: 8200 }] },
      { status: 'running', port: 8200, error: null },
      2,
    ],
    [
      'starting, then running without a port',
      { start: { status: 'starting', port: 8100 }, polls: [{ status: 'running' }] },
      { status: 'running', port: 8100, error: null },
      1,
    ],
    [
      'starting, then stopped: the poll ends quietly',
      { start: { status: 'starting', port: 8100 }, polls: [{ status: 'stopped' }] },
      { status: 'starting', port: null, error: null },
      1,
    ],
    [
      'another answer: a failure with its message',
      { start: { status: 'failed', message: 'port in use' } },
      { status: 'starting', port: null, error: 'port in use' },
      0,
    ],
    ['a failed request', { start: new Error('HTTP 500') }, { status: 'starting', port: null, error: 'HTTP 500' }, 0],
  ])('%s', async (_case, answers, expected, polls) => {
    const s = seams(answers);
    await startPreview('p1', s);
    expect(s.state()).toEqual(expected);
    expect(s.polled).toBe(polls);
    expect(s.frames).toBe(1);
  });

  it('gives up after 30 polls of "starting", keeping the status', async () => {
    const s = seams({ start: { status: 'starting', port: 8100 } });
    await startPreview('p1', s);
    expect(s.polled).toBe(30);
    expect(s.waits).toBe(30);
    expect(s.state().status).toBe('starting');
    expect(s.log.warn).toHaveBeenCalledWith(MESSAGES.maxRetries);
  });

  it('a failed poll is logged and ends the polling', async () => {
    const s = seams({ start: { status: 'starting' }, polls: [new Error('gone')] });
    await startPreview('p1', s);
    expect(s.log.error).toHaveBeenCalledWith(MESSAGES.pollFailed, expect.any(Error));
    expect(s.polled).toBe(1);
  });
});

describe('restarting the preview', () => {
  it.each([
    ['started', { restart: { status: 'started', port: 8300 } }, { status: 'running', port: 8300, error: null }],
    [
      'starting, then running',
      { restart: { status: 'starting', port: 8300 }, polls: [{ status: 'running' }] },
      { status: 'running', port: 8300, error: null },
    ],
    [
      'starting, then failed with a message',
      { restart: { status: 'starting' }, polls: [{ status: 'error', message: 'import error' }] },
      { status: 'error', port: null, error: 'Preview failed with status: error - import error' },
    ],
    [
      'starting, then stopped',
      { restart: { status: 'starting' }, polls: [{ status: 'stopped' }] },
      { status: 'error', port: null, error: 'Preview failed with status: stopped' },
    ],
    [
      'a failed status read',
      { restart: { status: 'starting' }, polls: [new Error('HTTP 502: bad gateway')] },
      { status: 'error', port: null, error: 'Failed to check preview status: HTTP 502: bad gateway' },
    ],
    [
      'thirty rounds of starting',
      { restart: { status: 'starting' } },
      { status: 'error', port: null, error: MESSAGES.timeout },
    ],
    [
      'a failed request',
      { restart: new Error('Failed to fetch') },
      { status: 'error', port: null, error: 'Failed to fetch' },
    ],
  ])('%s', async (_case, answers, expected) => {
    const s = seams(answers);
    await restartPreview('p1', s);
    expect(s.state()).toEqual(expected);
  });
});

describe('stopping the preview', () => {
  it('ends stopped without a port; a failure sets only the error', async () => {
    const ok = seams({});
    ok.set({ status: 'running', port: 8100 });
    await stopPreview('p1', ok);
    expect(ok.state()).toEqual({ status: 'stopped', port: null, error: null });
    const failing = seams({ stop: new Error('HTTP 500') });
    failing.set({ status: 'running', port: 8100 });
    await stopPreview('p1', failing);
    expect(failing.state()).toEqual({ status: 'stopping', port: 8100, error: 'HTTP 500' });
    expect(failing.frames).toBe(1);
  });
});
