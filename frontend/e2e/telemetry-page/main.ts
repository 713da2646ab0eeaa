// The real analytics and tracing adapters on a page of their own, for the
// browser test: the test calls them through `window.__telemetry` and reads
// what reached the loopback fakes the build settings point at.

import { analytics, setAnalyticsAdapter, track } from '../../src/clients/analytics';
import { createSdkAnalytics } from '../../src/clients/analyticsSdk';
import { startTracingSdk } from '../../src/clients/tracingSdk';
import { config } from '../../src/config';

setAnalyticsAdapter(createSdkAnalytics());
document.getElementById('form')!.addEventListener('submit', (event) => event.preventDefault());

Object.assign(window, {
  __telemetry: {
    analytics,
    track,
    startTracing: (serviceBaseUrl: string, sessionId: string, deviceId: string) =>
      startTracingSdk({
        serviceBaseUrl,
        sessionId,
        deviceId,
        apiKeyHeader: config.tracingApiKeyHeader,
        apiKeyPlaceholder: config.tracingApiKeyPlaceholder,
      }),
  },
});
