// The token refresh of either provider, one at a time.

import { createAsyncThunk } from '@reduxjs/toolkit';
import { track } from '../../clients/analytics';
import { decodeJwtPayload } from '../../clients/signIn/jwt';
import { profileFromCloudUser, profileFromPlatformClaims } from '../../clients/signIn/profile';
import { PLATFORM_CLIENT_ID, retryWithBackoff, tokenExpiry } from '../../clients/signIn/tokens';
import { platformOidcUrl } from '../../clients/signIn/urls';
import { errorMessage } from '../../errors';
import type { RootState } from '../../app/store';
import type { StoreServices } from '../../app/services';
import { REFRESH_TYPE, setAuthError, type SignedInResult } from './authSlice';
import { STORE_FAILED_REFRESH, FlowError, writeStudioSettings, clearLocalSession, storeTokens } from './authCommon';
import type { ThunkConfig, Dispatch } from './authCommon';
import { postToIdentityProvider, readJson } from './cloudSignIn';
import type { CloudTokenAnswer } from './cloudSignIn';
import { relayToRealm } from './platformSignIn';

const REFRESH_MISSING = 'Token refresh succeeded but no refresh token was returned. Please sign in again.';
const ACCESS_MISSING = 'Token refresh succeeded but no access token was returned. Please sign in again.';

async function refreshPlatform(
  getState: () => RootState,
  services: StoreServices,
  refreshToken: string,
): Promise<SignedInResult> {
  const serverAddress = getState().auth.tessalBastionUrl;
  if (!serverAddress) throw new FlowError('Tessal Bastion URL not configured for token refresh.');
  const fail = (text: string, clear: boolean) => Object.assign(new FlowError(text), { clear });
  try {
    const data = await retryWithBackoff(async () => {
      const answer = await relayToRealm(
        getState(),
        services,
        platformOidcUrl(serverAddress, 'protocol/openid-connect/token'),
        { client_id: PLATFORM_CLIENT_ID, grant_type: 'refresh_token', refresh_token: refreshToken },
      );
      if (answer.error !== undefined) {
        const error = new Error(`Token refresh failed: ${answer.error}`);
        console.error('Error refreshing token:', error);
        throw error;
      }
      return answer;
    });
    if (!data.refresh_token) throw fail(REFRESH_MISSING, true);
    if (!data.access_token) throw fail(ACCESS_MISSING, true);
    services.authMemory.set('authToken', data.access_token);
    await storeTokens(services, data.refresh_token, data.access_token, {
      refresh: 'Failed to store new Keycloak refresh token:',
      access: 'Failed to store new Keycloak access token:',
      failure: STORE_FAILED_REFRESH,
    }).catch((error: unknown) => {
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
    track('token_refresh_success', { auth_method: 'TESSAL_BASTION' });
    return { user, tokenExpiresAt };
  } catch (error) {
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
  refreshToken: string,
): Promise<SignedInResult> {
  const fail = (text: string, clear: boolean) => Object.assign(new FlowError(text), { clear });
  try {
    const answer = await retryWithBackoff(async () => {
      const response = await postToIdentityProvider({
        client_id: getState().auth.clientId,
        grant_type: 'refresh_token',
        refresh_token: refreshToken,
      });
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
    await storeTokens(services, answer.refresh_token, answer.access_token, {
      refresh: 'Failed to store new WorkOS refresh token:',
      access: 'Failed to store access token:',
      failure: STORE_FAILED_REFRESH,
    }).catch((error: unknown) => {
      throw fail(errorMessage(error), true);
    });
    services.authMemory.set('authToken', answer.access_token);
    track('token_refresh_success', { auth_method: 'VELMORA_CLOUD' });
    return { user: profileFromCloudUser(answer.user ?? {}), tokenExpiresAt: tokenExpiry(answer.access_token) };
  } catch (error) {
    if (error instanceof FlowError && 'clear' in error) throw error;
    const message = errorMessage(error);
    track('token_refresh_failed', { error_message: message, auth_method: 'VELMORA_CLOUD' });
    const code = (error as { code?: unknown }).code;
    const clear = ['invalid_grant', 'invalid_token', 'unauthorized'].some((t) => message.includes(t) || code === t);
    throw fail(`WorkOS token refresh failed: ${message}`, clear);
  }
}

const refreshUserTokenOnce = createAsyncThunk<SignedInResult, void, ThunkConfig>(
  REFRESH_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    let refreshToken: string | undefined;
    try {
      const stored = await extra.corvane.getRefreshToken();
      if (stored.status === 'success' && stored.token) refreshToken = stored.token;
    } catch {
      refreshToken = undefined;
    }
    if (!refreshToken) {
      await clearLocalSession(dispatch, extra);
      return rejectWithValue({ message: 'No refresh token available. Please sign in again.' });
    }
    const method = getState().auth.authMethod;
    try {
      if (method === 'TESSAL_BASTION') return await refreshPlatform(getState, extra, refreshToken);
      if (method === 'VELMORA_CLOUD') return await refreshCloud(getState, extra, refreshToken);
      throw new FlowError(`Unknown authentication method: ${String(method)}. Please sign in again.`);
    } catch (error) {
      const text = errorMessage(error);
      const clear = !(error instanceof FlowError) || !('clear' in error) || error.clear === true;
      if (clear) await clearLocalSession(dispatch, extra, text);
      else dispatch(setAuthError(text));
      return rejectWithValue({ message: text });
    }
  },
);

// Refreshes the access token. Every trigger (timer, focus, session restore,
// the request guard, the retry after an authentication error) shares the
// running refresh: a second refresh would spend the refresh token the first
// one is rotating.
export const refreshUserToken =
  () =>
  (dispatch: Dispatch, _getState: () => RootState, services: StoreServices): Promise<SignedInResult> =>
    services.refresh.run(() => dispatch(refreshUserTokenOnce()).unwrap()) as Promise<SignedInResult>;
