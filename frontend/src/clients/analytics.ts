// The one analytics operation the app uses, `track`, and the adapter behind
// it. Until the analytics SDK is connected, the adapter keeps the events in
// memory (the newest few hundred) and logs them to the console.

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

export interface AnalyticsAdapter {
  init(options: AnalyticsInit): void;
  track(name: string, properties?: EventProperties): void;
  sessionId(): string;
  deviceId(): string;
  userId(): string;
}

const KEPT_EVENTS = 500;

export function createMemoryAdapter(): AnalyticsAdapter & { events: AnalyticsEvent[] } {
  const events: AnalyticsEvent[] = [];
  let device = '';
  return {
    events,
    init(options) {
      device = options.deviceId;
    },
    track(name, properties) {
      console.debug('Analytics event', name, properties ?? {});
      events.push({ name, properties });
      if (events.length > KEPT_EVENTS) events.splice(0, events.length - KEPT_EVENTS);
    },
    sessionId: () => '',
    deviceId: () => device,
    userId: () => '',
  };
}

let adapter: AnalyticsAdapter = createMemoryAdapter();

export function setAnalyticsAdapter(next: AnalyticsAdapter): void {
  adapter = next;
}

export function analytics(): AnalyticsAdapter {
  return adapter;
}

export function track(name: string, properties?: EventProperties): void {
  adapter.track(name, properties);
}
