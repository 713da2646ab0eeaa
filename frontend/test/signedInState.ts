// The store's state of a user who is signed in and whose start-up is done,
// the starting point of most page and client tests.

import { createInitialState, type RootState } from '../src/app/store';
import type { AuthMethod, UserProfile } from '../src/features/signIn/authSlice';

export const TEST_USER = { id: 'u1', email: 'u1@example.org', firstName: 'Ada', lastName: null } as UserProfile;

export function signedInState(
  authMethod: AuthMethod | undefined = 'TESSAL_BASTION',
  user: UserProfile = TEST_USER,
): RootState {
  const initial = createInitialState();
  return {
    ...initial,
    app: { ...initial.app, initialization: { status: 'success', error: null } },
    auth: {
      ...initial.auth,
      status: 'authenticated',
      ...(authMethod ? { authMethod } : {}),
      user,
      tokenExpiresAt: Date.now() + 3_600_000,
    },
  };
}
