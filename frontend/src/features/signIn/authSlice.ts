// Who is signed in and how. The sign-in flows, the token refresh and the
// sign-out build on this state; the slice holds it and its plain changes.

import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import type { UserProfile } from '../../clients/signIn/profile';
import type { AuthMethod } from '../../clients/signIn/tokens';
import { config } from '../../config';

export type { AuthMethod, UserProfile };

export type AuthStatus =
  'idle' | 'loading' | 'awaiting-user' | 'polling' | 'authenticated' | 'unauthenticated' | 'error';

// What the user needs while a device sign-in waits for approval: the code the
// server shows for comparison and the page to approve it on, in case the
// browser did not open or was closed.
export interface DeviceSignIn {
  userCode: string | null;
  verificationUrl: string;
}

// What the keychain still holds although the user signed out: the reason
// the deletion of each token failed (null: that one is gone).
export interface TokensLeft {
  refresh: string | null;
  access: string | null;
}

export interface AuthState {
  status: AuthStatus;
  user: UserProfile | null;
  tokenExpiresAt: number | null;
  // When the current access token arrived (its refresh is due no sooner
  // than the shortest refresh timer after that).
  tokenReceivedAt: number | null;
  error: string | null;
  clientId: string;
  authMethod: AuthMethod | null;
  tessalBastionUrl: string | null;
  aiProviderUrl: string | null;
  requiresAiProviderSetup: boolean;
  deviceSignIn: DeviceSignIn | null;
  // Counts the sign-ins and sign-outs the user started. A sign-in, code
  // exchange or token refresh that ends in a later turn than it began in
  // was overtaken by the user (a sign-out, another sign-in): its answer
  // changes nothing.
  turn: number;
  // The method of the sign-in under way in this turn, until it ends.
  signingInWith: AuthMethod | null;
  // Tokens a sign-out could not delete, until a later deletion or sign-in
  // has removed or replaced them: the login page tells the user.
  tokensLeft: TokensLeft | null;
}

export const initialAuthState: AuthState = {
  status: 'idle',
  user: null,
  tokenExpiresAt: null,
  tokenReceivedAt: null,
  error: null,
  clientId: config.cloudClientId,
  authMethod: null,
  tessalBastionUrl: null,
  aiProviderUrl: null,
  requiresAiProviderSetup: false,
  deviceSignIn: null,
  turn: 0,
  signingInWith: null,
  tokensLeft: null,
};

// Types of the asynchronous actions (defined with the flows); the slice
// records how each one ends.
export const SIGN_IN_CLOUD_TYPE = 'auth/signInWithWorkOS';
export const SIGN_IN_PLATFORM_TYPE = 'auth/signInWithKeycloak';
export const EXCHANGE_CODE_TYPE = 'auth/exchangeCodeForToken';
export const REFRESH_TYPE = 'auth/refreshUserToken';
// The sign-out action's type; its end (either way) also resets navigation.
export const SIGN_OUT_TYPE = 'auth/signOut';
// Deleting the tokens a sign-out left in the keychain once more.
export const DELETE_TOKENS_AGAIN_TYPE = 'auth/deleteStoredTokensAgain';

export interface SignedInResult {
  success?: boolean;
  user?: UserProfile | null;
  tokenExpiresAt?: number | null;
  tokenReceivedAt?: number | null;
  // The turn the flow began in.
  turn?: number;
}

// How a flow that failed ends: its text, the turn it began in, and whether
// it ended only because the user had moved on.
export interface FlowFailure {
  message: string;
  turn?: number;
  superseded?: boolean;
}

interface FlowAction {
  type: string;
  payload?: unknown;
  error?: { message?: string };
}

const phase = (type: string, ending: 'pending' | 'fulfilled' | 'rejected') => (action: { type: string }) =>
  action.type === `${type}/${ending}`;

// Whether a flow's end belongs to the user's current turn (an end without
// a turn, such as an unexpected failure, is taken as current). A flow that
// ended only because the user had moved on changes nothing.
const inTurn = (state: AuthState, action: FlowAction): boolean => {
  const payload = action.payload as { turn?: unknown; superseded?: unknown } | undefined;
  if (payload?.superseded === true) return false;
  return payload?.turn === undefined || payload.turn === state.turn;
};

const failureText = (action: FlowAction): string => {
  const payload = action.payload as { message?: unknown } | undefined;
  if (typeof payload?.message === 'string') return payload.message;
  return action.error?.message ?? 'Unknown error';
};

function clearSession(state: AuthState): void {
  state.status = 'unauthenticated';
  state.user = null;
  state.tokenExpiresAt = null;
  state.tokenReceivedAt = null;
  state.error = null;
  state.authMethod = null;
}

const SIGN_IN_METHOD: Record<string, AuthMethod> = {
  [SIGN_IN_CLOUD_TYPE]: 'VELMORA_CLOUD',
  [SIGN_IN_PLATFORM_TYPE]: 'TESSAL_BASTION',
  [EXCHANGE_CODE_TYPE]: 'VELMORA_CLOUD',
};

