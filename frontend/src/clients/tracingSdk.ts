// The tracing set-up itself: a web tracer provider exporting OTLP over HTTP
// to the Python service's relay, user-interaction spans for clicks, submits
// and resets, Web Vitals and uncaught errors as spans, and a span for every
// tracked analytics event.

import { trace, type Tracer } from '@opentelemetry/api';
import { OTLPTraceExporter } from '@opentelemetry/exporter-trace-otlp-http';
import { registerInstrumentations } from '@opentelemetry/instrumentation';
import { UserInteractionInstrumentation } from '@opentelemetry/instrumentation-user-interaction';
import { resourceFromAttributes } from '@opentelemetry/resources';
import { BatchSpanProcessor, WebTracerProvider } from '@opentelemetry/sdk-trace-web';
import { onCLS, onFCP, onINP, onLCP, onTTFB, type Metric } from 'web-vitals';
import { setEventSpanSink } from './analytics';

export const SERVICE_NAME = 'velmora-studio';
export const EVENT_TRACER = 'amplitude-events';
const INTERACTIONS = ['click', 'submit', 'reset'] as const;
const EXPORT_TIMEOUT_MS = 10_000;

export interface TracingSdkOptions {
  serviceBaseUrl: string;
  sessionId: string;
  deviceId: string;
  apiKeyHeader: string;
  apiKeyPlaceholder: string;
}

function browserAttributes(): Record<string, string> {
  const attributes: Record<string, string> = {};
  if (typeof navigator !== 'undefined') {
    attributes['browser.user_agent'] = navigator.userAgent;
    attributes['browser.language'] = navigator.language;
    const platform = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform;
    if (platform) attributes['browser.platform'] = platform;
  }
  return attributes;
}

function reportVitals(tracer: Tracer): void {
  const report = (metric: Metric) => {
    const span = tracer.startSpan(`web-vitals.${metric.name}`);
    span.setAttributes({
      'web_vital.name': metric.name,
      'web_vital.value': metric.value,
      'web_vital.rating': metric.rating,
      'web_vital.id': metric.id,
    });
    span.end();
  };
  onCLS(report);
  onFCP(report);
  onINP(report);
  onLCP(report);
  onTTFB(report);
}

function reportUncaughtErrors(tracer: Tracer): void {
  const record = (name: string, error: unknown, message: string) => {
    const span = tracer.startSpan(name);
    if (error instanceof Error) span.recordException(error);
    span.setAttributes({ 'exception.message': message });
    span.end();
  };
  window.addEventListener('error', (event) => record('uncaught-error', event.error, event.message));
  window.addEventListener('unhandledrejection', (event) =>
    record('unhandled-rejection', event.reason, String((event.reason as Error | undefined)?.message ?? event.reason)),
  );
}

export function startTracingSdk(options: TracingSdkOptions): void {
  const exporter = new OTLPTraceExporter({
    url: new URL('otelproxy/v1/traces', options.serviceBaseUrl.replace(/\/*$/, '/')).toString(),
    headers: { [options.apiKeyHeader]: options.apiKeyPlaceholder },
    timeoutMillis: EXPORT_TIMEOUT_MS,
  });
  const provider = new WebTracerProvider({
    resource: resourceFromAttributes({
      'service.name': SERVICE_NAME,
      session_id: options.sessionId,
      device_id: options.deviceId,
      ...browserAttributes(),
    }),
    spanProcessors: [new BatchSpanProcessor(exporter)],
  });
  provider.register();

  registerInstrumentations({
    instrumentations: [new UserInteractionInstrumentation({ eventNames: [...INTERACTIONS] })],
  });
  // The instrumentation traces listeners added after it starts; React's own
  // listeners on the root were added before. One capturing listener per
  // interaction, added now, gives every interaction on the page its span.
  for (const name of INTERACTIONS) document.addEventListener(name, () => undefined, true);

  const tracer = trace.getTracer(SERVICE_NAME);
  reportVitals(tracer);
  reportUncaughtErrors(tracer);

  const events = trace.getTracer(EVENT_TRACER);
  setEventSpanSink((spanName, attributes) => events.startSpan(spanName, { attributes }).end());
}
