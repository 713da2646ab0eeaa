// The analytics side of a session, kept in step with every change of the
// `auth` slice as it happens (not after the next render, when events of the
// change would already have gone out):
// - opt-out is on while a hosting-platform user is signed in, while a
//   hosting-platform sign-in is under way, and until the end of such a
//   session has been reported: none of that user's events leaves, neither
//   the sign-in's own nor the report of its end;
// - a page starts before the session restore has read the stored sign-in
//   (a locked keychain keeps it waiting on its unlock prompt as long as the
//   user leaves it), so nobody can tell whose its first events are: until
//   the sign-in is known, opt-out is on (the SDK's own events and replay
//   wait for it) and the page's events are held. A hosting-platform sign-in
//   drops them; any other outcome sends them, in order. Left for the login
//   page ("Retry Login"), the restore tells nothing any more: the user's own
//   sign-in then tells. A start that never finds out keeps only the first
//   of its events (the hold's bound), and opt-out stays on;
// - every end of a signed-in session (an expired token or a sign-out) is
//   reported with the method it was signed in by. A sign-out passes through
//   "loading" and a refused refresh through "error" on the way out, so the
//   end is the first "unauthenticated" after the session was left; a return
//   to "authenticated" first (a sign-in started while signed in) ends
//   nothing.

import { createListenerMiddleware, type UnknownAction } from '@reduxjs/toolkit';
import { analytics, track } from '../../clients/analytics';
import { leaveSignIn, type AuthMethod, type AuthState } from './authSlice';

type AuthRoot = { auth: AuthState };
// A session that left "authenticated" and has not yet ended, with its method.
type Ending = { method: AuthMethod | null } | null;
// While the sign-in is not known, what will tell it: the restore's
// outcome, or (the restore left) the user's own sign-in.
type Deciding = 'restore' | 'sign-in' | null;

function platformSession(auth: AuthState, ending: Ending): boolean {
  return (
    auth.authMethod === 'TESSAL_BASTION' ||
    auth.signingInWith === 'TESSAL_BASTION' ||
    ending?.method === 'TESSAL_BASTION'
  );
}

// A state the restore has yet to settle: a page's start.
const unsettled = (auth: AuthState) =>
  (auth.status === 'idle' || auth.status === 'loading') && auth.authMethod === null && auth.signingInWith === null;

// Whether the action told the sign-in, and whether it is a hosting
// platform's: a method is known, or the restore ended without one.
function told(auth: AuthState, action: UnknownAction, deciding: Deciding): { platform: boolean } | null {
  const method = auth.authMethod ?? auth.signingInWith;
  if (method !== null) return { platform: method === 'TESSAL_BASTION' };
  if (deciding === 'restore' && !leaveSignIn.match(action) && !unsettled(auth)) return { platform: false };
  return null;
}

export function createAnalyticsSession() {
  const middleware = createListenerMiddleware();
  let ending: Ending = null;
  let deciding: Deciding = null;
  const optedOut = (auth: AuthState) => deciding !== null || platformSession(auth, ending);

  middleware.startListening({
    predicate: () => true,
    effect: (action, api) => {
      const before = (api.getOriginalState() as AuthRoot).auth;
      const now = (api.getState() as AuthRoot).auth;
      const wasOut = optedOut(before);
      let decided: { platform: boolean } | null = null;
      if (deciding !== null) {
        decided = told(now, action, deciding);
        if (decided) deciding = null;
        else if (leaveSignIn.match(action)) deciding = 'sign-in';
      }
      if (before.status === 'authenticated' && now.status !== 'authenticated') ending = { method: before.authMethod };
      else if (now.status === 'authenticated') ending = null;
      if (ending && now.status === 'unauthenticated') {
        // Reported while the opt-out of that session still holds.
        const { method } = ending;
        ending = null;
        track('session_expired', method ? { auth_method: method } : undefined);
      }
      const out = optedOut(now);
      if (out !== wasOut) analytics().setOptOut(out);
      // Once opt-out is off, the start's events leave first, in order.
      if (decided) analytics().releaseEvents(!decided.platform);
    },
  });

  return {
    middleware: middleware.middleware,
    // The opt-out of the state the store starts from; a start not yet
    // settled holds its events.
    start: (state: AuthRoot) => {
      if (unsettled(state.auth)) {
        deciding = 'restore';
        analytics().holdEvents();
      }
      analytics().setOptOut(optedOut(state.auth));
    },
  };
}
