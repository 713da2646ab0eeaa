// A gate in front of the memory fakes that answers the requests a test
// picks late, out of order or with a failure. Picked requests are held;
// the test answers each when it likes, with what the memory fake answers
// (read when the request arrived, or when it is released) or with a
// failure (an error status, or a connection that never answered). Every
// request the test did not pick goes straight through.
//
// The gate covers every way a page reaches a service: fetch() (the request
// cache's base request, the plain requests to the Python service and the
// backend's projects and teams calls), the memory backend's client (token
// reads and writes, the identity-server relay, health) and the shell
// bridge (its HTTP plugin, matched like fetch, and every other command by
// name).

import { act } from '@testing-library/react';
import { afterEach, beforeEach, onTestFinished, vi } from 'vitest';
import { DataApiClient } from '../../src/clients/dataApiClient';
import { shellBridge, type ShellBridge } from '../../src/shell/bridge';
import { SLOW_WAIT_MS } from '../waits';
import { compile } from './fakeDataApi';
import type { MemoryCorvane } from './memoryCorvane';
import { readRequest } from './memoryDataApi';

// How a held request reached the gate.
//   fetch: the page's fetch(), to the Python service or the backend;
//   backend: a call of the memory backend's client, named by the HTTP
//     request the real client sends for it (GET /auth/refresh-token ...);
//   shell-http: a request through the shell's HTTP plugin (the identity
//     provider's token and sign-out calls);
//   command: any other bridge command, by its name.
export type Channel = 'fetch' | 'backend' | 'shell-http' | 'command';

// When the memory fake computes the answer of a held request: when the
// request arrives (the answer is what the service read then, and its
// writes are done then: only the answer is late), or when the test
// releases it (the service meets the request only then: a failure then
// means the service never did the work).
// "arrival" is the default, as it is what a late answer on a real line
// is: read before whatever happened while it travelled (an event, another
// request's write), so a page that trusts it shows an older state; and
// the service's request log shows the request when the page sent it.
// "release" is for a write that must reach the service only after
// another, or fail without having been done (a failed save).
export type AnswerTime = 'arrival' | 'release';

// An error status answered by the service, or a connection that broke
// without an answer.
export type Failure = number | 'network';

export type HeldState = 'held' | 'released' | 'failed' | 'aborted';

export interface HeldRequest {
  // Arrival order among the held requests of the test, from 1.
  readonly seq: number;
  readonly channel: Channel;
  // HTTP method; "INVOKE" for a bridge command.
  readonly method: string;
  // URL path; the command name for a bridge command.
  readonly path: string;
  readonly query: string;
  readonly headers: Readonly<Record<string, string>>;
  // Body text; a command's arguments as JSON.
  readonly body: string;
  // The `:name` parts of the rule's path that picked it.
  readonly params: Readonly<Record<string, string>>;
  readonly answer: AnswerTime;
  readonly state: HeldState;
  json<T = unknown>(): T;
  // Hands the memory fake's answer to the page and lets the page take it.
  release(): Promise<void>;
  // Hands the page a failure instead (500 unless given; `reason` is the
  // error text the answer carries, or a command's rejection text).
  fail(how?: Failure, reason?: string): Promise<void>;
}

export type PathMatch = string | RegExp;

export interface HoldOptions {
  // When the memory fake computes the answer; "arrival" unless given.
  answer?: AnswerTime;
  // Hold only the next n requests the rule picks, then let them through.
  times?: number;
  // Picks among the requests the method and path match (a body, a header,
  // the channel).
  where?: (request: HeldRequest) => boolean;
}

export interface WaitOptions {
  // How far the wait may move the fake clock (how long it waits on real
  // timers) before it fails.
  limitMs?: number;
  // The fake clock's step between looks while no timer is set (50 ms).
  stepMs?: number;
}