const authSlice = createSlice({
  name: 'auth',
  initialState: initialAuthState,
  reducers: {
    setAuthLoading(state) {
      state.status = 'loading';
      state.error = null;
    },
    setAuthenticated: {
      reducer(
        state,
        action: PayloadAction<{ user: UserProfile; tokenExpiresAt: number | null; tokenReceivedAt: number }>,
      ) {
        state.status = 'authenticated';
        state.user = action.payload.user;
        state.tokenExpiresAt = action.payload.tokenExpiresAt;
        state.tokenReceivedAt = action.payload.tokenReceivedAt;
      },
      prepare: (payload: { user: UserProfile; tokenExpiresAt: number | null }) => ({
        payload: { ...payload, tokenReceivedAt: Date.now() },
      }),
    },
    setUnauthenticated(state) {
      state.status = 'unauthenticated';
      state.user = null;
      state.tokenExpiresAt = null;
      state.tokenReceivedAt = null;
      state.error = null;
      state.authMethod = null;
    },
    // The user left the sign-in under way ("Retry Login", "Back to main
    // login"): signed out as by setUnauthenticated, and a new turn, so
    // that the flow left behind ends without a trace.
    leaveSignIn(state) {
      clearSession(state);
      state.turn += 1;
      state.signingInWith = null;
    },
    setAuthError(state, action: PayloadAction<string>) {
      state.status = 'error';
      state.error = action.payload;
    },
    setAuthMethod(state, action: PayloadAction<AuthMethod | null>) {
      state.authMethod = action.payload;
    },
    setAuthStatusAwaitingUser(state, action: PayloadAction<DeviceSignIn | undefined>) {
      state.status = 'awaiting-user';
      state.error = null;
      state.deviceSignIn = action.payload ?? null;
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
    setTokensLeft(state, action: PayloadAction<TokensLeft | null>) {
      state.tokensLeft = action.payload;
    },
  },
  extraReducers: (builder) => {
    for (const [type, method] of Object.entries(SIGN_IN_METHOD)) {
      builder
        .addMatcher(phase(type, 'pending'), (state) => {
          state.status = 'loading';
          state.error = null;
          // A new sign-in overtakes whatever the previous one left running;
          // a code exchange goes on with the sign-in that asked for the code.
          if (type !== EXCHANGE_CODE_TYPE) {
            state.turn += 1;
            state.signingInWith = method;
          }
        })
        .addMatcher(phase(type, 'fulfilled'), (state, action: FlowAction) => {
          const result = action.payload as SignedInResult | undefined;
          // A started cloud sign-in ends without a user: the browser is open.
          if (!result?.user || !inTurn(state, action)) return;
          state.signingInWith = null;
          // The new sign-in's tokens have replaced whatever was left.
          state.tokensLeft = null;
          state.status = 'authenticated';
          state.authMethod = method;
          state.user = result.user;
          state.tokenExpiresAt = result.tokenExpiresAt ?? null;
          state.tokenReceivedAt = result.tokenReceivedAt ?? null;
        })
        .addMatcher(phase(type, 'rejected'), (state, action: FlowAction) => {
          if (!inTurn(state, action)) return;
          state.signingInWith = null;
          clearSession(state);
          state.status = 'error';
          state.error = failureText(action);
        });
    }
    builder
      .addMatcher(phase(REFRESH_TYPE, 'fulfilled'), (state, action: FlowAction) => {
        if (!inTurn(state, action)) return;
        const result = action.payload as SignedInResult;
        state.status = 'authenticated';
        state.user = result.user ?? null;
        state.tokenExpiresAt = result.tokenExpiresAt ?? null;
        state.tokenReceivedAt = result.tokenReceivedAt ?? null;
      })
      .addMatcher(phase(REFRESH_TYPE, 'rejected'), (state, action: FlowAction) => {
        if (!inTurn(state, action)) return;
        clearSession(state);
        state.error = failureText(action);
      })
      .addMatcher(phase(SIGN_OUT_TYPE, 'pending'), (state) => {
        state.status = 'loading';
        state.error = null;
        // Nothing started before the sign-out may sign the user in again.
        state.turn += 1;
        state.signingInWith = null;
      })
      // A sign-out the user left ("Retry Login") leaves the slice to them.
      .addMatcher(phase(SIGN_OUT_TYPE, 'fulfilled'), (state, action: FlowAction) => {
        if (inTurn(state, action)) clearSession(state);
      })
      .addMatcher(phase(SIGN_OUT_TYPE, 'rejected'), (state, action: FlowAction) => {
        if (!inTurn(state, action)) return;
        clearSession(state);
        state.error = failureText(action);
      })
      .addMatcher(phase(DELETE_TOKENS_AGAIN_TYPE, 'fulfilled'), (state, action: FlowAction) => {
        if (inTurn(state, action)) state.tokensLeft = (action.payload as { left: TokensLeft | null }).left;
      })
      // The code is only worth showing while its sign-in still waits.
      .addMatcher(
        () => true,
        (state) => {
          if (state.status !== 'awaiting-user' && state.status !== 'polling') state.deviceSignIn = null;
        },
      );
  },
});

export const {
  setAuthLoading,
  setAuthenticated,
  setUnauthenticated,
  leaveSignIn,
  setAuthError,
  setAuthMethod,
  setAuthStatusAwaitingUser,
  setAuthStatusPolling,
  setTessalBastionUrls,
  setRequiresAiProviderSetup,
  setTokensLeft,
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
export const getTokenReceivedAt = (state: AuthRoot) => state.auth.tokenReceivedAt;
export const getClientId = (state: AuthRoot) => state.auth.clientId;
export const getTessalBastionUrl = (state: AuthRoot) => state.auth.tessalBastionUrl;
export const getDeviceSignIn = (state: AuthRoot) => state.auth.deviceSignIn;
export const getRequiresAiProviderSetup = (state: AuthRoot) => state.auth.requiresAiProviderSetup;
export const getTokensLeft = (state: AuthRoot) => state.auth.tokensLeft;
