// Addresses of the two sign-in methods' identity servers.

import { config } from '../../config';

export const LOCAL_REDIRECT_PORT = 61234;
export const CLOUD_PROVIDER = 'authkit';
export const PLATFORM_SCOPE = 'openid offline_access';
export const DEVICE_GRANT_TYPE = 'urn:ietf:params:oauth:grant-type:device_code';

// A host setting means HTTPS to that host; a whole origin is taken as it is.
function originOf(hostSetting: string): string {
  const trimmed = hostSetting.replace(/\/+$/, '');
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

export const identityProvider = {
  get authorize(): string {
    return `${originOf(config.identityProviderApiHost)}/user_management/authorize`;
  },
  get token(): string {
    return `${originOf(config.identityProviderApiHost)}/user_management/authenticate`;
  },
  get logout(): string {
    return `${originOf(config.identityProviderApiHost)}/user_management/sessions/logout`;
  },
};

export function cloudRedirectUri(): string {
  return `https://${config.cloudHost}/studio/redirect`;
}

export type PlatformPath =
  'protocol/openid-connect/auth/device' | 'protocol/openid-connect/token' | 'protocol/openid-connect/logout';

// "https://auth-<server host>/auth/realms/tessal/<path>".
export function platformOidcUrl(serverAddress: string, path: PlatformPath): string {
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(serverAddress) ? serverAddress : `https://${serverAddress}`;
  const host = new URL(withScheme).host;
  return `https://auth-${host}/auth/realms/tessal/${path}`;
}
