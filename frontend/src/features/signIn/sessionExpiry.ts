import { createListenerMiddleware } from '@reduxjs/toolkit';
import { track } from '../../clients/analytics';
import type { AuthState } from './authSlice';

type AuthRoot = { auth: AuthState };
const statusOf = (state: unknown) => (state as AuthRoot).auth.status;

// Reports every end of a signed-in session (an expired token or a sign-out)
// with the method it was signed in by. A sign-out passes through "loading"
// and a refused refresh through "error" on the way out, so the end is the
// first "unauthenticated" after the session was left; a return to
// "authenticated" first (a sign-in started while signed in) ends nothing.
export const sessionExpiry = createListenerMiddleware();

sessionExpiry.startListening({
  predicate: (_action, current, previous) =>
    statusOf(previous) === 'authenticated' && statusOf(current) !== 'authenticated',
  effect: async (_action, api) => {
    const method = (api.getOriginalState() as AuthRoot).auth.authMethod;
    if (statusOf(api.getState()) !== 'unauthenticated') {
      await api.condition((_next, current) => ['authenticated', 'unauthenticated'].includes(statusOf(current)));
      if (statusOf(api.getState()) !== 'unauthenticated') return;
    }
    track('session_expired', method ? { auth_method: method } : undefined);
  },
});
