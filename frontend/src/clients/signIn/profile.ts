// The signed-in user's profile, from the cloud identity provider's answer or
// from a platform access token's claims.

import type { JwtClaims } from './jwt';

export interface UserProfile {
  object: string;
  id: string;
  email: string;
  emailVerified: boolean;
  firstName: string | null;
  lastName: string | null;
  profilePictureUrl: string | null;
  createdAt: string;
  updatedAt: string;
  [claim: string]: unknown;
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function profileFromCloudUser(user: Record<string, unknown>): UserProfile {
  const profile: UserProfile = {
    object: text(user.object) ?? 'user',
    id: text(user.id) ?? '',
    email: text(user.email) ?? '',
    emailVerified: user.email_verified === true,
    firstName: text(user.first_name),
    lastName: text(user.last_name),
    profilePictureUrl: text(user.profile_picture_url),
    createdAt: text(user.created_at) ?? '',
    updatedAt: text(user.updated_at) ?? '',
  };
  if ('organization_id' in user) profile.organizationId = user.organization_id;
  return profile;
}

function rolesOf(access: unknown, client: string): unknown {
  if (access === null || typeof access !== 'object') return undefined;
  const entry = (access as Record<string, unknown>)[client];
  if (entry === null || typeof entry !== 'object') return undefined;
  return (entry as Record<string, unknown>).roles;
}

export function profileFromPlatformClaims(claims: JwtClaims, now = new Date()): UserProfile {
  const stamp = now.toISOString();
  const profile: UserProfile = {
    object: 'user',
    id: text(claims.sub) ?? '',
    email: text(claims.email) ?? '',
    emailVerified: claims.email_verified === true,
    firstName: text(claims.given_name),
    lastName: text(claims.family_name),
    profilePictureUrl: null,
    createdAt: stamp,
    updatedAt: stamp,
    preferredUsername: claims.preferred_username,
    givenName: claims.given_name,
    familyName: claims.family_name,
    name: claims.name,
    sub: claims.sub,
    sid: claims.sid,
  };
  if (claims.resource_access !== undefined) {
    const roles: Record<string, unknown> = {};
    const tessal = rolesOf(claims.resource_access, 'tessal');
    const account = rolesOf(claims.resource_access, 'account');
    if (tessal !== undefined) roles.tessal = tessal;
    if (account !== undefined) roles.account = account;
    profile.roles = roles;
  }
  return profile;
}
