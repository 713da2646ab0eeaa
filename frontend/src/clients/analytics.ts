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

const KEPT = 500;

function keepNewest<T>(list: T[]): void {
  if (list.length > KEPT) list.splice(0, list.length - KEPT);
}

export function createRecordingAnalytics(): RecordingAnalytics {
  let device = '';
  const recorder: RecordingAnalytics = {
    events: [],
    sent: [],
    calls: [],
    state: { userId: '', optOut: false, groups: {}, enrichments: {} },
    variants: null,
    init(options) {
      device = options.deviceId;
      recorder.addEnrichment(GLOBAL_ENRICHMENT, {
        app_version: options.appVersion,
        app_session_id: options.appSessionId,
      });
    },
    track(name, properties) {
      console.debug('Analytics event', name, properties ?? {});
      recorder.events.push({ name, properties });
      keepNewest(recorder.events);
      if (recorder.state.optOut) return;
      let eventProperties: EventProperties = { ...properties };
      for (const added of Object.values(recorder.state.enrichments)) eventProperties = { ...eventProperties, ...added };
      recorder.sent.push({ name, eventProperties });
      keepNewest(recorder.sent);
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