export interface HoldRule {
  // Every request the rule held, in arrival order.
  readonly held: readonly HeldRequest[];
  pending(): HeldRequest[];
  // The next request the rule holds (see RequestGate.next).
  next(options?: WaitOptions): Promise<HeldRequest>;
  // Requests from now on go through.
  stop(): void;
}

export interface RequestGate {
  // Holds the requests of `method` ("*": any) to `path`: an exact path, a
  // pattern with `:name` parts, or a regular expression. The newest rule
  // that matches decides.
  hold(method: string, path: PathMatch, options?: HoldOptions): HoldRule;
  // Holds calls of a bridge command (exact name or expression).
  holdCommand(command: PathMatch, options?: HoldOptions): HoldRule;
  // The next held request, optionally of a method and path, that no
  // earlier next() returned: at once when it has already arrived, else
  // once the page sends it. On fake timers the wait first lets the page's
  // pending work and lazy chunks through without moving the clock, then
  // moves the clock from timer to timer until the request arrives (the
  // clock stops at the timer that sent it), up to `limitMs` (65 s: past
  // the request cache's 60 s readiness wait).
  next(method?: string, path?: PathMatch, options?: WaitOptions): Promise<HeldRequest>;
  // Every held request of the test, in arrival order, and those still held.
  readonly held: readonly HeldRequest[];
  pending(): HeldRequest[];
  // Releases every request still held, in arrival order.
  releaseAll(): Promise<void>;
  // Throws, naming them, when requests are still held.
  expectNonePending(): void;
  // Wraps fetch() as it is now (so: after the test stubbed it), the memory
  // backend's client and the bridge installed now, when one is. A bridge
  // installed later is attached by the next hold() or holdCommand(), or
  // by attachShell().
  install(options?: { backend?: MemoryCorvane['client'] }): void;
  attachShell(): void;
  // Puts back what install wrapped and forgets the test's rules and holds.
  uninstall(): void;
}

// Timers a wait on the fake clock runs through at most: a page that keeps
// setting timers that are due at once would hold the clock still forever.
const MAX_WAIT_ROUNDS = 20_000;

// The web view's text for a request that got no answer (WebKit's).
export const NETWORK_FAILURE_TEXT = 'Load failed';

const REASONS: Record<number, string> = {
  400: 'Bad Request',
  401: 'Not authenticated',
  403: 'Forbidden',
  404: 'Not Found',
  409: 'Conflict',
  422: 'Unprocessable Entity',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
};
const reasonOf = (status: number, reason?: string) => reason ?? REASONS[status] ?? `HTTP ${status}`;

interface Rule {
  kind: 'http' | 'command';
  label: string;
  method: string;
  match: (path: string) => Record<string, string> | null;
  options: HoldOptions;
  remaining: number;
  stopped: boolean;
  held: HeldRequest[];
}

interface Described {
  channel: Channel;
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string;
}

function matcher(path: PathMatch): (candidate: string) => Record<string, string> | null {
  if (path instanceof RegExp) {
    return (candidate) => {
      const found = path.exec(candidate);
      return found ? { ...(found.groups ?? {}) } : null;
    };
  }
  return compile(path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
}

const describeLabel = (method: string, path: PathMatch) => `${method} ${path instanceof RegExp ? String(path) : path}`;

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

// The backend client's calls, as the HTTP requests the real client sends.
type BackendCall = (...args: never[]) => { method: string; path: string; body?: unknown; headers?: unknown };
const BACKEND_CALLS: Record<string, BackendCall> = {
  isHealthy: () => ({ method: 'GET', path: '/health' }),
  getRefreshToken: () => ({ method: 'GET', path: '/auth/refresh-token' }),
  storeRefreshToken: (token: string) => ({ method: 'POST', path: '/auth/refresh-token', body: { token } }),
  deleteRefreshToken: () => ({ method: 'DELETE', path: '/auth/refresh-token' }),
  storeAccessToken: (token: string) => ({ method: 'POST', path: '/auth/access-token', body: { token } }),
  deleteAccessToken: () => ({ method: 'DELETE', path: '/auth/access-token' }),
  keycloakProxy: (target: { url: string; params: Record<string, string> }, headers?: Record<string, string>) => ({
    method: 'POST',
    path: '/auth/keycloak-proxy',
    body: { url: target.url, params: target.params },
    headers,
  }),
};

// Lets the page take what just happened: its promise callbacks, the fake
// clock's timers that are due now and React's renders.
async function letThrough(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    if (vi.isFakeTimers()) await act(() => vi.advanceTimersByTimeAsync(0));
    else await act(async () => undefined);
  }
}

