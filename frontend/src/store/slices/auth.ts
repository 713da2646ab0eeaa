// Who is signed in and how. The sign-in flows, the token refresh and the
// sign-out build on this state; the slice holds it and its plain changes.

import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { config } from '../../config';

export type AuthMethod = 'VELMORA_CLOUD' | 'TESSAL_BASTION';
export type AuthStatus =
  'idle' | 'loading' | 'awaiting-user' | 'polling' | 'authenticated' | 'unauthenticated' | 'error';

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

export interface AuthState {
  status: AuthStatus;
  user: UserProfile | null;
  tokenExpiresAt: number | null;
  error: string | null;
  clientId: string;
  authMethod: AuthMethod | null;
  tessalBastionUrl: string | null;
  aiProviderUrl: string | null;
  requiresAiProviderSetup: boolean;
}

export const initialAuthState: AuthState = {
  status: 'idle',
  user: null,
  tokenExpiresAt: null,
  error: null,
  clientId: config.cloudClientId,
  authMethod: null,
  tessalBastionUrl: null,
  aiProviderUrl: null,
  requiresAiProviderSetup: false,
};

// The sign-out action's type; its end (either way) resets navigation.
export const SIGN_OUT_TYPE = 'auth/signOut';

const authSlice = createSlice({
  name: 'auth',
  initialState: initialAuthState,
  reducers: {
    setAuthLoading(state) {
      state.status = 'loading';
      state.error = null;
    },
    setAuthenticated(state, action: PayloadAction<{ user: UserProfile; tokenExpiresAt: number | null }>) {
      state.status = 'authenticated';
      state.user = action.payload.user;
      state.tokenExpiresAt = action.payload.tokenExpiresAt;
    },
    setUnauthenticated(state) {
      state.status = 'unauthenticated';
      state.user = null;
      state.tokenExpiresAt = null;
      state.error = null;
      state.authMethod = null;
    },
    setAuthError(state, action: PayloadAction<string>) {
      state.status = 'error';
      state.error = action.payload;
    },
    setAuthMethod(state, action: PayloadAction<AuthMethod | null>) {
      state.authMethod = action.payload;
    },
    setAuthStatusAwaitingUser(state) {
      state.status = 'awaiting-user';
      state.error = null;
    },
    setAuthStatusPolling(state) {
      state.status = 'polling';
      state.error = null;
    },
    setTessalBastionUrls(
      state,
      action: PayloadAction<{ tessalBastionUrl: string | null; aiProviderUrl: string | null }>,
    ) {
      state.tessalBastionUrl = action.payload.tessalBastionUrl;
      state.aiProviderUrl = action.payload.aiProviderUrl;
    },
    setRequiresAiProviderSetup(state, action: PayloadAction<boolean>) {
      state.requiresAiProviderSetup = action.payload;
    },
  },
});

export const {
  setAuthLoading,
  setAuthenticated,
  setUnauthenticated,
  setAuthError,
  setAuthMethod,
  setAuthStatusAwaitingUser,
  setAuthStatusPolling,
  setTessalBastionUrls,
  setRequiresAiProviderSetup,
} = authSlice.actions;
export const authReducer = authSlice.reducer;

interface AuthRoot {
  auth: AuthState;
}

export const getAuthState = (state: AuthRoot) => state.auth;
export const getUser = (state: AuthRoot) => state.auth.user;
export const getAuthError = (state: AuthRoot) => state.auth.error;
export const isAuthenticated = (state: AuthRoot) => state.auth.status === 'authenticated' && state.auth.user !== null;
export const getAuthStatus = (state: AuthRoot) => state.auth.status;
export const getAuthMethod = (state: AuthRoot) => state.auth.authMethod;
export const getTokenExpiresAt = (state: AuthRoot) => state.auth.tokenExpiresAt;
export const getClientId = (state: AuthRoot) => state.auth.clientId;
export const getTessalBastionUrl = (state: AuthRoot) => state.auth.tessalBastionUrl;
export const getRequiresAiProviderSetup = (state: AuthRoot) => state.auth.requiresAiProviderSetup;
