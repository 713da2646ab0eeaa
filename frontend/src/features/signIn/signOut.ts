// The sign-out of either provider: the provider's own logout, then the end
// of the local session.

import { createAsyncThunk } from '@reduxjs/toolkit';
import { analytics } from '../../clients/analytics';
import { decodeJwtPayload } from '../../clients/signIn/jwt';
import { PLATFORM_CLIENT_ID } from '../../clients/signIn/tokens';
import { identityProvider, platformOidcUrl } from '../../clients/signIn/urls';
import { errorMessage } from '../../errors';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { RootState } from '../../app/store';
import { queryApi } from '../../app/queryApi';
import type { StoreServices } from '../../app/services';
import { DELETE_TOKENS_AGAIN_TYPE, SIGN_OUT_TYPE, setTokensLeft, type TokensLeft } from './authSlice';
import { clearLocalSession, deleteStoredTokens, flowTurn, keychainWritesLanded } from './authCommon';
import type { Dispatch, ThunkConfig } from './authCommon';
import { relayToRealm } from './platformSignIn';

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

// How a sign-out ended: the turn its start began.
export interface SignedOut {
  turn: number;
}

const signOutOnce = createAsyncThunk<SignedOut, void, ThunkConfig>(
  SIGN_OUT_TYPE,
  async (_, { dispatch, getState, extra, rejectWithValue }) => {
    // The sign-out has begun a new turn: a refresh under way stops before
    // its next step and writes nothing more. A token write it has already
    // sent lands first, so that the logout reads the newest token and the
    // deletion below comes after it.
    const turn = flowTurn(getState);
    await keychainWritesLanded(extra);
    let failure: string | undefined;
    if (extra.authMemory.get('authToken')) {
      try {
        if (getState().auth.authMethod === 'TESSAL_BASTION') await platformLogout(getState, extra);
        else cloudLogout(extra.authMemory.get('authToken')!);
      } catch (error) {
        failure = errorMessage(error, 'Failed to logout from server');
      }
    }
    // Signed out at once, whatever the logout gave: the end of the session
    // is reported now, before the analytics identity below is reset (the
    // failure text comes with the rejection). A user who left the sign-out
    // meanwhile ("Retry Login") has the slice and the analytics opt-out as
    // they left them; any sign-in of theirs waits until this one has ended,
    // so the former user's session is cleared all the same.
    const left = await clearLocalSession(dispatch, extra, undefined, turn);
    // The user asked to end the session: what the keychain kept (a locked
    // keychain whose unlock prompt was dismissed) is told on the login page,
    // as the next start would read it back. A sign-in begun meanwhile waits
    // for this and deletes them again at its start.
    if (left) dispatch(setTokensLeft(left));
    dispatch(queryApi.util.resetApiState());
    analytics().reset();
    if (turn.current()) analytics().setOptOut(false);
    if (failure !== undefined) return rejectWithValue({ message: failure, turn: turn.turn });
    return { turn: turn.turn };
  },
);

// Signs out; a sign-in started meanwhile (after "Retry Login") waits until
// this has ended.
export const signOut = () => (dispatch: Dispatch, _getState: () => RootState, services: StoreServices) => {
  const ending = dispatch(signOutOnce());
  services.signOuts.add(ending);
  const ended = () => void services.signOuts.delete(ending);
  ending.then(ended, ended);
  return ending;
};

// Deletes the tokens a sign-out left in the keychain once more ("Try again"
// on the login page). Its answer counts only while the user has begun
// nothing since (a sign-in deletes them itself).
export const deleteStoredTokensAgain = createAsyncThunk<{ left: TokensLeft | null; turn: number }, void, ThunkConfig>(
  DELETE_TOKENS_AGAIN_TYPE,
  async (_, { getState, extra }) => {
    const turn = flowTurn(getState);
    const left = await deleteStoredTokens(extra, (token, error) =>
      console.warn(`Failed to delete ${token} token:`, error),
    );
    return { left, turn: turn.turn };
  },
);
