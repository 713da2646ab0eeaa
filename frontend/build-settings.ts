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
  // Identity provider API used by the cloud sign-in.
  identityProviderApiHost: string;
  cloudClientId: string;
  // Analytics project key; empty sends no events.
  analyticsApiKey: string;
  // Live-support messenger application id.
  messengerAppId: string;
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
    messengerAppId: setting('VELMORA_MESSENGER_APP_ID', ''),
    staffDomains: setting('VELMORA_STAFF_DOMAINS', 'velmora.example')
      .split(',')
      .map((d) => d.trim().toLowerCase())
      .filter((d) => d !== ''),
  };
}
