// Vitest's worker processes with a start whose limit follows the
// slow-machine wait. Vitest allows a fixed 60 s from a worker's start
// message to its answer, a span that covers booting Node.js and loading
// Vitest and the test environment in the new process; at a load of 30 on 8
// cores a start took longer. Here Vitest hears at once that the worker
// started, the worker's own answer is awaited for WORKER_START_MS instead,
// and what Vitest asks of the worker waits for that answer. A worker that
// answers with an error, or not in time, fails its test file with that.

import { EventEmitter } from 'node:events';
import {
  ForksPoolWorker,
  type PoolOptions,
  type PoolRunnerInitializer,
  type WorkerRequest,
  type WorkerResponse,
} from 'vitest/node';
import { SLOW_WAIT_MS } from './waits.ts';

export const WORKER_START_MS = SLOW_WAIT_MS * 3;

type Listener = (value: unknown) => void;

function isRequest(message: unknown): message is WorkerRequest {
  return typeof message === 'object' && message !== null && '__vitest_worker_request__' in message;
}

function isStartAnswer(message: unknown): message is WorkerResponse & { type: 'started' } {
  return (
    typeof message === 'object' &&
    message !== null &&
    '__vitest_worker_response__' in message &&
    (message as { type?: unknown }).type === 'started'
  );
}

function startError(cause: unknown): Error {
  const { message, stack } = (cause ?? {}) as { message?: unknown; stack?: unknown };
  const error = new Error(`The test worker failed to start: ${typeof message === 'string' ? message : String(cause)}`);
  if (typeof stack === 'string') error.stack = stack;
  return error;
}

class SlowStartForksWorker extends ForksPoolWorker {
  // Vitest's listeners of the worker's messages and errors, which hear the
  // start's answer from here rather than from the process.
  private readonly relay = new EventEmitter();
  private listening = false;
  // Settles true once the process answered its start, false when it failed;
  // requests for the process are sent after it.
  private started: Promise<boolean> = Promise.resolve(true);
  // Ends the wait for the start: undefined when the process answered, an
  // error when it failed to start, null when it exited (which Vitest reports).
  private settleStart: ((outcome: Error | null | undefined) => void) | undefined;

  constructor(
    options: PoolOptions,
    private readonly startLimitMs: number,
  ) {
    super(options);
  }

  override async start(): Promise<void> {
    await super.start();
    if (this.listening) return;
    this.listening = true;
    // The process's own events, through the parent class.
    super.on('message', (message: unknown) => {
      if (this.settleStart && isStartAnswer(message)) {
        this.settleStart(message.error === undefined ? undefined : startError(message.error));
      } else {
        this.relay.emit('message', message);
      }
    });
    super.on('error', (error: unknown) => this.relay.emit('error', error));
    super.on('exit', () => this.settleStart?.(null));
  }

  override async stop(): Promise<void> {
    await super.stop();
    this.listening = false;
  }

  override on(event: string, callback: Listener): void {
    if (event === 'message' || event === 'error') this.relay.on(event, callback);
    else super.on(event, callback);
  }

  override off(event: string, callback: Listener): void {
    if (event === 'message' || event === 'error') this.relay.off(event, callback);
    else super.off(event, callback);
  }

  override send(message: WorkerRequest): void {
    if (isRequest(message) && message.type === 'start') {
      super.send(message);
      this.awaitStart();
      const answer: WorkerResponse = { __vitest_worker_response__: true, type: 'started' };
      queueMicrotask(() => this.relay.emit('message', answer));
    } else if (isRequest(message)) {
      // In order, after the start; nothing is sent to a process that failed it.
      this.started = this.started.then((ok) => {
        if (!ok) return false;
        try {
          super.send(message);
          return true;
        } catch (error) {
          this.relay.emit('error', error);
          return false;
        }
      });
    } else {
      // Vitest's answers to the process's own calls, which its start may await.
      super.send(message);
    }
  }

  private awaitStart(): void {
    this.started = new Promise<boolean>((resolve) => {
      const limit = setTimeout(
        () =>
          this.settleStart?.(
            new Error(
              `The test worker did not start within ${this.startLimitMs / 1000} s (a limit that follows the ` +
                'slow-machine wait, VELMORA_TEST_SLOW_WAIT_MS)',
            ),
          ),
        this.startLimitMs,
      );
      this.settleStart = (outcome) => {
        clearTimeout(limit);
        this.settleStart = undefined;
        resolve(outcome === undefined);
        if (outcome) this.relay.emit('error', outcome);
      };
    });
  }
}

// The pool for the `pool` setting of a Vitest configuration.
export function slowStartForks(startLimitMs = WORKER_START_MS): PoolRunnerInitializer {
  return {
    name: 'forks-slow-start',
    createPoolWorker: (options) => new SlowStartForksWorker(options, startLimitMs),
  };
}