export function createRequestGate(): RequestGate {
  let rules: Rule[] = [];
  let held: HeldRequest[] = [];
  let taken = new Set<HeldRequest>();
  let seq = 0;
  const arrivalWaiters = new Set<() => void>();
  const undo: (() => void)[] = [];
  let shellAttached: ShellBridge | null = null;

  const findRule = (
    kind: Rule['kind'],
    described: Described,
  ): { rule: Rule; params: Record<string, string> } | null => {
    for (const rule of rules) {
      if (rule.stopped || rule.kind !== kind || rule.remaining <= 0) continue;
      if (rule.method !== '*' && rule.method !== described.method) continue;
      const params = rule.match(described.path);
      if (!params) continue;
      if (rule.options.where && !rule.options.where(preview(described, params, rule))) continue;
      return { rule, params };
    }
    return null;
  };

  // What `where` sees: the request as it would be held.
  function preview(described: Described, params: Record<string, string>, rule: Rule): HeldRequest {
    return {
      seq: seq + 1,
      ...described,
      params,
      answer: rule.options.answer ?? 'arrival',
      state: 'held',
      json: <T>() => JSON.parse(described.body) as T,
      release: () => Promise.reject(new Error('not held yet')),
      fail: () => Promise.reject(new Error('not held yet')),
    };
  }

  // Holds one request: `compute` asks the memory fake, `failure` makes the
  // page's side of a failure. Answers the promise the page awaits.
  function holdOne<T>(
    described: Described,
    picked: { rule: Rule; params: Record<string, string> },
    compute: () => Promise<T>,
    failure: (how: Failure, reason?: string) => Promise<T>,
    signal?: AbortSignal | null,
  ): Promise<T> {
    const { rule, params } = picked;
    rule.remaining -= 1;
    const answer = rule.options.answer ?? 'arrival';
    let early: Promise<T> | null = null;
    if (answer === 'arrival') {
      early = compute();
      // Read only when released; a failure replaces it unseen.
      early.catch(() => undefined);
    }
    let settle!: { resolve: (value: T) => void; reject: (error: unknown) => void };
    const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
    let state: HeldState = 'held';
    const end = (to: HeldState, outcome: Promise<T>) => {
      if (state !== 'held') throw new Error(`${label} was already ${state}`);
      state = to;
      outcome.then(settle.resolve, settle.reject);
    };
    const label = `${described.method} ${described.path}${described.query} (#${seq + 1}, ${described.channel})`;
    const entry: HeldRequest = {
      seq: ++seq,
      ...described,
      params,
      answer,
      get state() {
        return state;
      },
      json: <J>() => JSON.parse(described.body) as J,
      async release() {
        await act(async () => end('released', early ?? compute()));
        await letThrough();
      },
      async fail(how: Failure = 500, reason?: string) {
        await act(async () => end('failed', failure(how, reason)));
        await letThrough();
      },
      toString: () => label,
    } as HeldRequest;
    if (signal) {
      const onAbort = () => {
        if (state === 'held') end('aborted', Promise.reject(abortReason(signal)));
      };
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    }
    rule.held.push(entry);
    held.push(entry);
    for (const wake of [...arrivalWaiters]) wake();
    return promise;
  }

  // fetch(): the Python service's answer carries its reason in `detail`,
  // the backend's in `error`.
  function gateFetch(inner: typeof fetch): typeof fetch {
    return async (input, init = {}) => {
      const logged = await readRequest(input, init);
      const described: Described = { channel: 'fetch', ...logged, headers: logged.headers as Record<string, string> };
      const picked = findRule('http', described);
      if (!picked) return inner(input, init);
      const url = new URL(input instanceof Request ? input.url : String(input));
      const toService = DataApiClient.baseUrl !== '' && url.origin === new URL(DataApiClient.baseUrl).origin;
      return holdOne(
        described,
        picked,
        () => inner(input, init),
        (how, reason) =>
          how === 'network'
            ? Promise.reject(new TypeError(NETWORK_FAILURE_TEXT))
            : Promise.resolve(
                jsonResponse(how, toService ? { detail: reasonOf(how, reason) } : { error: reasonOf(how, reason) }),
              ),
        input instanceof Request ? input.signal : init.signal,
      );
    };
  }

  // The memory backend's client: its calls fail as the real client's do
  // ("HTTP <status>: <reason>", the web view's network error after the
  // retries), and a failed health check is "not healthy".
  function gateBackend(client: Record<string, unknown>): void {
    for (const [name, describe] of Object.entries(BACKEND_CALLS)) {
      const original = client[name];
      if (typeof original !== 'function') continue;
      const call = (...args: unknown[]) => (original as (...a: unknown[]) => Promise<unknown>).apply(client, args);
      client[name] = (...args: unknown[]) => {
        const request = (describe as (...a: unknown[]) => ReturnType<BackendCall>)(...args);
        const described: Described = {
          channel: 'backend',
          method: request.method,
          path: request.path,
          query: '',
          headers: { ...((request.headers as Record<string, string> | undefined) ?? {}) },
          body: request.body === undefined ? '' : JSON.stringify(request.body),
        };
        const picked = findRule('http', described);
        if (!picked) return call(...args);
        return holdOne(
          described,
          picked,
          () => call(...args),
          (how, reason) => {
            if (name === 'isHealthy') return Promise.resolve(false);
            if (how === 'network') return Promise.reject(new TypeError(NETWORK_FAILURE_TEXT));
            return Promise.reject(new Error(`HTTP ${how}: ${reasonOf(how, reason)}`));
          },
        );
      };
      undo.push(() => (client[name] = original));
    }
  }

  // The bridge: HTTP-plugin requests are matched like fetch() at their
  // send (the URL comes with the earlier "fetch" command); a failed one
  // answers an error status with a body of the gate's own, or rejects as
  // the plugin does for a request that got no answer.
  const SEND = 'plugin:http|fetch_send';
  function gateShell(bridge: ShellBridge): void {
    const inner = bridge.invoke.bind(bridge);
    const configs = new Map<
      number,
      { method: string; url: string; headers: [string, string][]; data: number[] | null }
    >();
    const sends = new Map<number, () => void>();
    const ownBodies = new Map<number, number[]>();
    let ownRid = 1_000_000;
    const original = bridge.invoke;
    bridge.invoke = (command: string, args?: unknown, headers?: Record<string, string>): Promise<unknown> => {
      const a = (args ?? {}) as Record<string, unknown>;
      if (command === 'plugin:http|fetch_read_body' && ownBodies.has(Number(a.rid))) {
        const data = ownBodies.get(Number(a.rid))!;
        ownBodies.delete(Number(a.rid));
        return Promise.resolve({ data, done: true });
      }
      if (command === 'plugin:http|fetch_cancel_body' && ownBodies.delete(Number(a.rid))) return Promise.resolve(null);
      if (command === 'plugin:http|fetch_cancel') sends.get(Number(a.rid))?.();

      const config = command === SEND ? configs.get(Number(a.rid)) : undefined;
      if (config) {
        const url = new URL(config.url);
        const described: Described = {
          channel: 'shell-http',
          method: config.method.toUpperCase(),
          path: url.pathname,
          query: url.search,
          headers: Object.fromEntries(config.headers),
          body: config.data ? new TextDecoder().decode(Uint8Array.from(config.data)) : '',
        };
        const picked = findRule('http', described);
        if (picked) {
          // A cancel of the request while it is held ends it as the plugin does.
          const controller = new AbortController();
          sends.set(Number(a.rid), () => controller.abort('Request cancelled'));
          return holdOne(
            described,
            picked,
            () => inner(command, args, headers),
            (how, reason) => {
              if (how === 'network') return Promise.reject(`error sending request for url (${config.url})`);
              const rid = ownRid++;
              const text = JSON.stringify({ error: 'server_error', error_description: reasonOf(how, reason) });
              ownBodies.set(rid, Array.from(new TextEncoder().encode(text)));
              return Promise.resolve({
                status: how,
                statusText: REASONS[how] ?? '',
                url: config.url,
                headers: [['content-type', 'application/json']],
                rid,
              });
            },
            controller.signal,
          );
        }
      }

      const described: Described = {
        channel: 'command',
        method: 'INVOKE',
        path: command,
        query: '',
        headers: { ...(headers ?? {}) },
        body: args instanceof Uint8Array ? '' : JSON.stringify(args ?? null),
      };
      const picked = findRule('command', described);
      const answer = picked
        ? holdOne(
            described,
            picked,
            () => inner(command, args, headers),
            (how, reason) => Promise.reject(reason ?? `${command} failed (${how})`),
          )
        : inner(command, args, headers);
      if (command === 'plugin:http|fetch') {
        const clientConfig = a.clientConfig as {
          method: string;
          url: string;
          headers: [string, string][];
          data: number[] | null;
        };
        return answer.then((rid) => {
          configs.set(Number(rid), clientConfig);
          return rid;
        });
      }
      return answer;
    };
    undo.push(() => {
      if (shellBridge() === bridge) bridge.invoke = original;
    });
    shellAttached = bridge;
  }

  const attachShellIfPresent = () => {
    const bridge = shellBridge();
    if (bridge && bridge !== shellAttached) gateShell(bridge);
  };

  function addRule(kind: Rule['kind'], method: string, path: PathMatch, options: HoldOptions): HoldRule {
    attachShellIfPresent();
    const rule: Rule = {
      kind,
      label: kind === 'command' ? `command ${describeLabel('', path).trim()}` : describeLabel(method, path),
      method: kind === 'command' ? 'INVOKE' : method.toUpperCase(),
      match: matcher(path),
      options,
      remaining: options.times ?? Infinity,
      stopped: false,
      held: [],
    };
    rules.unshift(rule);
    return {
      held: rule.held,
      pending: () => rule.held.filter((r) => r.state === 'held'),
      next: (wait) => waitFor((r) => rule.held.includes(r), rule.label, wait),
      stop: () => void (rule.stopped = true),
    };
  }

  async function waitFor(
    wanted: (request: HeldRequest) => boolean,
    label: string,
    { limitMs, stepMs = 50 }: WaitOptions = {},
  ): Promise<HeldRequest> {
    const found = () => held.find((r) => !taken.has(r) && wanted(r));
    const take = (request: HeldRequest) => (taken.add(request), request);
    const failure = (waited: string) => {
      const pendingNow = gate.pending().map(String);
      return new Error(
        `No request ${label} was held within ${waited}. ` +
          `Held now: ${pendingNow.length ? pendingNow.join(', ') : 'none'}. ` +
          `Rules: ${
            rules
              .filter((r) => !r.stopped)
              .map((r) => r.label)
              .join(', ') || 'none'
          }.` +
          (rules.some((r) => r.kind === 'command') && !shellAttached ? ' No shell bridge is attached.' : ''),
      );
    };
    let request = found();
    if (request) return take(request);
    if (!vi.isFakeTimers()) {
      const limit = limitMs ?? SLOW_WAIT_MS;
      return new Promise<HeldRequest>((resolve, reject) => {
        const wake = () => {
          const arrived = found();
          if (!arrived) return;
          cleanup();
          resolve(take(arrived));
        };
        const timer = setTimeout(() => (cleanup(), reject(failure(`${limit} ms`))), limit);
        const cleanup = () => (arrivalWaiters.delete(wake), clearTimeout(timer));
        arrivalWaiters.add(wake);
      });
    }
    const limit = limitMs ?? 65_000;
    // What is already on its way arrives without the clock moving.
    for (let round = 0; round < 10; round++) {
      await vi.dynamicImportSettled();
      await act(() => vi.advanceTimersByTimeAsync(0));
      if ((request = found())) return take(request);
    }
    // Then from timer to timer, so that the clock stops where the page
    // sent the request; without timers, in small steps (work on real time,
    // such as a lazy chunk, may still bring it).
    const startedAt = Date.now();
    for (let round = 0; round < MAX_WAIT_ROUNDS && Date.now() - startedAt < limit; round++) {
      if (vi.getTimerCount() > 0) await act(() => vi.advanceTimersToNextTimerAsync());
      else await act(() => vi.advanceTimersByTimeAsync(Math.min(stepMs, limit - (Date.now() - startedAt))));
      await vi.dynamicImportSettled();
      await act(() => vi.advanceTimersByTimeAsync(0));
      if ((request = found())) return take(request);
    }
    throw failure(`${Date.now() - startedAt} ms of the test clock`);
  }

  const gate: RequestGate = {
    hold: (method, path, options = {}) => addRule('http', method, path, options),
    holdCommand: (command, options = {}) => addRule('command', 'INVOKE', command, options),
    next(method = '*', path, options) {
      const match = path === undefined ? () => ({}) : matcher(path);
      const upper = method.toUpperCase();
      return waitFor(
        (r) => (upper === '*' || r.method === upper) && match(r.path) !== null,
        path === undefined ? (upper === '*' ? '' : upper) : describeLabel(upper, path),
        options,
      );
    },
    get held() {
      return held;
    },
    pending: () => held.filter((r) => r.state === 'held'),
    async releaseAll() {
      for (const request of gate.pending()) await request.release();
    },
    expectNonePending() {
      const left = gate.pending();
      if (left.length) throw new Error(`Requests still held at the end: ${left.map(String).join(', ')}`);
    },
    install({ backend } = {}) {
      const inner = globalThis.fetch;
      const gated = gateFetch(inner);
      vi.stubGlobal('fetch', gated);
      undo.push(() => {
        if (globalThis.fetch === gated) vi.stubGlobal('fetch', inner);
      });
      if (backend) gateBackend(backend as unknown as Record<string, unknown>);
      attachShellIfPresent();
    },
    attachShell: () => {
      if (!shellBridge()) throw new Error('No shell bridge is installed to attach');
      attachShellIfPresent();
    },
    uninstall() {
      for (const step of undo.splice(0).reverse()) step();
      rules = [];
      held = [];
      taken = new Set();
      seq = 0;
      arrivalWaiters.clear();
      shellAttached = null;
    },
  };
  return gate;
}

// A gate for every test of the file, in front of the memory service (call
// after useMemoryService): installed before each test, and the test fails
// when a request it held was never answered. The failure is raised once
// every after-hook has run, so the page is still cleaned up for the next.
export function useRequestGate(service?: { corvane?: MemoryCorvane }): RequestGate {
  const gate = createRequestGate();
  let left: string[] = [];
  beforeEach(() => {
    left = [];
    gate.install({ backend: service?.corvane?.client });
    onTestFinished(() => {
      if (left.length) throw new Error(`Requests still held at the end of the test: ${left.join(', ')}`);
    });
  });
  afterEach(() => {
    left = gate.pending().map(String);
    gate.uninstall();
  });
  return gate;
}
