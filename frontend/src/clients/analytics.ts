// Product analytics behind one adapter: the analytics service's SDK in a
// build with a key (analyticsSdk.ts), else the recording adapter below, which
// keeps what would have been sent (the newest few hundred events) for the
// browser tests and the console. `track` is the one operation the pages use;
// it also leaves a span for each event once browser tracing runs.

export type EventProperties = Record<string, unknown>;

export interface AnalyticsInit {
  apiKey: string;
  deviceId: string;
  appVersion: string;
  appSessionId: string;
  // Start opted out (the SDK's own events, its session and its replay
  // included) until setOptOut(false); by default the SDK's stored choice.
  optOut?: boolean;
}

export interface AnalyticsEvent {
  name: string;
  properties: EventProperties | undefined;
}

export interface FlagVariant {
  key?: string;
  value?: string;
  payload?: unknown;
}

export const GLOBAL_ENRICHMENT = 'global-properties-enrichment';
export const TEAM_ENRICHMENT = 'team-id-plugin';
export const TEAM_GROUP_TYPE = 'velmoraCloudTeamId';

export interface AnalyticsAdapter {
  init(options: AnalyticsInit): void;
  track(name: string, properties?: EventProperties): void;
  identify(userProperties: Record<string, unknown>): void;
  setUserId(userId: string | undefined): void;
  setGroup(groupType: string, groupName: string): void;
  groupIdentify(groupType: string, groupName: string, groupProperties: Record<string, unknown>): void;
  // An enrichment adds its properties to the event_properties of every event.
  addEnrichment(name: string, properties: EventProperties): void;
  removeEnrichment(name: string): void;
  setOptOut(optOut: boolean): void;
  // From now on tracked events wait, in order, instead of leaving (up to
  // HELD_EVENTS_LIMIT of them; later ones are dropped), until
  // releaseEvents: then they leave, with the time they were tracked, or are
  // dropped, and later events go as usual.
  holdEvents(): void;
  releaseEvents(send: boolean): void;
  reset(): void;
  sessionId(): string;
  deviceId(): string;
  userId(): string;
  // The experiment client's variants of the given flags for the current
  // identity; rejects when there is no experiment client.
  fetchVariants(keys: readonly string[]): Promise<Record<string, FlagVariant>>;
}

export const NO_EXPERIMENT_CLIENT = 'Amplitude experiment client not initialized';

export interface SentEvent {
  name: string;
  eventProperties: EventProperties;
}

export interface RecordingAnalytics extends AnalyticsAdapter {
  events: AnalyticsEvent[];
  // The same events as the SDK would send them: enriched, none while opted out.
  sent: SentEvent[];
  calls: { operation: string; args: unknown[] }[];
  state: {
    userId: string;
    optOut: boolean;
    groups: Record<string, string>;
    enrichments: Record<string, EventProperties>;
  };
  variants: Record<string, FlagVariant> | null;
}

// A start tracks a handful of events before it knows whose they are; a
// hundred leaves room for a start whose connection attempts fail for a while
// without keeping an unbounded list for a start that never finds out.
export const HELD_EVENTS_LIMIT = 100;

export interface HeldEvent {
  name: string;
  properties: EventProperties | undefined;
  time: number;
}

// The waiting events of holdEvents/releaseEvents, for the adapters.
export function createEventHold(limit = HELD_EVENTS_LIMIT) {
  let held: HeldEvent[] | null = null;
  let overflowed = false;
  return {
    start(): void {
      held ??= [];
    },
    // Whether the event is the hold's (kept, or dropped past the limit)
    // rather than the caller's to send.
    take(name: string, properties: EventProperties | undefined): boolean {
      if (!held) return false;
      if (held.length < limit) held.push({ name, properties, time: Date.now() });
      else if (!overflowed) {
        overflowed = true;
        console.warn(`More than ${limit} analytics events waited; the later ones are dropped.`);
      }
      return true;
    },
    end(): HeldEvent[] {
      const list = held ?? [];
      held = null;
      return list;
    },
  };
}

const KEPT = 500;

function keepNewest<T>(list: T[]): void {
  if (list.length > KEPT) list.splice(0, list.length - KEPT);
}

