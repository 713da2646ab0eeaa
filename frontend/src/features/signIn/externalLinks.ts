// Links to the maker's sites: support, product pages, the signed-in
// platform's account pages and a published app's pages.

import { useMemo } from 'react';
import { config } from '../../config';
import { DataApiClient } from '../../clients/dataApiClient';
import { buildIdentityHeaders, type Identity } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { useAppSelector, useAppStore } from '../../app/hooks';
import type { AuthMethod } from './authSlice';
import { feedbackUrl } from '../../ui/feedbackLink';

export interface DeploymentRecord {
  platform?: 'velmora_cloud' | 'tessal_bastion' | string | null;
  host?: string | null;
  app_id: string;
}

function bareHost(host: string): string {
  return host.replace(/^https?:\/\//, '').replace(/\/$/, '');
}

function platformDeploymentHost(deployment: DeploymentRecord): string | null {
  return deployment.platform === 'tessal_bastion' && deployment.host ? bareHost(deployment.host) : null;
}

const PLATFORM_OF_METHOD: Record<AuthMethod, string> = {
  VELMORA_CLOUD: 'velmora_cloud',
  TESSAL_BASTION: 'tessal_bastion',
};

export function externalLinks(
  authMethod: AuthMethod | null,
  tessalBastionUrl: string | null,
  getIdentity: () => Identity,
) {
  const cloud = `https://${config.cloudHost}`;
  const onPlatform = authMethod === 'TESSAL_BASTION' && tessalBastionUrl;
  return {
    support: {
      help: `https://${config.helpCenterHost}/help`,
      feedback: ({ email, backendSessionID }: { email?: string | null; backendSessionID: string }) =>
        feedbackUrl(email ?? '', backendSessionID),
    },
    product: {
      roadmap: `https://${config.roadmapHost}/`,
      changelog: `https://${config.helpCenterHost}/changelog`,
    },
    currentPlatform: onPlatform
      ? {
          account: `${tessalBastionUrl}/user/settings`,
          projects: `${tessalBastionUrl}/apps`,
          getTeamSettingsUrl: (_teamId: string) => `${tessalBastionUrl}/user/settings`,
        }
      : {
          account: `${cloud}/account`,
          projects: `${cloud}/apps`,
          getTeamSettingsUrl: (teamId: string) => `${cloud}/team/${teamId}/settings`,
        },
    deployment: {
      async getAppUrl(deployment: DeploymentRecord): Promise<string | null> {
        if (authMethod && deployment.platform && deployment.platform !== PLATFORM_OF_METHOD[authMethod]) return null;
        const platformHost = platformDeploymentHost(deployment);
        if (platformHost) return `https://${platformHost}/${deployment.app_id}/`;
        const result = await DataApiClient.request<{ app_url?: string; app?: { app_url?: string } }>(
          '/velmora_cloud/apps/details',
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', ...buildIdentityHeaders(getIdentity()) },
            body: JSON.stringify({ app_id: deployment.app_id }),
          },
        );
        // The details answer carries the address inside its app record.
        const appUrl = result.payload?.app?.app_url ?? result.payload?.app_url;
        if (result.error === undefined && appUrl) return `https://${appUrl}.${config.appHostingDomain}`;
        throw new Error(`Failed to get app details for ${deployment.app_id}: ${result.error ?? 'no app URL'}`);
      },
      getSettingsUrl(deployment: DeploymentRecord): string {
        const platformHost = platformDeploymentHost(deployment);
        if (platformHost) return `https://${platformHost}/apps/${deployment.app_id}`;
        return `${cloud}/app/${deployment.app_id}/settings`;
      },
    },
  };
}

export function useExternalLinks() {
  const store = useAppStore();
  const authMethod = useAppSelector((s) => s.auth.authMethod);
  const tessalBastionUrl = useAppSelector((s) => s.auth.tessalBastionUrl);
  return useMemo(
    () => externalLinks(authMethod, tessalBastionUrl, () => selectIdentity(store.getState())),
    [authMethod, tessalBastionUrl, store],
  );
}
