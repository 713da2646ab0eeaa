// The hosting platform's device-code sign-in through the backend's relay.

import { createAsyncThunk } from '@reduxjs/toolkit';
import { track } from '../../clients/analytics';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { decodeJwtPayload } from '../../clients/signIn/jwt';
import { profileFromPlatformClaims } from '../../clients/signIn/profile';
import { PLATFORM_CLIENT_ID, retryWithBackoff, Superseded, tokenExpiry } from '../../clients/signIn/tokens';
import { DEVICE_GRANT_TYPE, PLATFORM_SCOPE, platformOidcUrl } from '../../clients/signIn/urls';
import { delay } from '../../clients/delay';
import { errorMessage } from '../../errors';
import { openLink } from '../../ui/openExternal';
import type { RootState } from '../../app/store';
import type { StoreServices } from '../../app/services';
import {
  isAuthenticated,
  setAuthStatusAwaitingUser,
  setAuthStatusPolling,
  setRequiresAiProviderSetup,
  setTokensLeft,
  SIGN_IN_PLATFORM_TYPE,
  type SignedInResult,
} from './authSlice';
import {
  STORE_FAILED_SIGN_IN,
  currentSignIn,
  writeStudioSettings,
  clearStoredTokensQuietly,
  storeTokens,
  flowTurn,
  supersededFailure,
  signOutsEnded,
} from './authCommon';
import type { ThunkConfig, Dispatch, FlowTurn } from './authCommon';

export interface RelayData {
  error?: string;
  error_description?: string;
  status_code?: number;
  device_code?: string;
  user_code?: string;
  verification_uri?: string;
  verification_uri_complete?: string;
  interval?: number;
  expires_in?: number;
  access_token?: string;
  refresh_token?: string;
}

export async function relayToRealm(
  state: RootState,
  services: StoreServices,
  url: string,
  params: Record<string, string>,
): Promise<RelayData> {
  const answer = await services.corvane.keycloakProxy<RelayData>(
    { url, params },
    buildIdentityHeaders(selectIdentity(state)),
  );
  return answer.data ?? {};
}

export interface DevicePollTiming {
  // Extra wait the device-code standard asks for after "slow_down".
  slowDownMs: number;
}

const SLOW_DOWN_MS = 5000;

function platformReason(message: string): string {
  const lower = message.toLowerCase();
  if (lower.includes('404') || lower.includes('not found')) {
    return 'Unable to connect to the specified server. Please check the URL.';
  }
  if (lower.includes('timeout')) return 'Connection timed out. Please try again.';
  return 'Unable to connect to Tessal Bastion.';
}

// Polls the token path until the user approved, the code expired or the
// server refused. "slow_down" lengthens the interval by 5 s and goes on. A
// sign-in the user left stops at its next step.
async function pollDeviceToken(
  dispatch: Dispatch,
  getState: () => RootState,
  services: StoreServices,
  turn: FlowTurn,
  serverAddress: string,
  authorization: RelayData,
): Promise<RelayData | null> {
  let intervalMs = Math.max(0, Number(authorization.interval ?? 5)) * 1000;
  const deadline = Date.now() + Math.max(0, Number(authorization.expires_in ?? 0)) * 1000;
  const tokenUrl = platformOidcUrl(serverAddress, 'protocol/openid-connect/token');
  let first = true;
  while (Date.now() + intervalMs <= deadline) {
    turn.check();
    if (first) dispatch(setAuthStatusPolling());
    first = false;
    await delay(intervalMs);
    turn.check();
    try {
      const data = await relayToRealm(getState(), services, tokenUrl, {
        client_id: PLATFORM_CLIENT_ID,
        grant_type: DEVICE_GRANT_TYPE,
        device_code: String(authorization.device_code ?? ''),
      });
      turn.check();
      if (data.error !== undefined) {
        if (data.status_code === 400) {
          if (data.error === 'authorization_pending') continue;
          throw new Error(data.error_description ?? 'Device token error');
        }
        throw new Error(`Device token exchange failed: ${data.error}`);
      }
      if (data.access_token) {
        services.authMemory.set('authToken', data.access_token);
        return data;
      }
    } catch (error) {
      if (error instanceof Superseded) throw error;
      const message = errorMessage(error);
      if (message.includes('authorization_pending')) continue;
      if (message.includes('slow_down')) {
        intervalMs += SLOW_DOWN_MS;
        continue;
      }
      console.error('Error exchanging device code for tokens:', error);
      throw error;
    }
  }
  turn.check();
  return null;
}

