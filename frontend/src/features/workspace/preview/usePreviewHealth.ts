import { useEffect, useState } from 'react';
import { checkHealth, HEALTH_GAVE_UP, HEALTH_TIMING, probeResources, sleep, type HealthTiming } from './previewProbes';

export type PreviewHealth = { state: 'checking' } | { state: 'ready' } | { state: 'gave-up'; error: string };

// While the preview runs with a port: is it serving the app? A new port (or
// a new run) starts the count again.
export function usePreviewHealth(
  port: number | null,
  enabled: boolean,
  timing: HealthTiming = HEALTH_TIMING,
): PreviewHealth {
  const [health, setHealth] = useState<PreviewHealth>({ state: 'checking' });
  useEffect(() => {
    setHealth({ state: 'checking' });
    if (!enabled || port === null) return;
    let cancelled = false;
    void checkHealth(
      () => probeResources(port),
      sleep,
      timing,
      () => cancelled,
    ).then((outcome) => {
      if (outcome === 'ready') setHealth({ state: 'ready' });
      if (outcome === 'gave-up') setHealth({ state: 'gave-up', error: HEALTH_GAVE_UP });
    });
    return () => {
      cancelled = true;
    };
  }, [port, enabled, timing]);
  return health;
}
