// The sign-in flows, the token refresh and the sign-out. Each ends in the
// `auth` slice as that slice records (fulfilled with the signed-in user, or
// rejected with {message}); the access token lives in the in-memory auth
// store, both tokens in the keychain through the backend.

import { createAsyncThunk, type ThunkDispatch, type UnknownAction } from '@reduxjs/toolkit';
import { analytics, track } from '../../clients/analytics';
import { DataApiClient } from '../../clients/dataApiClient';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { selectIdentity } from '../../app/identity';
import { decodeJwtPayload } from '../../clients/signIn/jwt';
import { createPkcePair } from '../../clients/signIn/pkce';
import { profileFromCloudUser, profileFromPlatformClaims } from '../../clients/signIn/profile';
import { detectAuthMethod, PLATFORM_CLIENT_ID, retryWithBackoff, tokenExpiry } from '../../clients/signIn/tokens';
import {
  CLOUD_PROVIDER,
  cloudRedirectUri,
  DEVICE_GRANT_TYPE,
  identityProvider,
  LOCAL_REDIRECT_PORT,
  PLATFORM_SCOPE,
  platformOidcUrl,
} from '../../clients/signIn/urls';
import { delay } from '../../clients/delay';
import { errorMessage } from '../../errors';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { RootState } from '../../app/store';
import { queryApi } from '../../app/queryApi';
import type { StoreServices } from '../../app/services';
import {
  EXCHANGE_CODE_TYPE,
  isAuthenticated,
  REFRESH_TYPE,
  setAuthError,
  setAuthStatusAwaitingUser,
  setAuthStatusPolling,
  setRequiresAiProviderSetup,
  setUnauthenticated,
  SIGN_IN_CLOUD_TYPE,
  SIGN_IN_PLATFORM_TYPE,
  SIGN_OUT_TYPE,
  type SignedInResult,
  type UserProfile,
} from './authSlice';

interface ThunkConfig {
  state: RootState;
  extra: StoreServices;
  rejectValue: { message: string };
}

type Dispatch = ThunkDispatch<RootState, StoreServices, UnknownAction>;

const STORE_FAILED_SIGN_IN =
  'Authentication completed but failed to store credentials securely. Please check your system permissions and try again. Error: ';
const STORE_FAILED_REFRESH =
  'Token refresh completed but failed to store credentials securely. Please check your system permissions and try signing in again. Error: ';

// A failure whose text is already the one to report.
class FlowError extends Error {}

function currentSignIn(state: RootState): SignedInResult {
  return { success: true, user: state.auth.user, tokenExpiresAt: state.auth.tokenExpiresAt };
}

async function writeStudioSettings(state: RootState, settings: Record<string, string | undefined>): Promise<void> {
  await DataApiClient.request('/ai-studio/settings', {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', ...buildIdentityHeaders(selectIdentity(state)) },
    body: JSON.stringify(settings),
  });
}

async function clearStoredTokensQuietly(services: StoreServices): Promise<void> {
  try {
    await services.corvane.deleteRefreshToken();
    await services.corvane.deleteAccessToken();
  } catch (error) {
    console.debug('No existing tokens to clear:', error);
  }
}

// Forgets the session here and in the keychain; ends "error" with the text
// when there is one, else "unauthenticated".
export async function clearLocalSession(dispatch: Dispatch, services: StoreServices, text?: string): Promise<void> {
  for (const key of [
    'authToken',
    'userProfile',
    'authTokenExpiresAt',
    'authCodeVerifier',
    'authCodeChallenge',
  ] as const) {
    services.authMemory.remove(key);
  }
  try {
    await services.corvane.deleteRefreshToken();
  } catch (error) {
    console.warn('Failed to delete refresh token:', error);
  }
  try {
    await services.corvane.deleteAccessToken();
  } catch (error) {
    console.warn('Failed to delete access token:', error);
  }
  dispatch(text ? setAuthError(text) : setUnauthenticated());
}

async function closeOAuthServer(): Promise<void> {
  try {
    await ShellWrapper.cancelOAuthServer(LOCAL_REDIRECT_PORT);
  } catch (error) {
    console.error('Failed to close OAuth server:', error);
  }
}

function codeOf(url: string): string | null {
  return new URL(url).searchParams.get('code');
}

