import { lazy } from 'react';

export { useAnalyticsIdentity } from './analyticsIdentity';
export { refreshUserToken } from './refresh';
export { signOut } from './signOut';
export {
  SIGN_OUT_TYPE,
  authReducer,
  getAuthMethod,
  getRequiresAiProviderSetup,
  getUser,
  isAuthenticated,
  setAuthenticated,
  setRequiresAiProviderSetup,
  setUnauthenticated,
} from './authSlice';
export type { AuthMethod, AuthState, UserProfile } from './authSlice';
export { useExternalLinks } from './externalLinks';
export { selectFlagVariant, useFeatureFlag } from './flags';
export { AuthSessionInitializer, useStudioSettingsLoading } from './session';
export { createAnalyticsSession } from './analyticsSession';
export { isSavingSettings, settingsApi } from './settingsEndpoints';
export { createTeamSession } from './teamSession';
export { ALL_PROJECTS, useTeamSelection } from './teams';
export { teamsReducer } from './teamsSlice';

// The sign-in pages, each loaded on first use.
export const LoginPage = lazy(() => import('./LoginPage'));
export const AiProxySetupPage = lazy(() => import('./AiProxySetupPage'));
