// The token refresh of either provider, one at a time.

import { createAsyncThunk } from '@reduxjs/toolkit';
import { track } from '../../clients/analytics';
import { decodeJwtPayload } from '../../clients/signIn/jwt';
import { profileFromCloudUser, profileFromPlatformClaims } from '../../clients/signIn/profile';
import { PLATFORM_CLIENT_ID, retryWithBackoff, Superseded, tokenExpiry } from '../../clients/signIn/tokens';
import { platformOidcUrl } from '../../clients/signIn/urls';
import { errorMessage } from '../../errors';
import type { RootState } from '../../app/store';
import type { StoreServices } from '../../app/services';
import { initialAuthState, isAuthenticated, REFRESH_TYPE, setAuthError, type SignedInResult } from './authSlice';
import {
  STORE_FAILED_REFRESH,
  FlowError,
  writeStudioSettings,
  clearLocalSession,
  storeTokens,
  flowTurn,
  supersededFailure,
} from './authCommon';
import type { ThunkConfig, Dispatch, FlowTurn } from './authCommon';
import { postToIdentityProvider, readJson } from './cloudSignIn';
import type { CloudTokenAnswer } from './cloudSignIn';
import { relayToRealm } from './platformSignIn';

const REFRESH_MISSING = 'Token refresh succeeded but no refresh token was returned. Please sign in again.';
const ACCESS_MISSING = 'Token refresh succeeded but no access token was returned. Please sign in again.';

async function refreshPlatform(
  getState: () => RootState,
  services: StoreServices,
  turn: FlowTurn,
  refreshToken: string,
): Promise<SignedInResult> {
  const serverAddress = getState().auth.tessalBastionUrl;
  if (!serverAddress) throw new FlowError('Tessal Bastion URL not configured for token refresh.');
  const fail = (text: string, clear: boolean) => Object.assign(new FlowError(text), { clear });
  try {
    const data = await retryWithBackoff(async () => {
      turn.check();
      const answer = await relayToRealm(
        getState(),
        services,
        platformOidcUrl(serverAddress, 'protocol/openid-connect/token'),
        { client_id: PLATFORM_CLIENT_ID, grant_type: 'refresh_token', refresh_token: refreshToken },
      );
      turn.check();
      if (answer.error !== undefined) {
        const error = new Error(`Token refresh failed: ${answer.error}`);
        console.error('Error refreshing token:', error);
        throw error;
      }
      return answer;
    });
    if (!data.refresh_token) throw fail(REFRESH_MISSING, true);
    if (!data.access_token) throw fail(ACCESS_MISSING, true);
    turn.check();
    services.authMemory.set('authToken', data.access_token);
    await storeTokens(services, turn, data.refresh_token, data.access_token, {
      refresh: 'Failed to store new Keycloak refresh token:',
      access: 'Failed to store new Keycloak access token:',
      failure: STORE_FAILED_REFRESH,
    }).catch((error: unknown) => {
      if (error instanceof Superseded) throw error;
      throw fail(errorMessage(error), true);
    });
    const user = profileFromPlatformClaims(decodeJwtPayload(data.access_token));
    const tokenExpiresAt = tokenExpiry(data.access_token);
    const auth = getState().auth;
    try {
      await writeStudioSettings(getState(), {
        tb_client_url: auth.tessalBastionUrl ?? undefined,
        custom_ai_provider_url: auth.aiProviderUrl ?? undefined,
      });
    } catch (error) {
      console.error('Failed to update settings during token refresh:', error);
    }
    turn.check();
    track('token_refresh_success', { auth_method: 'TESSAL_BASTION' });
    return { user, tokenExpiresAt, tokenReceivedAt: Date.now() };
  } catch (error) {
    if (error instanceof Superseded || !turn.current()) throw new Superseded();
    if (error instanceof FlowError && 'clear' in error) throw error;
    const message = errorMessage(error);
    track('token_refresh_failed', { error_message: message, auth_method: 'TESSAL_BASTION' });
    const clear = ['invalid_grant', 'invalid_token', 'Token refresh failed: invalid'].some((t) => message.includes(t));
    throw fail(`Keycloak token refresh failed: ${message}`, clear);
  }
}

