// Starts the service-side session of a signed-in cloud user once teams are
// on: one request shared by every user of the team selection, repeated after
// a failure with a wait that doubles from 1 s up to 30 s until it succeeds.
// A new user, or a sign-out, arms it again.

import { createListenerMiddleware, type ThunkDispatch, type UnknownAction } from '@reduxjs/toolkit';
import { ENABLE_TEAMS } from '../../clients/flags';
import { settingsApi, SHARED_INIT_SESSION } from './settingsEndpoints';
import { selectFlag } from './flags';
import type { RootState } from '../../app/store';
import { backoffDelay, type StoreServices } from '../../app/services';
import { isAuthenticated } from './authSlice';
import { sessionStarted } from './teamsSlice';

export function teamsEnabled(state: RootState): boolean {
  return selectFlag(state, ENABLE_TEAMS).value && state.auth.authMethod === 'VELMORA_CLOUD' && isAuthenticated(state);
}

export function createTeamSession(services: StoreServices) {
  const middleware = createListenerMiddleware<RootState, ThunkDispatch<RootState, StoreServices, UnknownAction>>();
  let armedFor: string | null = null;
  let started = false;
  let running = false;
  let failures = 0;
  let retry: ReturnType<typeof setTimeout> | undefined;

  const disarm = () => {
    clearTimeout(retry);
    retry = undefined;
    armedFor = null;
    started = false;
    failures = 0;
  };

  middleware.startListening({
    predicate: () => true,
    effect: (_action, api) => {
      const state = api.getState();
      const userId = isAuthenticated(state) ? state.auth.user!.id : null;
      if (userId !== armedFor) disarm();
      if (!teamsEnabled(state) || userId === null || running || retry !== undefined || started) return;
      armedFor = userId;
      const start = () => {
        retry = undefined;
        running = true;
        void api
          .dispatch(
            settingsApi.endpoints.initSession.initiate({ user_id: userId }, { fixedCacheKey: SHARED_INIT_SESSION }),
          )
          .then((result) => {
            running = false;
            if (armedFor !== userId) return;
            if ('error' in result) {
              failures++;
              retry = setTimeout(start, backoffDelay(services.sessionStartBackoff, failures));
            } else {
              started = true;
              api.dispatch(sessionStarted(userId));
            }
          });
      };
      start();
    },
  });

  return { middleware: middleware.middleware, close: () => (disarm(), middleware.clearListeners()) };
}

// Whether this user's session start has succeeded.
export function selectSessionStarted(state: RootState): boolean {
  return isAuthenticated(state) && state.teams.sessionStartedFor === state.auth.user!.id;
}

export function selectSessionStarting(state: RootState): boolean {
  return settingsApi.endpoints.initSession.select({ fixedCacheKey: SHARED_INIT_SESSION, requestId: undefined })(state)
    .isLoading;
}
