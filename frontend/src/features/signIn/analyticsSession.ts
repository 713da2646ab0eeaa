// The analytics side of a session, kept in step with every change of the
// `auth` slice as it happens (not after the next render, when events of the
// change would already have gone out):
// - opt-out is on while a hosting-platform user is signed in, while a
//   hosting-platform sign-in is under way, and until the end of such a
//   session has been reported: none of that user's events leaves, neither
//   the sign-in's own nor the report of its end;
// - every end of a signed-in session (an expired token or a sign-out) is
//   reported with the method it was signed in by. A sign-out passes through
//   "loading" and a refused refresh through "error" on the way out, so the
//   end is the first "unauthenticated" after the session was left; a return
//   to "authenticated" first (a sign-in started while signed in) ends
//   nothing.

import { createListenerMiddleware } from '@reduxjs/toolkit';
import { analytics, track } from '../../clients/analytics';
import type { AuthMethod, AuthState } from './authSlice';

type AuthRoot = { auth: AuthState };
// A session that left "authenticated" and has not yet ended, with its method.
type Ending = { method: AuthMethod | null } | null;

function optedOut(auth: AuthState, ending: Ending): boolean {
  return (
    auth.authMethod === 'TESSAL_BASTION' ||
    auth.signingInWith === 'TESSAL_BASTION' ||
    ending?.method === 'TESSAL_BASTION'
  );
}

export function createAnalyticsSession() {
  const middleware = createListenerMiddleware();
  let ending: Ending = null;

  middleware.startListening({
    predicate: () => true,
    effect: (_action, api) => {
      const before = (api.getOriginalState() as AuthRoot).auth;
      const now = (api.getState() as AuthRoot).auth;
      const wasOut = optedOut(before, ending);
      if (before.status === 'authenticated' && now.status !== 'authenticated') ending = { method: before.authMethod };
      else if (now.status === 'authenticated') ending = null;
      if (ending && now.status === 'unauthenticated') {
        // Reported while the opt-out of that session still holds.
        const { method } = ending;
        ending = null;
        track('session_expired', method ? { auth_method: method } : undefined);
      }
      const out = optedOut(now, ending);
      if (out !== wasOut) analytics().setOptOut(out);
    },
  });

  return {
    middleware: middleware.middleware,
    // The opt-out of the state the store starts from.
    start: (state: AuthRoot) => analytics().setOptOut(optedOut(state.auth, null)),
  };
}