// The hosting platform's device-code sign-in through the backend's relay.
export const signInWithKeycloak = createAsyncThunk<SignedInResult, void, ThunkConfig>(
  SIGN_IN_PLATFORM_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    // A sign-out under way ends first: its clearing of the former session
    // (the keychain, the in-memory store) must not meet this sign-in's.
    // Left meanwhile, this sign-in ends without a trace.
    const turn = flowTurn(getState);
    const signingOut = signOutsEnded(extra);
    if (signingOut) await signingOut;
    if (!turn.current()) return rejectWithValue(supersededFailure(turn));
    const state = getState();
    if (isAuthenticated(state)) return currentSignIn(state);
    const serverAddress = state.auth.tessalBastionUrl;
    if (!serverAddress) {
      return rejectWithValue({ message: 'No Tessal Bastion URL configured. Please log out and back in again.' });
    }
    // The sign-in's turn began with it (its start is a new turn): leaving
    // the sign-in, or starting another, ends it without a trace.
    // Whatever a sign-out left in the keychain is gone once this succeeds.
    if (!(await clearStoredTokensQuietly(extra)) && getState().auth.tokensLeft) dispatch(setTokensLeft(null));

    let tokens: RelayData | null;
    try {
      const authorization = await retryWithBackoff(async () => {
        turn.check();
        try {
          const data = await relayToRealm(
            getState(),
            extra,
            platformOidcUrl(serverAddress, 'protocol/openid-connect/auth/device'),
            { client_id: PLATFORM_CLIENT_ID, scope: PLATFORM_SCOPE },
          );
          turn.check();
          if (data.error !== undefined) throw new Error(`Device authorization failed: ${data.error}`);
          return data;
        } catch (error) {
          if (error instanceof Superseded) throw error;
          console.error('Error initiating device flow:', error);
          throw error;
        }
      });
      // The page with the code filled in; a server that gives only the plain
      // page gets that one, the code then typed from the login page.
      const verificationUrl = String(authorization.verification_uri_complete || authorization.verification_uri || '');
      turn.check();
      dispatch(setAuthStatusAwaitingUser({ userCode: authorization.user_code ?? null, verificationUrl }));
      // Any browser can approve the code, and the login page offers its page
      // again: a browser that does not open is shown to the user and ends
      // nothing (it says nothing about the server).
      await openLink(verificationUrl, 'Failed to open the sign-in page:');
      tokens = await pollDeviceToken(dispatch, getState, extra, turn, serverAddress, authorization);
    } catch (error) {
      if (error instanceof Superseded || !turn.current()) return rejectWithValue(supersededFailure(turn));
      const reason = platformReason(errorMessage(error));
      track('login_failed', { error_message: reason, auth_method: 'TESSAL_BASTION' });
      return rejectWithValue({ message: `Tessal Bastion connection failed: ${reason}`, turn: turn.turn });
    }
    if (!tokens?.access_token) {
      return rejectWithValue({
        message: 'Sign-in timed out. Please complete the authentication in your browser and try again.',
        turn: turn.turn,
      });
    }
    try {
      const user = profileFromPlatformClaims(decodeJwtPayload(tokens.access_token));
      const tokenExpiresAt = tokenExpiry(tokens.access_token);
      await storeTokens(extra, turn, tokens.refresh_token, tokens.access_token, {
        refresh: 'Failed to store refresh token in keyring:',
        access: 'Failed to store access token in keyring:',
        failure: STORE_FAILED_SIGN_IN,
      });
      turn.check();
      const auth = getState().auth;
      await writeStudioSettings(getState(), {
        tb_client_url: auth.tessalBastionUrl ?? undefined,
        custom_ai_provider_url: auth.aiProviderUrl ?? undefined,
      });
      turn.check();
      dispatch(setRequiresAiProviderSetup(true));
      track('login_success', { auth_method: 'TESSAL_BASTION' });
      return { success: true, user, tokenExpiresAt, tokenReceivedAt: Date.now(), turn: turn.turn };
    } catch (error) {
      if (error instanceof Superseded || !turn.current()) return rejectWithValue(supersededFailure(turn));
      return rejectWithValue({ message: errorMessage(error), turn: turn.turn });
    }
  },
);