async function refreshCloud(
  getState: () => RootState,
  services: StoreServices,
  turn: FlowTurn,
  refreshToken: string,
): Promise<SignedInResult> {
  const fail = (text: string, clear: boolean) => Object.assign(new FlowError(text), { clear });
  try {
    const answer = await retryWithBackoff(async () => {
      turn.check();
      const response = await postToIdentityProvider({
        client_id: getState().auth.clientId,
        grant_type: 'refresh_token',
        refresh_token: refreshToken,
      });
      turn.check();
      if (!response.ok) {
        const body = await readJson(response);
        const description = typeof body.error_description === 'string' ? body.error_description : '';
        if (description.includes('Session has already ended.')) return null;
        // The error code tells a refused token even when the description
        // does not name it.
        const error = Object.assign(new Error(description || 'Token refresh failed'), { code: body.error });
        console.error('Error during token refresh:', error);
        throw error;
      }
      return (await response.json()) as CloudTokenAnswer;
    });
    if (!answer) throw fail('WorkOS token refresh failed. Please sign in again.', true);
    if (!answer.refresh_token) throw fail(REFRESH_MISSING, true);
    if (!answer.access_token) throw fail(ACCESS_MISSING, true);
    await storeTokens(services, turn, answer.refresh_token, answer.access_token, {
      refresh: 'Failed to store new WorkOS refresh token:',
      access: 'Failed to store access token:',
      failure: STORE_FAILED_REFRESH,
    }).catch((error: unknown) => {
      if (error instanceof Superseded) throw error;
      throw fail(errorMessage(error), true);
    });
    turn.check();
    services.authMemory.set('authToken', answer.access_token);
    track('token_refresh_success', { auth_method: 'VELMORA_CLOUD' });
    return {
      user: profileFromCloudUser(answer.user ?? {}),
      tokenExpiresAt: tokenExpiry(answer.access_token),
      tokenReceivedAt: Date.now(),
    };
  } catch (error) {
    if (error instanceof Superseded || !turn.current()) throw new Superseded();
    if (error instanceof FlowError && 'clear' in error) throw error;
    const message = errorMessage(error);
    track('token_refresh_failed', { error_message: message, auth_method: 'VELMORA_CLOUD' });
    const code = (error as { code?: unknown }).code;
    const clear = ['invalid_grant', 'invalid_token', 'unauthorized'].some((t) => message.includes(t) || code === t);
    throw fail(`WorkOS token refresh failed: ${message}`, clear);
  }
}

// A refresh runs in the turn it began in: once the user signed out (or
// signed in anew) it stops where it is, writes nothing to the keychain and
// leaves the slice as the user's later step made it.
const refreshUserTokenOnce = createAsyncThunk<SignedInResult, void, ThunkConfig>(
  REFRESH_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    const turn = flowTurn(getState);
    // Only a session can be refreshed: the one signed in, or the stored one
    // the start restores before the user has begun anything. A refresh asked
    // for once a sign-out or a sign-in began (a request refused on its way,
    // a timer or focus handler of the session just left) has none: it ends
    // without a trace instead of signing the former user in again.
    const state = getState();
    if (!isAuthenticated(state) && state.auth.turn !== initialAuthState.turn) {
      return rejectWithValue(supersededFailure(turn));
    }
    let refreshToken: string | undefined;
    try {
      const stored = await extra.corvane.getRefreshToken();
      if (stored.status === 'success' && stored.token) refreshToken = stored.token;
    } catch {
      refreshToken = undefined;
    }
    if (!turn.current()) return rejectWithValue(supersededFailure(turn));
    if (!refreshToken) {
      await clearLocalSession(dispatch, extra, undefined, turn);
      return rejectWithValue({ message: 'No refresh token available. Please sign in again.', turn: turn.turn });
    }
    const method = getState().auth.authMethod;
    try {
      let result: SignedInResult;
      if (method === 'TESSAL_BASTION') result = await refreshPlatform(getState, extra, turn, refreshToken);
      else if (method === 'VELMORA_CLOUD') result = await refreshCloud(getState, extra, turn, refreshToken);
      else throw new FlowError(`Unknown authentication method: ${String(method)}. Please sign in again.`);
      return { ...result, turn: turn.turn };
    } catch (error) {
      if (error instanceof Superseded || !turn.current()) return rejectWithValue(supersededFailure(turn));
      const text = errorMessage(error);
      const clear = !(error instanceof FlowError) || !('clear' in error) || error.clear === true;
      if (clear) await clearLocalSession(dispatch, extra, text, turn);
      else dispatch(setAuthError(text));
      return rejectWithValue({ message: text, turn: turn.turn });
    }
  },
);

// Refreshes the access token. Every trigger (timer, focus, session restore,
// the request guard, the retry after an authentication error) shares the
// running refresh of the same turn: a second refresh would spend the
// refresh token the first one is rotating. A refresh left over from before
// a sign-out is not shared: it ends without a result.
export const refreshUserToken =
  () =>
  (dispatch: Dispatch, getState: () => RootState, services: StoreServices): Promise<SignedInResult> =>
    services.refresh.run(
      () => dispatch(refreshUserTokenOnce()).unwrap(),
      getState().auth.turn,
    ) as Promise<SignedInResult>;