// The cloud sign-in: the PKCE pair, the local redirect server, and the
// authorization page in the user's browser. Ends without a user; the code
// arrives later through the redirect server or a deep link.
export const signInWithWorkOS = createAsyncThunk<SignedInResult, void, ThunkConfig>(
  SIGN_IN_CLOUD_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    const state = getState();
    if (isAuthenticated(state)) return currentSignIn(state);
    if (!state.auth.clientId) {
      return rejectWithValue({ message: 'Unable to sign in because no ID has been configured.' });
    }
    try {
      const { verifier, challenge } = await createPkcePair();
      extra.authMemory.set('authCodeVerifier', verifier);
      extra.authMemory.set('authCodeChallenge', challenge);
      // No platform address may outlive a switch to the cloud.
      await writeStudioSettings(getState(), { tb_client_url: '', custom_ai_provider_url: '' });
      await clearStoredTokensQuietly(extra);

      const redirectUri = cloudRedirectUri();
      await closeOAuthServer();
      try {
        extra.oauth.unlisten?.();
        extra.oauth.unlisten = null;
        await ShellWrapper.startOAuthServer({ ports: [LOCAL_REDIRECT_PORT] });
        extra.oauth.unlisten = await ShellWrapper.onOAuthUrl((url) => {
          let code: string | null = null;
          try {
            code = codeOf(url);
          } catch (error) {
            console.error('Error parsing redirect URL:', error);
          }
          if (code) dispatch(exchangeCodeForToken(code)).catch(() => undefined);
        });
      } catch (error) {
        console.warn('Failed to start localhost OAuth server, will rely on deep-link only:', error);
      }

      const clientId = getState().auth.clientId;
      if (!clientId || !redirectUri) throw new Error('clientId and redirectUri are required.');
      const query = new URLSearchParams();
      query.append('client_id', clientId);
      query.append('redirect_uri', redirectUri);
      query.append('response_type', 'code');
      query.append('provider', CLOUD_PROVIDER);
      query.append('code_challenge', challenge);
      query.append('code_challenge_method', 'S256');

      dispatch(setAuthStatusAwaitingUser());
      await ShellWrapper.openUrl(`${identityProvider.authorize}?${query.toString()}`);
      return { success: true };
    } catch (error) {
      console.error('Failed to initialize WorkOS sign-in:', error);
      const message = `Failed to initialize WorkOS sign-in: ${errorMessage(error, 'An unknown error occurred.')}`;
      track('login_failed', { error_message: message, auth_method: 'VELMORA_CLOUD' });
      return rejectWithValue({ message });
    }
  },
);

interface CloudTokenAnswer {
  user?: Record<string, unknown>;
  access_token?: string;
  refresh_token?: string;
  error_description?: string;
}

