// The analytics adapter on the analytics service's browser SDK, its
// experiment client and (loaded once the SDK runs) its session replay. Every
// host it talks to is a build setting, so that the window shell's content
// policy can list them; the SDK's remote configuration and diagnostics,
// which would reach further hosts, stay off.

import { createInstance, Identify } from '@amplitude/analytics-browser';
import { initializeWithAmplitudeAnalytics, type ExperimentClient } from '@amplitude/experiment-js-client';
import { config } from '../config';
import {
  createEventHold,
  GLOBAL_ENRICHMENT,
  NO_EXPERIMENT_CLIENT,
  type AnalyticsAdapter,
  type EventProperties,
  type FlagVariant,
} from './analytics';

const MASKED = ['input', 'textarea', '[type="password"]'];

type SdkClient = ReturnType<typeof createInstance>;
type SdkPlugin = Parameters<SdkClient['add']>[0];

function enrichment(name: string, properties: EventProperties): SdkPlugin {
  const plugin = {
    name,
    type: 'enrichment' as const,
    async execute(event: { event_properties?: Record<string, unknown> }) {
      event.event_properties = { ...event.event_properties, ...properties };
      return event;
    },
  };
  return plugin as unknown as SdkPlugin;
}

function identifyOf(properties: Record<string, unknown>): Identify {
  const identify = new Identify();
  for (const [key, value] of Object.entries(properties)) {
    identify.set(key, value as string);
  }
  return identify;
}

async function addSessionReplay(client: SdkClient, deviceId: string): Promise<void> {
  try {
    const { sessionReplayPlugin } = await import('@amplitude/plugin-session-replay-browser');
    await client.add(
      sessionReplayPlugin({
        sampleRate: 1,
        deviceId,
        configServerUrl: config.sessionReplayConfigServerUrl,
        trackServerUrl: config.sessionReplayTrackServerUrl,
        privacyConfig: { defaultMaskLevel: 'medium', maskSelector: MASKED },
      }),
    ).promise;
  } catch (error) {
    console.warn('Session replay could not start:', error);
  }
}

export function createSdkAnalytics(): AnalyticsAdapter {
  const client = createInstance();
  let experiment: ExperimentClient | null = null;
  // The experiment client reads the identity the SDK hands over once its
  // initialisation is done: a fetch before that would ask without the
  // device id.
  let initialised: Promise<unknown> = Promise.resolve();
  // The SDK keeps the calls made before its start and replays them once its
  // core is ready, but it is ready before its upload plugin is in place, and
  // an event tracked in between is dropped ("no destination plugins on the
  // instance"). So until the whole start is done every call waits here, in
  // the order it was made.
  let started = false;
  const waiting: (() => void)[] = [];
  const whenStarted = (call: () => void) => {
    if (started) call();
    else waiting.push(call);
  };
  const start = () => {
    started = true;
    for (const call of waiting.splice(0)) call();
  };
  // Events held until the page knows whose they are stay here, never in the
  // SDK, whose queue of unsent events outlives the page in its storage.
  const hold = createEventHold();
  // Session replay takes the opt-out it finds when it is added for good: one
  // added while opted out records nothing even once opt-out is off. So it
  // is added at the first moment the SDK is not opted out.
  let replayDevice: string | null = null;
  const startReplayUnlessOptedOut = () => {
    if (replayDevice === null || client.getOptOut()) return;
    void addSessionReplay(client, replayDevice);
    replayDevice = null;
  };

  return {
    init({ apiKey, deviceId, appVersion, appSessionId, optOut }) {
      const starting = client.init(apiKey, undefined, {
        deviceId,
        // Given, the choice replaces the one the SDK stored at the last page.
        ...(optOut === undefined ? {} : { optOut }),
        autocapture: true,
        serverUrl: config.analyticsServerUrl,
        remoteConfig: { fetchRemoteConfig: false },
        fetchRemoteConfig: false,
        enableDiagnostics: false,
      }).promise;
      // A failed start leaves the calls to the SDK, which then refuses them.
      initialised = starting.then(start, start);
      client.add(enrichment(GLOBAL_ENRICHMENT, { app_version: appVersion, app_session_id: appSessionId }));
      experiment = initializeWithAmplitudeAnalytics(apiKey, {
        serverUrl: config.experimentServerUrl,
        flagsServerUrl: config.experimentFlagsServerUrl,
        automaticExposureTracking: true,
      });
      replayDevice = deviceId;
      whenStarted(startReplayUnlessOptedOut);
    },
    track: (name, properties) => {
      if (!hold.take(name, properties)) whenStarted(() => void client.track(name, properties));
    },
    identify: (userProperties) => whenStarted(() => void client.identify(identifyOf(userProperties))),
    setUserId: (userId) => whenStarted(() => client.setUserId(userId)),
    setGroup: (groupType, groupName) => whenStarted(() => void client.setGroup(groupType, groupName)),
    groupIdentify: (groupType, groupName, properties) =>
      whenStarted(() => void client.groupIdentify(groupType, groupName, identifyOf(properties))),
    addEnrichment: (name, properties) => whenStarted(() => void client.add(enrichment(name, properties))),
    removeEnrichment: (name) => whenStarted(() => void client.remove(name)),
    setOptOut: (optOut) =>
      whenStarted(() => {
        client.setOptOut(optOut);
        startReplayUnlessOptedOut();
      }),
    holdEvents: () => hold.start(),
    releaseEvents: (send) => {
      for (const { name, properties, time } of hold.end()) {
        if (send) whenStarted(() => void client.track(name, properties, { time }));
      }
    },
    reset: () => whenStarted(() => client.reset()),
    sessionId: () => String(client.getSessionId() ?? ''),
    deviceId: () => client.getDeviceId() ?? '',
    userId: () => client.getUserId() ?? '',
    async fetchVariants(keys: readonly string[]): Promise<Record<string, FlagVariant>> {
      if (!experiment) throw new Error(NO_EXPERIMENT_CLIENT);
      await initialised;
      await experiment.fetch();
      const found: Record<string, FlagVariant> = {};
      for (const key of keys) {
        const variant = experiment.variant(key);
        if (variant.value !== undefined || variant.payload !== undefined) {
          found[key] = { key: variant.key, value: variant.value, payload: variant.payload };
        }
      }
      return found;
    },
  };
}