export function createRecordingAnalytics(): RecordingAnalytics {
  let device = '';
  const hold = createEventHold();
  // What the SDK does with an event it processes.
  const send = (name: string, properties: EventProperties | undefined) => {
    if (recorder.state.optOut) return;
    let eventProperties: EventProperties = { ...properties };
    for (const added of Object.values(recorder.state.enrichments)) eventProperties = { ...eventProperties, ...added };
    recorder.sent.push({ name, eventProperties });
    keepNewest(recorder.sent);
  };
  const recorder: RecordingAnalytics = {
    events: [],
    sent: [],
    calls: [],
    state: { userId: '', optOut: false, groups: {}, enrichments: {} },
    variants: null,
    init(options) {
      device = options.deviceId;
      if (options.optOut !== undefined) recorder.setOptOut(options.optOut);
      recorder.addEnrichment(GLOBAL_ENRICHMENT, {
        app_version: options.appVersion,
        app_session_id: options.appSessionId,
      });
    },
    track(name, properties) {
      console.debug('Analytics event', name, properties ?? {});
      recorder.events.push({ name, properties });
      keepNewest(recorder.events);
      if (!hold.take(name, properties)) send(name, properties);
    },
    identify: (userProperties) => note('identify', userProperties),
    setUserId(userId) {
      note('setUserId', userId);
      recorder.state.userId = userId ?? '';
    },
    setGroup(groupType, groupName) {
      note('setGroup', groupType, groupName);
      recorder.state.groups[groupType] = groupName;
    },
    groupIdentify: (groupType, groupName, properties) => note('groupIdentify', groupType, groupName, properties),
    addEnrichment(name, properties) {
      note('addEnrichment', name, properties);
      recorder.state.enrichments[name] = { ...properties };
    },
    removeEnrichment(name) {
      note('removeEnrichment', name);
      delete recorder.state.enrichments[name];
    },
    setOptOut(optOut) {
      note('setOptOut', optOut);
      recorder.state.optOut = optOut;
    },
    holdEvents() {
      note('holdEvents');
      hold.start();
    },
    releaseEvents(sending) {
      note('releaseEvents', sending);
      for (const event of hold.end()) if (sending) send(event.name, event.properties);
    },
    reset() {
      note('reset');
      recorder.state.userId = '';
      recorder.state.groups = {};
    },
    sessionId: () => '',
    deviceId: () => device,
    userId: () => recorder.state.userId,
    async fetchVariants(keys) {
      if (!recorder.variants) throw new Error(NO_EXPERIMENT_CLIENT);
      const found: Record<string, FlagVariant> = {};
      for (const key of keys) if (recorder.variants[key]) found[key] = recorder.variants[key]!;
      return found;
    },
  };
  function note(operation: string, ...args: unknown[]): void {
    recorder.calls.push({ operation, args });
    keepNewest(recorder.calls);
  }
  return recorder;
}

let adapter: AnalyticsAdapter = createRecordingAnalytics();

export function setAnalyticsAdapter(next: AnalyticsAdapter): void {
  adapter = next;
}

export function analytics(): AnalyticsAdapter {
  return adapter;
}

// Receives a span per tracked event once browser tracing runs.
export type EventSpanSink = (spanName: string, attributes: Record<string, string>) => void;
let spanSink: EventSpanSink | null = null;

export function setEventSpanSink(sink: EventSpanSink | null): void {
  spanSink = sink;
}

export function eventSpanAttributes(name: string, properties?: EventProperties): Record<string, string> {
  const attributes: Record<string, string> = { 'event.name': name, 'event.source': 'amplitude' };
  for (const [key, value] of Object.entries(properties ?? {})) {
    attributes[`event.${key}`] = typeof value === 'object' ? JSON.stringify(value) : String(value);
  }
  return attributes;
}

export function track(name: string, properties?: EventProperties): void {
  try {
    spanSink?.(`amplitude.${name}`, eventSpanAttributes(name, properties));
  } catch (error) {
    console.warn('Failed to record the event span:', error);
  }
  adapter.track(name, properties);
}
