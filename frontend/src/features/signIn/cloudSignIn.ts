// The cloud sign-in: the PKCE pair, the local redirect server, the
// authorization page in the user's browser and the exchange of the code the
// redirect server or a deep link delivers.

import { createAsyncThunk } from '@reduxjs/toolkit';
import { track } from '../../clients/analytics';
import { createPkcePair, createSignInState } from '../../clients/signIn/pkce';
import { profileFromCloudUser } from '../../clients/signIn/profile';
import { Superseded, tokenExpiry } from '../../clients/signIn/tokens';
import { CLOUD_PROVIDER, cloudRedirectUri, identityProvider, LOCAL_REDIRECT_PORT } from '../../clients/signIn/urls';
import { errorMessage } from '../../errors';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { RootState } from '../../app/store';
import type { StoreServices } from '../../app/services';
import {
  EXCHANGE_CODE_TYPE,
  isAuthenticated,
  setAuthStatusAwaitingUser,
  setRequiresAiProviderSetup,
  setTokensLeft,
  SIGN_IN_CLOUD_TYPE,
  type SignedInResult,
} from './authSlice';
import {
  STORE_FAILED_SIGN_IN,
  FlowError,
  storeTokens,
  currentSignIn,
  writeStudioSettings,
  clearStoredTokensQuietly,
  flowTurn,
  supersededFailure,
  signOutsEnded,
} from './authCommon';
import type { ThunkConfig, Dispatch } from './authCommon';

async function closeOAuthServer(): Promise<void> {
  try {
    await ShellWrapper.cancelOAuthServer(LOCAL_REDIRECT_PORT);
  } catch (error) {
    console.error('Failed to close OAuth server:', error);
  }
}

// The code of a redirect that carries the sign-in's state; null for any
// other URL.
function codeOf(url: string, state: string): string | null {
  const params = new URL(url).searchParams;
  return params.get('state') === state ? params.get('code') : null;
}

// The cloud sign-in: the PKCE pair, the local redirect server, and the
// authorization page in the user's browser. Ends without a user; the code
// arrives later through the redirect server or a deep link.
export const signInWithWorkOS = createAsyncThunk<SignedInResult, void, ThunkConfig>(
  SIGN_IN_CLOUD_TYPE,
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
    if (!state.auth.clientId) {
      return rejectWithValue({ message: 'Unable to sign in because no ID has been configured.' });
    }
    // The code this sign-in asks for belongs to its turn: once the user left
    // it, or started another, a code that still arrives changes nothing.
    extra.oauth.turn = turn.turn;
    try {
      const { verifier, challenge } = await createPkcePair();
      turn.check();
      extra.authMemory.set('authCodeVerifier', verifier);
      extra.authMemory.set('authCodeChallenge', challenge);
      // No platform address may outlive a switch to the cloud.
      await writeStudioSettings(getState(), { tb_client_url: '', custom_ai_provider_url: '' });
      // Whatever a sign-out left in the keychain is gone once this succeeds.
      if (!(await clearStoredTokensQuietly(extra)) && getState().auth.tokensLeft) dispatch(setTokensLeft(null));

      const redirectUri = cloudRedirectUri();
      const signInState = createSignInState();
      await closeOAuthServer();
      try {
        extra.oauth.unlisten?.();
        extra.oauth.unlisten = null;
        await ShellWrapper.startOAuthServer({ ports: [LOCAL_REDIRECT_PORT], state: signInState });
        extra.oauth.unlisten = await ShellWrapper.onOAuthUrl((url) => {
          let code: string | null = null;
          try {
            code = codeOf(url, signInState);
          } catch (error) {
            console.error('Error parsing redirect URL:', error);
          }
          if (code) dispatch(exchangeCodeForToken(code)).catch(() => undefined);
        });
      } catch (error) {
        // The browser comes back to that port: when the shell cannot listen
        // there (another program does, and would be handed the code), the
        // sign-in ends with the shell's reason. Only a page without the shell
        // goes on, with the deep link alone.
        if (ShellWrapper.isShell()) throw error;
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
      query.append('state', signInState);

      turn.check();
      dispatch(setAuthStatusAwaitingUser());
      await ShellWrapper.openUrl(`${identityProvider.authorize}?${query.toString()}`);
      return { success: true, turn: turn.turn };
    } catch (error) {
      if (error instanceof Superseded || !turn.current()) return rejectWithValue(supersededFailure(turn));
      console.error('Failed to initialize WorkOS sign-in:', error);
      const message = `Failed to initialize WorkOS sign-in: ${errorMessage(error, 'An unknown error occurred.')}`;
      track('login_failed', { error_message: message, auth_method: 'VELMORA_CLOUD' });
      return rejectWithValue({ message, turn: turn.turn });
    }
  },
);

