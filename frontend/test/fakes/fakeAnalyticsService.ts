// A loopback fake of the analytics service's browser endpoints: the event
// upload, the experiment variants, and session replay's configuration and
// upload. Every request is logged with its body (a gzipped body unpacked),
// so that a test reads what the browser SDK sent; a path it does not know is
// logged and answered 404, which a test can look for.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { gunzipSync } from 'node:zlib';
import { answeredPreflight, withCors } from './cors';

export interface AnalyticsRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage['headers'];
  body: string;
}

// One event of an upload, as the SDK sends it.
export interface UploadedEvent {
  event_type: string;
  device_id?: string;
  user_id?: string;
  session_id?: number;
  // When the event happened, in milliseconds since the epoch.
  time?: number;
  event_properties?: Record<string, unknown>;
  user_properties?: Record<string, unknown>;
  groups?: Record<string, unknown>;
  group_properties?: Record<string, unknown>;
}

export interface FakeAnalyticsService {
  url: string;
  // Where each SDK part is pointed, as the build settings name them.
  settings: {
    analyticsServerUrl: string;
    experimentServerUrl: string;
    experimentFlagsServerUrl: string;
    sessionReplayConfigServerUrl: string;
    sessionReplayTrackServerUrl: string;
  };
  requests: AnalyticsRequest[];
  // The experiment service's answer: variants by flag key, or (a status
  // other than 200) its failure.
  variants: Record<string, { key: string; value?: string; payload?: unknown }>;
  variantsStatus: number;
  // Every event of every upload, in the order received.
  events(): { apiKey: string; event: UploadedEvent }[];
  // Requests to paths the fake does not serve.
  unknown(): AnalyticsRequest[];
  close(): Promise<void>;
}

const EVENTS_PATH = '/2/httpapi';
const VARIANTS_PATH = '/sdk/v2/vardata';
const REPLAY_CONFIG_PATH = '/config';
const REPLAY_TRACK_PATH = '/sessions/v2/track';

export async function startFakeAnalyticsService(): Promise<FakeAnalyticsService> {
  const requests: AnalyticsRequest[] = [];
  const known = (path: string) =>
    path === EVENTS_PATH ||
    path === VARIANTS_PATH ||
    path === REPLAY_TRACK_PATH ||
    path.startsWith(`${REPLAY_CONFIG_PATH}/`);

  const fake: FakeAnalyticsService = {
    url: '',
    settings: {} as FakeAnalyticsService['settings'],
    requests,
    variants: {},
    variantsStatus: 200,
    events: () =>
      requests
        .filter((r) => r.method === 'POST' && r.path === EVENTS_PATH)
        .flatMap((r) => {
          const upload = JSON.parse(r.body) as { api_key: string; events: UploadedEvent[] };
          return upload.events.map((event) => ({ apiKey: upload.api_key, event }));
        }),
    unknown: () => requests.filter((r) => !known(r.path)),
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };

  const answer = (response: ServerResponse, status: number, body: unknown) => {
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(JSON.stringify(body));
  };

  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      withCors(request, response, { 'access-control-expose-headers': '*' });
      if (answeredPreflight(request, response, 204)) return;
      const url = new URL(request.url ?? '/', 'http://fake');
      const raw = Buffer.concat(chunks);
      const body = (request.headers['content-encoding'] === 'gzip' ? gunzipSync(raw) : raw).toString('utf8');
      requests.push({
        method: request.method ?? 'GET',
        path: url.pathname,
        query: url.searchParams,
        headers: request.headers,
        body,
      });

      if (request.method === 'POST' && url.pathname === EVENTS_PATH) {
        const count = (JSON.parse(body) as { events?: unknown[] }).events?.length ?? 0;
        answer(response, 200, {
          code: 200,
          events_ingested: count,
          payload_size_bytes: raw.length,
          server_upload_time: Date.now(),
        });
      } else if (request.method === 'GET' && url.pathname === VARIANTS_PATH) {
        if (fake.variantsStatus !== 200) answer(response, fake.variantsStatus, { error: 'unavailable' });
        else answer(response, 200, fake.variants);
      } else if (request.method === 'GET' && url.pathname.startsWith(`${REPLAY_CONFIG_PATH}/`)) {
        // A project that records every session.
        answer(response, 200, {
          configs: { sessionReplay: { sr_sampling_config: { sample_rate: 1, capture_enabled: true } } },
        });
      } else if (request.method === 'POST' && url.pathname === REPLAY_TRACK_PATH) {
        answer(response, 200, {});
      } else {
        answer(response, 404, { error: 'Not Found' });
      }
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  fake.url = `http://127.0.0.1:${port}`;
  fake.settings = {
    analyticsServerUrl: `${fake.url}${EVENTS_PATH}`,
    experimentServerUrl: fake.url,
    experimentFlagsServerUrl: fake.url,
    sessionReplayConfigServerUrl: `${fake.url}${REPLAY_CONFIG_PATH}`,
    sessionReplayTrackServerUrl: `${fake.url}${REPLAY_TRACK_PATH}`,
  };
  return fake;
}
