// The real analytics adapter (the analytics service's browser SDK, its
// experiment client and session replay) and the real browser tracing, in
// Chromium, against loopback fakes of their endpoints: what each sends, and
// that nothing goes anywhere the build settings do not name.

import { resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeAnalyticsService, type FakeAnalyticsService } from '../test/fakes/fakeAnalyticsService';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { openApp, type AppPage } from './harness';
import { buildTestPage } from './testPage';

let bundle: { url: string; close: () => Promise<void> };

beforeAll(async () => {
  // The e2e mode, so that the page takes the fakes' addresses as its settings.
  bundle = await buildTestPage(resolve(__dirname, 'telemetry-page'), { mode: 'e2e', analyticsSdk: true });
}, 120_000);

afterAll(async () => {
  await bundle?.close();
});

const API_KEY = '0123456789abcdef0123456789abcdef';
const DEVICE_ID = 'device-7f3a';
const init = { apiKey: API_KEY, deviceId: DEVICE_ID, appVersion: '0.0.60', appSessionId: 'backend-session-1' };

let service: FakeAnalyticsService;
let relay: FakeDataApi;
let app: AppPage | undefined;

beforeEach(async () => {
  service = await startFakeAnalyticsService();
  relay = await startFakeDataApi();
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await service.close();
  await relay.close();
});

interface Telemetry {
  analytics(): Record<string, (...args: unknown[]) => unknown>;
  track(name: string, properties?: Record<string, unknown>): void;
  startTracing(serviceBaseUrl: string, sessionId: string, deviceId: string): void;
}

// The SDK holds its uploads while the browser says it is offline, and
// Chromium says so on a machine whose only network is the loopback (a
// sandboxed build, a private network namespace). The machine's connection
// is not what these tests are about, so the page is told it is online.
const ONLINE = `Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => true });`;

async function openPage(): Promise<AppPage> {
  app = await openApp({
    url: bundle.url,
    bridge: null,
    config: { ...service.settings },
    beforeLoad: async (page) => void (await page.addInitScript({ content: ONLINE })),
  });
  await app.page.waitForFunction(() => '__telemetry' in window);
  return app;
}

// Calls of the adapter in the page, in order: [operation, ...arguments].
function callAdapter(page: AppPage['page'], calls: [string, ...unknown[]][]): Promise<unknown> {
  return page.evaluate(async (list) => {
    const telemetry = (window as unknown as { __telemetry: Telemetry }).__telemetry;
    let last: unknown;
    for (const [operation, ...args] of list) {
      last = await telemetry.analytics()[operation]!(...args);
    }
    return last;
  }, calls);
}

const sentNames = () => service.events().map((e) => e.event.event_type);
const sent = (name: string) => service.events().filter((e) => e.event.event_type === name);

