// Keeps the analytics SDK's identity in step with the sign-in: the cloud
// user's id and properties, and the selected team as a group and an
// enrichment of every event (the opt-out of platform users follows the
// store itself, analyticsSession.ts).

import { useEffect } from 'react';
import { analytics, TEAM_ENRICHMENT, TEAM_GROUP_TYPE } from '../../clients/analytics';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { queryApi } from '../../app/queryApi';
import { isAuthenticated } from './authSlice';
import { selectSelectedTeam } from './teams';

export function useAnalyticsIdentity(): void {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const authenticated = useAppSelector(isAuthenticated);
  const method = useAppSelector((s) => s.auth.authMethod);
  const user = useAppSelector((s) => s.auth.user);
  const team = useAppSelector(selectSelectedTeam);
  const cloudUser = authenticated && user !== null && method !== 'TESSAL_BASTION' ? user : null;

  useEffect(() => {
    if (authenticated) store.services.session.signedInBefore = true;
  }, [authenticated, store]);

  useEffect(() => {
    if (!cloudUser) return;
    const sdk = analytics();
    sdk.setUserId(cloudUser.id);
    sdk.identify({
      firstName: cloudUser.firstName ?? '',
      lastName: cloudUser.lastName ?? '',
      email: cloudUser.email,
      auth_id: cloudUser.id,
    });
    dispatch(queryApi.util.invalidateTags(['FeatureFlags']));
    // A new identity, not a new profile object, asks again.
  }, [cloudUser?.id, cloudUser?.email, cloudUser?.firstName, cloudUser?.lastName, dispatch]);

  const teamId = cloudUser ? (team?.external_id ?? null) : null;
  useEffect(() => {
    const sdk = analytics();
    sdk.removeEnrichment(TEAM_ENRICHMENT);
    if (!teamId || !team) return;
    sdk.setGroup(TEAM_GROUP_TYPE, teamId);
    sdk.groupIdentify(TEAM_GROUP_TYPE, teamId, {
      name: team.name,
      ...(team.description ? { description: team.description } : {}),
    });
    sdk.addEnrichment(TEAM_ENRICHMENT, { velmoraCloudTeamId: teamId });
  }, [teamId, team?.name, team?.description]);
}
