// fetch() through the shell's HTTP plugin: the request is made by the native
// side (and checked there against the window's URL scope), the answer comes
// back as a standard Response whose body streams chunk by chunk.

import type { ShellBridge } from './bridge';
import type { HttpBodyChunk, HttpRequestConfig, HttpResponseHead } from './commands';

// Statuses whose answers never carry a body.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

async function requestBytes(body: BodyInit | null | undefined): Promise<number[] | null> {
  if (body === null || body === undefined) return null;
  const buffer = await new Response(body).arrayBuffer();
  return Array.from(new Uint8Array(buffer));
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  const pairs: [string, string][] = [];
  new Headers(headers).forEach((value, name) => pairs.push([name.toLowerCase(), value]));
  return pairs;
}

function bodyStream(
  bridge: ShellBridge,
  rid: number,
  signal: AbortSignal | null | undefined,
): ReadableStream<Uint8Array> {
  const cancel = () => bridge.invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => undefined);
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (signal?.aborted) {
        await cancel();
        controller.error(abortError(signal));
        return;
      }
      const chunk = (await bridge.invoke('plugin:http|fetch_read_body', { rid })) as HttpBodyChunk;
      if (chunk.data.length > 0) controller.enqueue(Uint8Array.from(chunk.data));
      if (chunk.done) controller.close();
    },
    async cancel() {
      await cancel();
    },
  });
}

export async function shellFetch(bridge: ShellBridge, url: string, init: RequestInit): Promise<Response> {
  const signal = init.signal;
  if (signal?.aborted) throw abortError(signal);
  const clientConfig: HttpRequestConfig = {
    method: (init.method ?? 'GET').toUpperCase(),
    url,
    headers: headerPairs(init.headers),
    data: await requestBytes(init.body),
  };
  const rid = (await bridge.invoke('plugin:http|fetch', { clientConfig })) as number;

  let aborted = false;
  const onAbort = () => {
    aborted = true;
    void bridge.invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  let head: HttpResponseHead;
  try {
    head = (await bridge.invoke('plugin:http|fetch_send', { rid })) as HttpResponseHead;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
  if (aborted && signal) throw abortError(signal);

  const body = NULL_BODY_STATUSES.has(head.status) ? null : bodyStream(bridge, head.rid, signal);
  const response = new Response(body, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  // A constructed Response has no URL of its own; report the final one.
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}
