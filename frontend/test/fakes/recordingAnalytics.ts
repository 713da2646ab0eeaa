import { createMemoryAdapter, setAnalyticsAdapter, type AnalyticsEvent } from '../../src/clients/analytics';

// Installs an adapter that keeps every tracked event for the test to read.
export function recordAnalytics(): { events: AnalyticsEvent[]; names(): string[] } {
  const adapter = createMemoryAdapter();
  adapter.track = (name, properties) => adapter.events.push({ name, properties });
  setAnalyticsAdapter(adapter);
  return { events: adapter.events, names: () => adapter.events.map((e) => e.name) };
}
