// Requests to one preview frame and their answers. Only messages whose
// source is that frame's window and whose origin is the preview's count;
// the first answer to an id settles it; no answer in time rejects.

import { envelope, parseFromFrame, type FromFrame, type ToFrame } from './contract';

export const ANSWER_TIMEOUT_MS = 5000;

type Request = ToFrame extends infer M ? (M extends ToFrame ? Omit<M, 'id'> : never) : never;
export type Answer = Exclude<
  FromFrame,
  { type: 'ready' } | { type: 'component-picked' } | { type: 'execute-artifact' }
>;
export type FrameEvent = Extract<
  FromFrame,
  { type: 'ready' } | { type: 'component-picked' } | { type: 'execute-artifact' }
>;

const ANSWERS: Record<ToFrame['type'], Answer['type'][]> = {
  'capture-chart': ['chart', 'out-of-range', 'error'],
  'grid-data': ['grid', 'not-found', 'error'],
};

export interface FrameChannel {
  request(message: Request): Promise<Answer>;
  onEvent(listener: (event: FrameEvent) => void): () => void;
  close(): void;
}

export interface FrameChannelOptions {
  timeoutMs?: number;
  newId?: () => string;
}

interface Pending {
  accepts: Answer['type'][];
  settle: (answer: Answer) => void;
}

export function openFrameChannel(
  host: Window,
  target: () => Window | null,
  origin: string,
  { timeoutMs = ANSWER_TIMEOUT_MS, newId = () => crypto.randomUUID() }: FrameChannelOptions = {},
): FrameChannel {
  const pending = new Map<string, Pending>();
  const listeners = new Set<(event: FrameEvent) => void>();
  let closed = false;

  const onMessage = (event: MessageEvent) => {
    const frame = target();
    if (frame === null || event.source !== frame || event.origin !== origin) return;
    const message = parseFromFrame(event.data);
    if (!message) return;
    if (message.type === 'ready' || message.type === 'component-picked' || message.type === 'execute-artifact') {
      for (const listener of listeners) listener(message);
      return;
    }
    const waiting = pending.get(message.id);
    if (!waiting || !waiting.accepts.includes(message.type)) return;
    pending.delete(message.id);
    waiting.settle(message);
  };
  host.addEventListener('message', onMessage);

  return {
    request(message) {
      const frame = target();
      if (closed || frame === null) return Promise.reject(new Error('The preview frame is not open'));
      const id = newId();
      return new Promise<Answer>((resolve, reject) => {
        const timer = setTimeout(() => {
          pending.delete(id);
          reject(new Error(`The preview did not answer within ${timeoutMs} ms`));
        }, timeoutMs);
        pending.set(id, {
          accepts: ANSWERS[message.type],
          settle: (answer) => {
            clearTimeout(timer);
            resolve(answer);
          },
        });
        frame.postMessage(envelope({ ...message, id } as ToFrame), origin);
      });
    },
    onEvent(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    close() {
      closed = true;
      host.removeEventListener('message', onMessage);
      listeners.clear();
      // Requests still out settle by their own timeout.
    },
  };
}
