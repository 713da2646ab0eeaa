// Values fixed when the front end is built. Each one can be set through the
// environment of the build (CMake passes the desktop's analytics key); the
// defaults are what a plain `npm run build` gets.

export interface BuildSettings {
  // Cloud service and its app-hosting domain (production environment).
  cloudHost: string;
  appHostingDomain: string;
  // Help centre, help desk and roadmap sites behind the external links.
  helpCenterHost: string;
  helpDeskHost: string;
  roadmapHost: string;
  // Identity provider API used by the cloud sign-in: a host name (reached
  // over HTTPS) or a whole origin.
  identityProviderApiHost: string;
  cloudClientId: string;
  // Analytics project key; empty sends no events.
  analyticsApiKey: string;
  // Where the analytics SDK sends events, fetches experiment variants and
  // sends session replays (the shell's content policy must list them).
  analyticsServerUrl: string;
  experimentServerUrl: string;
  experimentFlagsServerUrl: string;
  sessionReplayConfigServerUrl: string;
  sessionReplayTrackServerUrl: string;
  // Header the trace exporter sends its API key in, and the placeholder it
  // sends: the Python service's relay adds the real credentials.
  tracingApiKeyHeader: string;
  tracingApiKeyPlaceholder: string;
  // Live-support messenger: its application id (empty: no messenger at
  // all), the vendor's script, and the origin of our own page that frames
  // that script away from the app's page (a second host of the shell's
  // scheme; must match the shell's setting of the same name).
  messengerAppId: string;
  messengerScriptUrl: string;
  messengerOrigin: string;
  // Product documentation, example-apps gallery and community forum sites.
  docsSiteUrl: string;
  examplesSiteUrl: string;
  communitySiteUrl: string;
  // E-mail domains of the maker's own staff.
  staffDomains: string[];
}

function setting(name: string, fallback: string): string {
  const value = process.env[name];
  return value === undefined || value.trim() === '' ? fallback : value.trim();
}

export function buildSettingsFromEnvironment(): BuildSettings {
  return {
    cloudHost: setting('VELMORA_CLOUD_HOST', 'cloud.velmora.example'),
    appHostingDomain: setting('VELMORA_APP_HOSTING_DOMAIN', 'apps.velmora.example'),
    helpCenterHost: setting('VELMORA_HELP_CENTER_HOST', 'help.velmora.example'),
    helpDeskHost: setting('VELMORA_HELP_DESK_HOST', 'support.velmora.example'),
    roadmapHost: setting('VELMORA_ROADMAP_HOST', 'roadmap.velmora.example'),
    identityProviderApiHost: setting('VELMORA_IDENTITY_PROVIDER_API_HOST', 'api.workos.com'),
    cloudClientId: setting('VELMORA_CLOUD_CLIENT_ID', ''),
    analyticsApiKey: setting('VELMORA_ANALYTICS_API_KEY', ''),
    analyticsServerUrl: setting('VELMORA_ANALYTICS_SERVER_URL', 'https://api2.amplitude.com/2/httpapi'),
    experimentServerUrl: setting('VELMORA_EXPERIMENT_SERVER_URL', 'https://api.lab.amplitude.com'),
    experimentFlagsServerUrl: setting('VELMORA_EXPERIMENT_FLAGS_SERVER_URL', 'https://flag.lab.amplitude.com'),
    sessionReplayConfigServerUrl: setting(
      'VELMORA_SESSION_REPLAY_CONFIG_URL',
      'https://sr-client-cfg.amplitude.com/config',
    ),
    sessionReplayTrackServerUrl: setting(
      'VELMORA_SESSION_REPLAY_TRACK_URL',
      'https://api-sr.amplitude.com/sessions/v2/track',
    ),
    tracingApiKeyHeader: setting('VELMORA_TRACING_API_KEY_HEADER', 'x-api-key'),
    tracingApiKeyPlaceholder: setting('VELMORA_TRACING_API_KEY_PLACEHOLDER', 'velmora-studio-trace-relay'),
    messengerAppId: setting('VELMORA_MESSENGER_APP_ID', ''),
    messengerScriptUrl: setting('VELMORA_MESSENGER_SCRIPT_URL', 'https://messenger.velmora.example/sdk.js'),
    messengerOrigin: setting('VELMORA_MESSENGER_ORIGIN', 'app://messenger.localhost'),
    docsSiteUrl: setting('VELMORA_DOCS_SITE_URL', 'https://docs.velmora.example'),
    examplesSiteUrl: setting('VELMORA_EXAMPLES_SITE_URL', 'https://examples.velmora.example'),
    communitySiteUrl: setting('VELMORA_COMMUNITY_SITE_URL', 'https://community.velmora.example'),
    staffDomains: setting('VELMORA_STAFF_DOMAINS', 'velmora.example')
      .split(',')
      .map((d) => d.trim().toLowerCase())
      .filter((d) => d !== ''),
  };
}
