// Experiment flags of the signed-in user, read from the cached flags result.
// Nobody signed in, a failed fetch and the time before the first answer all
// read as off.

import { isFlagOn } from '../../clients/flags';
import type { FlagVariant } from '../../clients/analytics';
import { settingsApi, useGetFeatureFlagsQuery } from './settingsEndpoints';
import { useAppSelector } from '../../app/hooks';
import type { RootState } from '../../app/store';
import { isAuthenticated } from './authSlice';

export interface FeatureFlagState {
  value: boolean;
  isLoading: boolean;
  error: unknown;
}

function flagsArg(state: RootState): { userId: string } | null {
  return isAuthenticated(state) ? { userId: state.auth.user!.id } : null;
}

export function selectFlagVariant(state: RootState, key: string): FlagVariant | undefined {
  const arg = flagsArg(state);
  if (!arg) return undefined;
  return settingsApi.endpoints.getFeatureFlags.select(arg)(state).data?.flags[key];
}

export function selectFlag(state: RootState, key: string): FeatureFlagState {
  const arg = flagsArg(state);
  if (!arg) return { value: false, isLoading: false, error: undefined };
  const result = settingsApi.endpoints.getFeatureFlags.select(arg)(state);
  return {
    value: isFlagOn(result.data?.flags[key]),
    isLoading: result.isUninitialized || result.isLoading,
    error: result.error,
  };
}

// The flag's state; subscribes the flags of the signed-in user.
export function useFeatureFlag(key: string): FeatureFlagState {
  const userId = useAppSelector((state) => (isAuthenticated(state) ? state.auth.user!.id : null));
  const result = useGetFeatureFlagsQuery({ userId: userId ?? '' }, { skip: userId === null });
  if (userId === null) return { value: false, isLoading: false, error: undefined };
  return {
    value: isFlagOn(result.data?.flags[key]),
    isLoading: result.isLoading || result.isUninitialized,
    error: result.error,
  };
}