export interface CloudTokenAnswer {
  user?: Record<string, unknown>;
  access_token?: string;
  refresh_token?: string;
  error_description?: string;
}

export async function postToIdentityProvider(body: Record<string, unknown>): Promise<Response> {
  return ShellWrapper.fetch(identityProvider.token, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

export async function readJson(response: Response): Promise<Record<string, unknown>> {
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

// Whether a code may still be exchanged: the cloud sign-in that asked for
// it is the user's current turn (a code from before any sign-in of this
// page is tried, and then fails for want of a verifier).
const codeInTurn = (state: RootState, services: StoreServices) =>
  services.oauth.turn === null || services.oauth.turn === state.auth.turn;

const exchangeCodeOnce = createAsyncThunk<SignedInResult, string, ThunkConfig>(
  EXCHANGE_CODE_TYPE,
  async (code, { dispatch, getState, extra, rejectWithValue }) => {
    const turn = flowTurn(getState);
    await closeOAuthServer();
    const state = getState();
    if (!turn.current()) return rejectWithValue(supersededFailure(turn));
    if (isAuthenticated(state)) return currentSignIn(state);
    const verifier = extra.authMemory.get('authCodeVerifier');
    if (!verifier) {
      return rejectWithValue({
        message: 'Code verifier not found. Please restart the sign-in process.',
        turn: turn.turn,
      });
    }
    const failure = (message: string) => rejectWithValue({ message, turn: turn.turn });
    try {
      const answer = await exchangeCode(code, verifier, state.auth.clientId);
      turn.check();
      if (!answer?.access_token) {
        track('login_failed', { error_message: 'Authentication failed', auth_method: 'VELMORA_CLOUD' });
        return failure('Authentication with authorization code failed. Please try signing in again.');
      }
      const user = profileFromCloudUser(answer.user ?? {});
      await storeTokens(extra, turn, answer.refresh_token, answer.access_token, {
        refresh: 'Failed to store refresh token in keyring:',
        access: 'Failed to store access token in keyring:',
        failure: STORE_FAILED_SIGN_IN,
      });
      turn.check();
      extra.authMemory.set('authToken', answer.access_token);
      const tokenExpiresAt = tokenExpiry(answer.access_token);
      if (tokenExpiresAt === null) {
        track('login_failed', { error_message: 'Failed to calculate token expiration', auth_method: 'VELMORA_CLOUD' });
        return failure('Failed to calculate token expiration time. Please try signing in again.');
      }
      track('login_success', { auth_method: 'VELMORA_CLOUD' });
      extra.authMemory.remove('authCodeVerifier');
      extra.authMemory.remove('authCodeChallenge');
      dispatch(setRequiresAiProviderSetup(false));
      return { user, tokenExpiresAt, tokenReceivedAt: Date.now(), turn: turn.turn };
    } catch (error) {
      if (error instanceof Superseded || !turn.current()) return rejectWithValue(supersededFailure(turn));
      if (error instanceof FlowError) return failure(error.message);
      console.error('Error during token exchange:', error);
      const message = errorMessage(error, 'Token exchange failed');
      track('login_failed', { error_message: message, auth_method: 'VELMORA_CLOUD' });
      return failure(`Token exchange failed: ${message}`);
    }
  },
  // The code of a sign-in the user left or replaced is not exchanged at all.
  { condition: (_code, { getState, extra }) => codeInTurn(getState(), extra as StoreServices) },
);

// The redirect server and the deep link can deliver one code twice, even at
// the same moment: a delivery while that code's exchange runs waits for it
// instead of spending the code again.
export const exchangeCodeForToken =
  (code: string) =>
  (dispatch: Dispatch, getState: () => RootState, services: StoreServices): Promise<unknown> => {
    if (!codeInTurn(getState(), services)) return Promise.resolve(undefined);
    const running = services.exchanges.get(code);
    if (running) return running;
    const exchange = dispatch(exchangeCodeOnce(code))
      .unwrap()
      .finally(() => services.exchanges.delete(code));
    services.exchanges.set(code, exchange);
    return exchange;
  };