describe('the analytics adapter on the browser SDK', () => {
  it('sends tracked events from the native device id with the global and team properties, identity and group, none while opted out', async () => {
    const { page } = await openPage();
    await callAdapter(page, [
      ['init', init],
      ['track', 'page_view', { page: 'projects' }],
      ['setUserId', 'user-42'],
      ['identify', { firstName: 'Ada', lastName: '', email: 'ada@example.test', auth_id: 'user-42' }],
      ['setGroup', 'velmoraCloudTeamId', 'team-9'],
      ['groupIdentify', 'velmoraCloudTeamId', 'team-9', { name: 'Ops', description: 'Plant operations' }],
      ['addEnrichment', 'team-id-plugin', { velmoraCloudTeamId: 'team-9' }],
    ]);
    // The SDK enriches an event when it processes it, after the call that
    // tracked it: the team stays selected until its event is out.
    await callAdapter(page, [['track', 'teams_team_selected', { team_id: 'team-9', is_all_projects: false }]]);
    await expect.poll(sentNames).toContain('teams_team_selected');
    await callAdapter(page, [
      ['removeEnrichment', 'team-id-plugin'],
      ['track', 'teams_settings_clicked'],
      ['setOptOut', true],
      ['track', 'login_button_clicked', { auth_method: 'TESSAL_BASTION' }],
      ['setOptOut', false],
      ['track', 'logout_button_clicked'],
    ]);
    await expect.poll(sentNames).toContain('logout_button_clicked');

    expect(new Set(service.events().map((e) => e.apiKey))).toEqual(new Set([API_KEY]));
    const ours = ['page_view', 'teams_team_selected', 'teams_settings_clicked', 'logout_button_clicked'];
    for (const name of ours) {
      const event = sent(name)[0]?.event;
      expect(event?.device_id, name).toBe(DEVICE_ID);
      expect(event?.event_properties, name).toMatchObject({
        app_version: '0.0.60',
        app_session_id: 'backend-session-1',
      });
    }
    expect(sent('page_view')[0]!.event.event_properties).toMatchObject({ page: 'projects' });
    const [selected] = sent('teams_team_selected');
    expect(selected!.event).toMatchObject({
      user_id: 'user-42',
      event_properties: { team_id: 'team-9', is_all_projects: false, velmoraCloudTeamId: 'team-9' },
    });
    expect(sent('teams_settings_clicked')[0]!.event.event_properties).not.toHaveProperty('velmoraCloudTeamId');
    expect(sentNames()).not.toContain('login_button_clicked');

    const identifies = sent('$identify').map((e) => e.event);
    expect(identifies).toContainEqual(
      expect.objectContaining({
        user_id: 'user-42',
        user_properties: { $set: { firstName: 'Ada', lastName: '', email: 'ada@example.test', auth_id: 'user-42' } },
      }),
    );
    // The group is the user's: set by an identification that names it.
    expect(identifies).toContainEqual(
      expect.objectContaining({
        groups: { velmoraCloudTeamId: 'team-9' },
        user_properties: { $set: { velmoraCloudTeamId: 'team-9' } },
      }),
    );
    expect(sent('$groupidentify')[0]!.event).toMatchObject({
      groups: { velmoraCloudTeamId: 'team-9' },
      group_properties: { $set: { name: 'Ops', description: 'Plant operations' } },
    });
    // The identity the identity headers read.
    expect(await callAdapter(page, [['deviceId']])).toBe(DEVICE_ID);
    expect(await callAdapter(page, [['userId']])).toBe('user-42');
    expect(Number(await callAdapter(page, [['sessionId']]))).toBeGreaterThan(0);

    // Remote configuration and diagnostics stay off: nothing but the named
    // endpoints, and nothing off loopback.
    expect(service.unknown().map((r) => r.path)).toEqual([]);
    expect(app!.aborted).toEqual([]);
  });

  it('sends every event tracked while the SDK starts, in the order tracked', async () => {
    const { page } = await openPage();
    // One event at every turn of the page's event loop from the start on, so
    // that some land between the SDK's readiness and its upload's set-up.
    const tracked = await page.evaluate(async (options) => {
      const telemetry = (window as unknown as { __telemetry: Telemetry }).__telemetry;
      telemetry.analytics().init!(options);
      const names: string[] = [];
      for (let i = 0; i < 100; i++) {
        names.push(`starting_${i}`);
        telemetry.analytics().track!(`starting_${i}`);
        await new Promise((turn) => setTimeout(turn, 0));
      }
      return names;
    }, init);
    const arrived = () => sentNames().filter((name) => name.startsWith('starting_'));
    await expect.poll(() => arrived().length).toBeGreaterThanOrEqual(tracked.length);
    expect(arrived()).toEqual(tracked);
  });

  // A page starts before it knows whose its events are (the session restore
  // reads the stored sign-in first): the SDK starts opted out and the
  // page's events wait. The start's events as the page tracks them, with
  // the moments around each.
  async function startHolding(page: AppPage['page']) {
    return page.evaluate(async (options) => {
      const sdk = (window as unknown as { __telemetry: Telemetry }).__telemetry.analytics();
      sdk.init!({ ...options, optOut: true });
      sdk.holdEvents!();
      const moments: { name: string; before: number; after: number }[] = [];
      for (const name of ['app_backend_connection_requested', 'app_backend_initialized', 'login_screen_shown']) {
        const before = Date.now();
        sdk.track!(name, { held: true });
        moments.push({ name, before, after: Date.now() });
        // Each event at a millisecond of its own, and the release after them all.
        while (Date.now() <= moments.at(-1)!.after) await new Promise((turn) => setTimeout(turn, 1));
      }
      return moments;
    }, init);
  }
  const uploads = () => service.requests.filter((r) => r.method === 'POST' && r.path === '/sessions/v2/track');
  const replayed = () =>
    uploads().flatMap((r) => (JSON.parse(r.body) as { events: string[] }).events.map((e) => JSON.parse(e)));

  it('drops the events of a start that turns out a hosting-platform session; the SDK captures and records nothing of it, and records from the sign-out on', async () => {
    const { page } = await openPage();
    await startHolding(page);
    await page.locator('#press').click();
    // The restore tells a hosting-platform session: the held events are
    // dropped and opt-out stays on while the user is signed in.
    await callAdapter(page, [
      ['releaseEvents', false],
      ['track', 'token_refresh_success', { auth_method: 'TESSAL_BASTION' }],
    ]);
    await page.locator('#press').click();
    // Signed out, the user is nobody's platform user: what follows leaves.
    const signedOutAt = Number(await page.evaluate(() => Date.now()));
    await callAdapter(page, [
      ['setOptOut', false],
      ['track', 'login_screen_shown', { is_session_timeout: true }],
    ]);
    await expect.poll(sentNames).toContain('login_screen_shown');
    // The recorder starts once its configuration has come back; what it
    // records leaves in batches as the page changes and the user clicks
    // (what typing alone records can stay in its batch past the wait).
    await expect
      .poll(
        async () => {
          await page.locator('#notes').fill(`after-${Date.now()}`);
          await page.locator('#press').click();
          return uploads().length;
        },
        { timeout: 30_000, interval: 2_000 },
      )
      .toBeGreaterThan(0);

    const events = service.events().map((e) => e.event);
    expect(events.filter((e) => e.event_properties?.held || e.event_type === 'token_refresh_success')).toEqual([]);
    expect(sent('login_screen_shown').map((e) => e.event.event_properties?.is_session_timeout)).toEqual([true]);
    // Nothing the SDK captured or recorded itself before the sign-out.
    for (const event of events) expect(event.time, event.event_type).toBeGreaterThanOrEqual(signedOutAt);
    for (const record of replayed()) expect(record.timestamp).toBeGreaterThanOrEqual(signedOutAt);
  });

  it('sends the events of a start that turns out a cloud or signed-out session, in order, at the moments tracked', async () => {
    const { page } = await openPage();
    const moments = await startHolding(page);
    const releasedAt = Number(await page.evaluate(() => Date.now()));
    await callAdapter(page, [
      ['setOptOut', false],
      ['releaseEvents', true],
      ['track', 'token_refresh_success', { auth_method: 'VELMORA_CLOUD' }],
    ]);
    await expect.poll(sentNames).toContain('token_refresh_success');
    const held = service.events().filter((e) => e.event.event_properties?.held);
    expect(held.map((e) => e.event.event_type)).toEqual(moments.map((m) => m.name));
    for (const [i, { event }] of held.entries()) {
      expect(event.time).toBeGreaterThanOrEqual(moments[i]!.before);
      expect(event.time).toBeLessThanOrEqual(moments[i]!.after);
      expect(event.time).toBeLessThan(releasedAt);
      expect(event.device_id).toBe(DEVICE_ID);
      expect(event.event_properties).toMatchObject({ app_version: '0.0.60', app_session_id: 'backend-session-1' });
    }
    // The SDK's own view of the page leaves too, once the session is known.
    await expect.poll(sentNames).toContain('[Amplitude] Page Viewed');
  });

  it.each<{ status: number; answer: FakeAnalyticsService['variants']; found: object }>([
    {
      status: 200,
      answer: {
        'enable-pdf-export': { key: 'on', value: 'on' },
        'notification-banner': { key: 'on', value: 'on', payload: { message: 'Maintenance tonight' } },
        'not-asked-for': { key: 'on', value: 'on' },
      },
      found: {
        'enable-pdf-export': { key: 'on', value: 'on' },
        'notification-banner': { key: 'on', value: 'on', payload: { message: 'Maintenance tonight' } },
      },
    },
    // A failed fetch leaves every flag without a variant: off.
    { status: 503, answer: {}, found: {} },
  ])(
    'fetches the variants of the identity it carries, right after its start (status $status)',
    async ({ status, answer, found }) => {
      service.variants = answer;
      service.variantsStatus = status;
      const { page } = await openPage();
      const variants = await callAdapter(page, [
        ['init', init],
        ['setUserId', 'user-42'],
        ['fetchVariants', ['enable-pdf-export', 'notification-banner', 'enable-teams']],
      ]);
      expect(variants).toEqual(found);
      const [request] = service.requests.filter((r) => r.path === '/sdk/v2/vardata');
      expect(request!.headers.authorization).toBe(`Api-Key ${API_KEY}`);
      const user = JSON.parse(Buffer.from(String(request!.headers['x-amp-exp-user']), 'base64url').toString('utf8'));
      expect(user).toMatchObject({ device_id: DEVICE_ID, user_id: 'user-42' });
    },
  );

  it('reports the exposure of a flag it was asked for, through the analytics upload', async () => {
    service.variants = { 'enable-data-views': { key: 'on', value: 'on' } };
    const { page } = await openPage();
    await callAdapter(page, [
      ['init', init],
      ['fetchVariants', ['enable-data-views']],
    ]);
    await expect.poll(sentNames).toContain('$exposure');
    expect(sent('$exposure')[0]!.event.event_properties).toMatchObject({
      flag_key: 'enable-data-views',
      variant: 'on',
    });
  });

  it('records the session for replay, with the text of inputs, text areas and passwords masked', async () => {
    const { page } = await openPage();
    await callAdapter(page, [['init', init]]);
    const uploads = () => service.requests.filter((r) => r.method === 'POST' && r.path === '/sessions/v2/track');
    const recorded = () =>
      uploads().flatMap((r) => (JSON.parse(r.body) as { events: string[] }).events.map((e) => JSON.parse(e)));
    // The typing as incremental events (of the text field and the text
    // area; the password field sends none). The recorder starts only once
    // its configuration has come back, and what is typed before that is
    // never recorded, so the typing is done again until it shows.
    const INPUT = 5;
    const type = async (round: number) => {
      await page.locator('#notes').fill(`notes-in-clear-3141-${round}`);
      await page.locator('#password').fill(`password-in-clear-2718-${round}`);
      await page.locator('#context').fill(`context-in-clear-1618-${round}`);
      await page.locator('#press').click();
    };
    let round = 0;
    await expect
      .poll(
        async () => {
          await type(round++);
          return recorded().filter((e) => e.data?.source === INPUT).length;
        },
        { timeout: 30_000, interval: 2_000 },
      )
      .toBeGreaterThanOrEqual(2);

    const sessionId = String(await callAdapter(page, [['sessionId']]));
    for (const upload of uploads()) {
      expect(upload.query.get('device_id')).toBe(DEVICE_ID);
      expect(upload.query.get('session_id')).toBe(sessionId);
      expect(upload.headers.authorization).toBe(`Bearer ${API_KEY}`);
    }
    const text = JSON.stringify(recorded());
    // The page's own text is in the recording; what the user typed is not.
    expect(text).toContain('Quarterly sales review');
    for (const typed of ['notes-in-clear-3141', 'password-in-clear-2718', 'context-in-clear-1618']) {
      expect(text).not.toContain(typed);
    }
    const [configRequest] = service.requests.filter((r) => r.path.startsWith('/config/'));
    expect(configRequest!.path).toBe(`/config/${API_KEY}`);
    expect(service.unknown().map((r) => r.path)).toEqual([]);
    expect(app!.aborted).toEqual([]);
  });
});

