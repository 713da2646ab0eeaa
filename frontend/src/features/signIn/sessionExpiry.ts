import { createListenerMiddleware } from '@reduxjs/toolkit';
import { track } from '../../clients/analytics';
import type { AuthState } from './authSlice';

// Reports every end of a signed-in session (an expired token or a sign-out)
// with the method it was signed in by.
export const sessionExpiry = createListenerMiddleware();

sessionExpiry.startListening({
  predicate: (_action, current, previous) =>
    (previous as { auth: AuthState }).auth.status === 'authenticated' &&
    (current as { auth: AuthState }).auth.status === 'unauthenticated',
  effect: (_action, api) => {
    const method = (api.getOriginalState() as { auth: AuthState }).auth.authMethod;
    track('session_expired', method ? { auth_method: method } : undefined);
  },
});
