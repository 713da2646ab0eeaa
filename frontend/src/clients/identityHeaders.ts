// The headers that tell the Python service who is asking. The caller
// reads the identity from its state; a missing value is sent as the empty
// text.

import { analytics } from './analytics';

export interface Identity {
  userId: string | null;
  userEmail: string | null;
  authMethod: string | null;
  tessalBastionUrl: string | null;
  projectId: string | null;
  appVersion: string;
  teamExternalId: string | null;
  deviceId: string;
  sessionId: string;
}

export function buildIdentityHeaders(identity: Identity): Record<string, string> {
  const sdk = analytics();
  return {
    'X-User-Id': identity.userId ?? '',
    'X-User-Email': identity.userEmail ?? '',
    'X-Auth-Method': identity.authMethod ?? '',
    'X-Tessal-Bastion-Url': identity.tessalBastionUrl ?? '',
    'X-Velmora-Studio-Project-Id': identity.projectId ?? '',
    'X-App-Version': identity.appVersion,
    'X-Velmora-Cloud-Team-Id': identity.teamExternalId ?? '',
    'X-Device-Id': identity.deviceId,
    'X-Session-Id': identity.sessionId,
    'X-Analytics-Session-Id': String(sdk.sessionId() ?? ''),
    'X-Analytics-Device-Id': sdk.deviceId() ?? '',
    'X-Analytics-User-Id': sdk.userId() ?? '',
  };
}