interface OtlpAttribute {
  key: string;
  value: { stringValue?: string; intValue?: number | string; doubleValue?: number };
}
interface OtlpSpan {
  name: string;
  attributes: OtlpAttribute[];
}
interface OtlpExport {
  resourceSpans: {
    resource: { attributes: OtlpAttribute[] };
    scopeSpans: { scope: { name: string }; spans: OtlpSpan[] }[];
  }[];
}

const attributes = (list: OtlpAttribute[]) =>
  Object.fromEntries(list.map((a) => [a.key, a.value.stringValue ?? a.value.intValue ?? a.value.doubleValue]));

describe('the browser tracing', () => {
  it("exports to the Python service's relay the spans of tracked events and interactions, with the session and device", async () => {
    const { page } = await openPage();
    await page.evaluate(
      ([base, device]) => {
        const telemetry = (window as unknown as { __telemetry: Telemetry }).__telemetry;
        telemetry.startTracing(base, 'backend-session-1', device);
        telemetry.track('login_success', { auth_method: 'VELMORA_CLOUD', context: { a: { b: 1 } }, missing: null });
        // The page's own requests are not traced.
        void fetch(`${base}/health`);
      },
      [relay.url, DEVICE_ID] as const,
    );
    await page.locator('#press').click();
    await page.locator('#submit').click();
    await page.locator('#reset').click();
    // The batch goes out after its few seconds' delay.
    const spans = () =>
      relay.traces.flatMap((t) =>
        (JSON.parse(t.body) as OtlpExport).resourceSpans.flatMap((r) =>
          r.scopeSpans.flatMap((s) => s.spans.map((span) => ({ scope: s.scope.name, resource: r.resource, span }))),
        ),
      );
    const named = (name: string) => spans().filter((s) => s.span.name === name);
    await expect.poll(() => named('amplitude.login_success').length, { timeout: 30_000 }).toBe(1);
    await expect
      .poll(() => spans().map((s) => attributes(s.span.attributes)['event_type']), { timeout: 30_000 })
      .toEqual(expect.arrayContaining(['click', 'submit', 'reset']));

    for (const trace of relay.traces) {
      expect(trace.path).toBe('/otelproxy/v1/traces');
      expect(trace.headers['x-api-key']).toBe('velmora-studio-trace-relay');
    }
    const [event] = named('amplitude.login_success');
    expect(event!.scope).toBe('amplitude-events');
    expect(attributes(event!.span.attributes)).toEqual({
      'event.name': 'login_success',
      'event.source': 'amplitude',
      'event.auth_method': 'VELMORA_CLOUD',
      'event.context': '{"a":{"b":1}}',
      'event.missing': 'null',
    });
    expect(attributes(event!.resource.attributes)).toMatchObject({
      'service.name': 'velmora-studio',
      session_id: 'backend-session-1',
      device_id: DEVICE_ID,
    });
    // Fetch and page-load instrumentations are not set up.
    for (const { span } of spans()) {
      expect(
        Object.keys(attributes(span.attributes)).filter((k) => k.startsWith('http.')),
        span.name,
      ).toEqual([]);
    }
  });
});