async function postToIdentityProvider(body: Record<string, unknown>): Promise<Response> {
  return ShellWrapper.fetch(identityProvider.token, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = await response.json();
    return parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function exchangeCode(code: string, verifier: string | null, clientId: string): Promise<CloudTokenAnswer | null> {
  try {
    const response = await postToIdentityProvider({
      code,
      client_id: clientId,
      grant_type: 'authorization_code',
      code_verifier: verifier,
    });
    if (!response.ok) {
      const answer = await readJson(response);
      console.error('Error during authentication:', answer.error_description ?? 'Authentication failed');
      return null;
    }
    return (await response.json()) as CloudTokenAnswer;
  } catch (error) {
    console.error('Error during authentication:', error);
    return null;
  }
}

async function storeTokens(
  services: StoreServices,
  refreshToken: string | undefined,
  accessToken: string,
  texts: { refresh: string; access: string; failure: string },
): Promise<void> {
  if (refreshToken) {
    try {
      await services.corvane.storeRefreshToken(refreshToken);
    } catch (error) {
      console.error(texts.refresh, error);
      throw new FlowError(texts.failure + errorMessage(error));
    }
  }
  try {
    await services.corvane.storeAccessToken(accessToken);
  } catch (error) {
    console.error(texts.access, error);
    throw new FlowError(texts.failure + errorMessage(error));
  }
}

const exchangeCodeOnce = createAsyncThunk<SignedInResult, string, ThunkConfig>(
  EXCHANGE_CODE_TYPE,
  async (code, { dispatch, getState, extra, rejectWithValue }) => {
    await closeOAuthServer();
    const state = getState();
    if (isAuthenticated(state)) return currentSignIn(state);
    const verifier = extra.authMemory.get('authCodeVerifier');
    if (!verifier) return rejectWithValue({ message: 'Code verifier not found. Please restart the sign-in process.' });
    try {
      const answer = await exchangeCode(code, verifier, state.auth.clientId);
      if (!answer?.access_token) {
        track('login_failed', { error_message: 'Authentication failed', auth_method: 'VELMORA_CLOUD' });
        return rejectWithValue({
          message: 'Authentication with authorization code failed. Please try signing in again.',
        });
      }
      const user = profileFromCloudUser(answer.user ?? {});
      await storeTokens(extra, answer.refresh_token, answer.access_token, {
        refresh: 'Failed to store refresh token in keyring:',
        access: 'Failed to store access token in keyring:',
        failure: STORE_FAILED_SIGN_IN,
      });
      extra.authMemory.set('authToken', answer.access_token);
      const tokenExpiresAt = tokenExpiry(answer.access_token);
      if (tokenExpiresAt === null) {
        track('login_failed', { error_message: 'Failed to calculate token expiration', auth_method: 'VELMORA_CLOUD' });
        return rejectWithValue({ message: 'Failed to calculate token expiration time. Please try signing in again.' });
      }
      track('login_success', { auth_method: 'VELMORA_CLOUD' });
      extra.authMemory.remove('authCodeVerifier');
      extra.authMemory.remove('authCodeChallenge');
      dispatch(setRequiresAiProviderSetup(false));
      return { user, tokenExpiresAt };
    } catch (error) {
      if (error instanceof FlowError) return rejectWithValue({ message: error.message });
      console.error('Error during token exchange:', error);
      const message = errorMessage(error, 'Token exchange failed');
      track('login_failed', { error_message: message, auth_method: 'VELMORA_CLOUD' });
      return rejectWithValue({ message: `Token exchange failed: ${message}` });
    }
  },
);

// The redirect server and the deep link can deliver one code twice, even at
// the same moment: a delivery while that code's exchange runs waits for it
// instead of spending the code again.
export const exchangeCodeForToken =
  (code: string) =>
  (dispatch: Dispatch, _getState: () => RootState, services: StoreServices): Promise<unknown> => {
    const running = services.exchanges.get(code);
    if (running) return running;
    const exchange = dispatch(exchangeCodeOnce(code))
      .unwrap()
      .finally(() => services.exchanges.delete(code));
    services.exchanges.set(code, exchange);
    return exchange;
  };

// ---- Hosting platform -------------------------------------------------

interface RelayData {
  error?: string;
  error_description?: string;
  status_code?: number;
  device_code?: string;
  verification_uri_complete?: string;
  interval?: number;
  expires_in?: number;
  access_token?: string;
  refresh_token?: string;
}

async function relayToRealm(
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
// server refused. "slow_down" lengthens the interval by 5 s and goes on.
async function pollDeviceToken(
  dispatch: Dispatch,
  getState: () => RootState,
  services: StoreServices,
  serverAddress: string,
  authorization: RelayData,
): Promise<RelayData | null> {
  let intervalMs = Math.max(0, Number(authorization.interval ?? 5)) * 1000;
  const deadline = Date.now() + Math.max(0, Number(authorization.expires_in ?? 0)) * 1000;
  const tokenUrl = platformOidcUrl(serverAddress, 'protocol/openid-connect/token');
  let first = true;
  while (Date.now() + intervalMs <= deadline) {
    if (first) dispatch(setAuthStatusPolling());
    first = false;
    await delay(intervalMs);
    try {
      const data = await relayToRealm(getState(), services, tokenUrl, {
        client_id: PLATFORM_CLIENT_ID,
        grant_type: DEVICE_GRANT_TYPE,
        device_code: String(authorization.device_code ?? ''),
      });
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
  return null;
}

// The hosting platform's device-code sign-in through the backend's relay.
export const signInWithKeycloak = createAsyncThunk<SignedInResult, void, ThunkConfig>(
  SIGN_IN_PLATFORM_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    const state = getState();
    if (isAuthenticated(state)) return currentSignIn(state);
    const serverAddress = state.auth.tessalBastionUrl;
    if (!serverAddress) {
      return rejectWithValue({ message: 'No Tessal Bastion URL configured. Please log out and back in again.' });
    }
    await clearStoredTokensQuietly(extra);

    let tokens: RelayData | null;
    try {
      const authorization = await retryWithBackoff(async () => {
        try {
          const data = await relayToRealm(
            getState(),
            extra,
            platformOidcUrl(serverAddress, 'protocol/openid-connect/auth/device'),
            { client_id: PLATFORM_CLIENT_ID, scope: PLATFORM_SCOPE },
          );
          if (data.error !== undefined) throw new Error(`Device authorization failed: ${data.error}`);
          return data;
        } catch (error) {
          console.error('Error initiating device flow:', error);
          throw error;
        }
      });
      dispatch(setAuthStatusAwaitingUser());
      await ShellWrapper.openUrl(String(authorization.verification_uri_complete ?? ''));
      tokens = await pollDeviceToken(dispatch, getState, extra, serverAddress, authorization);
    } catch (error) {
      const reason = platformReason(errorMessage(error));
      track('login_failed', { error_message: reason, auth_method: 'TESSAL_BASTION' });
      return rejectWithValue({ message: `Tessal Bastion connection failed: ${reason}` });
    }
    if (!tokens?.access_token) {
      return rejectWithValue({
        message: 'Sign-in timed out. Please complete the authentication in your browser and try again.',
      });
    }
    try {
      const user = profileFromPlatformClaims(decodeJwtPayload(tokens.access_token));
      const tokenExpiresAt = tokenExpiry(tokens.access_token);
      await storeTokens(extra, tokens.refresh_token, tokens.access_token, {
        refresh: 'Failed to store refresh token in keyring:',
        access: 'Failed to store access token in keyring:',
        failure: STORE_FAILED_SIGN_IN,
      });
      const auth = getState().auth;
      await writeStudioSettings(getState(), {
        tb_client_url: auth.tessalBastionUrl ?? undefined,
        custom_ai_provider_url: auth.aiProviderUrl ?? undefined,
      });
      dispatch(setRequiresAiProviderSetup(true));
      track('login_success', { auth_method: 'TESSAL_BASTION' });
      return { success: true, user, tokenExpiresAt };
    } catch (error) {
      return rejectWithValue({ message: errorMessage(error) });
    }
  },
);

// ---- Refresh -----------------------------------------------------------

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

// ---- Sign-out ----------------------------------------------------------

async function platformLogout(getState: () => RootState, services: StoreServices): Promise<void> {
  const serverAddress = getState().auth.tessalBastionUrl;
  if (!serverAddress) throw new Error('Cannot logout from Keycloak: missing Tessal Bastion URL');
  let refreshToken = '';
  try {
    const stored = await services.corvane.getRefreshToken();
    refreshToken = stored.token ?? '';
  } catch (error) {
    console.warn('No stored refresh token for the platform logout:', error);
  }
  const data = await relayToRealm(
    getState(),
    services,
    platformOidcUrl(serverAddress, 'protocol/openid-connect/logout'),
    {
      client_id: PLATFORM_CLIENT_ID,
      refresh_token: refreshToken,
    },
  );
  // The realm answers 204 without a body, which the relay reports as an
  // unparsable answer with that status.
  const emptySuccess = data.status_code !== undefined && data.status_code >= 200 && data.status_code <= 299;
  if (data.error !== undefined && !emptySuccess) {
    throw new Error(`Keycloak logout failed: ${data.error_description ?? data.error}`);
  }
}

function cloudLogout(token: string): void {
  let sid: unknown;
  try {
    sid = decodeJwtPayload(token).sid;
  } catch {
    return;
  }
  if (typeof sid !== 'string' || sid === '') return;
  const url = `${identityProvider.logout}?session_id=${encodeURIComponent(sid)}`;
  void ShellWrapper.fetch(url, { method: 'GET' }).catch((error: unknown) =>
    console.warn('Failed to end the identity provider session:', error),
  );
}

export const signOut = createAsyncThunk<void, void, ThunkConfig>(
  SIGN_OUT_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    let failure: string | undefined;
    if (extra.authMemory.get('authToken')) {
      try {
        if (getState().auth.authMethod === 'TESSAL_BASTION') await platformLogout(getState, extra);
        else cloudLogout(extra.authMemory.get('authToken')!);
      } catch (error) {
        failure = errorMessage(error, 'Failed to logout from server');
      }
    }
    await clearLocalSession(dispatch, extra, failure);
    dispatch(queryApi.util.resetApiState());
    analytics().reset();
    analytics().setOptOut(false);
    if (failure !== undefined) return rejectWithValue({ message: failure });
  },
);

// The method of a stored refresh token, for the session restore.
export { detectAuthMethod };
export type { UserProfile };
