// What the sign-in flows, the refresh and the sign-out share: the thunks'
// types, the failure texts, the end of a local session and the storing of
// tokens in the keychain through the backend. Each flow ends in the `auth`
// slice as that slice records (fulfilled with the signed-in user, or
// rejected with {message}); the access token lives in the in-memory auth
// store.

import type { ThunkDispatch, UnknownAction } from '@reduxjs/toolkit';
import { DataApiClient } from '../../clients/dataApiClient';
import { buildIdentityHeaders } from '../../clients/identityHeaders';
import { Superseded } from '../../clients/signIn/tokens';
import { selectIdentity } from '../../app/identity';
import { errorMessage } from '../../errors';
import type { RootState } from '../../app/store';
import type { StoreServices } from '../../app/services';
import { setAuthError, setUnauthenticated, type FlowFailure, type SignedInResult, type TokensLeft } from './authSlice';

export interface ThunkConfig {
  state: RootState;
  extra: StoreServices;
  rejectValue: FlowFailure;
}

// The turn a flow runs in (see the slice's `turn`): `check` stops the flow
// once the user has overtaken it.
export interface FlowTurn {
  readonly turn: number;
  current(): boolean;
  check(): void;
}

export function flowTurn(getState: () => RootState): FlowTurn {
  const turn = getState().auth.turn;
  const current = () => getState().auth.turn === turn;
  return {
    turn,
    current,
    check() {
      if (!current()) throw new Superseded();
    },
  };
}

// The end of a flow the user overtook: nothing of it reaches the slice.
export function supersededFailure(turn: FlowTurn): FlowFailure {
  return { message: new Superseded().message, turn: turn.turn, superseded: true };
}

// Whether a flow's rejection only says the user had moved on.
export function isSuperseded(error: unknown): boolean {
  return (error as FlowFailure | null)?.superseded === true;
}

export type Dispatch = ThunkDispatch<RootState, StoreServices, UnknownAction>;

export const STORE_FAILED_SIGN_IN =
  'Authentication completed but failed to store credentials securely. Please check your system permissions and try again. Error: ';
export const STORE_FAILED_REFRESH =
  'Token refresh completed but failed to store credentials securely. Please check your system permissions and try signing in again. Error: ';

// A failure whose text is already the one to report.
export class FlowError extends Error {}

export function currentSignIn(state: RootState): SignedInResult {
  return {
    success: true,
    user: state.auth.user,
    tokenExpiresAt: state.auth.tokenExpiresAt,
    tokenReceivedAt: state.auth.tokenReceivedAt,
  };
}

export async function writeStudioSettings(
  state: RootState,
  settings: Record<string, string | undefined>,
): Promise<void> {
  await DataApiClient.request('/ai-studio/settings', {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', ...buildIdentityHeaders(selectIdentity(state)) },
    body: JSON.stringify(settings),
  });
}

// Waits until the token writes under way have landed (or failed).
export async function keychainWritesLanded(services: StoreServices): Promise<void> {
  await Promise.allSettled([...services.keychainWrites]);
}

// Deletes both stored tokens, each on its own: a failure to delete one must
// not keep the other in the keychain, where the backend would hand a former
// user's access token to the service. A write under way lands first, so
// that it cannot put a token back after the deletion. Answers what the
// keychain still holds, with the reason, or null when both are gone.
export async function deleteStoredTokens(
  services: StoreServices,
  reportFailure: (token: 'refresh' | 'access', error: unknown) => void,
): Promise<TokensLeft | null> {
  await keychainWritesLanded(services);
  const left: TokensLeft = { refresh: null, access: null };
  try {
    await services.corvane.deleteRefreshToken();
  } catch (error) {
    reportFailure('refresh', error);
    left.refresh = errorMessage(error);
  }
  try {
    await services.corvane.deleteAccessToken();
  } catch (error) {
    reportFailure('access', error);
    left.access = errorMessage(error);
  }
  return left.refresh === null && left.access === null ? null : left;
}

export async function clearStoredTokensQuietly(services: StoreServices): Promise<TokensLeft | null> {
  return deleteStoredTokens(services, (_token, error) => console.debug('No existing tokens to clear:', error));
}

// Waits until the sign-outs under way have ended (at once when there is none).
export function signOutsEnded(services: StoreServices): Promise<unknown> | null {
  return services.signOuts.size > 0 ? Promise.allSettled([...services.signOuts]) : null;
}

// Forgets the session here and in the keychain; ends "error" with the text
// when there is one, else "unauthenticated". Given the turn of the flow that
// clears, the slice is left alone once the user has moved on meanwhile (it
// is theirs then). Answers what the keychain still holds (see
// deleteStoredTokens).
export async function clearLocalSession(
  dispatch: Dispatch,
  services: StoreServices,
  text?: string,
  turn?: FlowTurn,
): Promise<TokensLeft | null> {
  for (const key of [
    'authToken',
    'userProfile',
    'authTokenExpiresAt',
    'authCodeVerifier',
    'authCodeChallenge',
  ] as const) {
    services.authMemory.remove(key);
  }
  const left = await deleteStoredTokens(services, (token, error) =>
    console.warn(`Failed to delete ${token} token:`, error),
  );
  if (!turn || turn.current()) dispatch(text ? setAuthError(text) : setUnauthenticated());
  return left;
}

function keychainWrite<T>(services: StoreServices, write: () => Promise<T>): Promise<T> {
  const written = write();
  services.keychainWrites.add(written);
  const landed = () => void services.keychainWrites.delete(written);
  written.then(landed, landed);
  return written;
}

// Stores the tokens of the flow's turn; each write starts only while that
// turn is the user's current one, and a flow whose turn ended while its
// last write was on its way stops there (nothing after it is done).
export async function storeTokens(
  services: StoreServices,
  turn: FlowTurn,
  refreshToken: string | undefined,
  accessToken: string,
  texts: { refresh: string; access: string; failure: string },
): Promise<void> {
  if (refreshToken) {
    turn.check();
    try {
      await keychainWrite(services, () => services.corvane.storeRefreshToken(refreshToken));
    } catch (error) {
      console.error(texts.refresh, error);
      turn.check();
      throw new FlowError(texts.failure + errorMessage(error));
    }
  }
  turn.check();
  try {
    await keychainWrite(services, () => services.corvane.storeAccessToken(accessToken));
  } catch (error) {
    console.error(texts.access, error);
    turn.check();
    throw new FlowError(texts.failure + errorMessage(error));
  }
  turn.check();
}
