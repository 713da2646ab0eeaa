import { createRecordingAnalytics, setAnalyticsAdapter, type RecordingAnalytics } from '../../src/clients/analytics';

// Installs a fresh recording adapter for the test to read.
export function recordAnalytics(): RecordingAnalytics & { names(): string[] } {
  const adapter = createRecordingAnalytics();
  setAnalyticsAdapter(adapter);
  return Object.assign(adapter, { names: () => adapter.events.map((e) => e.name) });
}
