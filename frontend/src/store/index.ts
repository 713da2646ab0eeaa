// The one store: the named slices plus the request cache.

import { combineReducers, configureStore, Tuple } from '@reduxjs/toolkit';
import { setupListeners } from '@reduxjs/toolkit/query';
import './api';
import { refreshUserToken } from './authActions';
import { createLiveEvents } from './listeners/liveEvents';
import { sessionExpiry } from './listeners/sessionExpiry';
import { createTeamSession } from './listeners/teamSession';
import { zoomPersistence } from './listeners/zoomPersistence';
import { bannerCacheReducer } from '../frame/bannerCache';
import { queryApi } from './queryApi';
import { appReducer } from './slices/app';
import { authReducer } from './slices/auth';
import { conversationReducer } from './slices/conversation';
import { dataViewReducer } from './slices/dataView';
import { projectReducer } from './slices/project';
import { routingReducer } from './slices/routing';
import { teamsReducer } from './slices/teams';
import { uiReducer } from './slices/ui';
import { zoomReducer } from './slices/zoom';
import { createServices, type StoreServices } from './services';

export const rootReducer = combineReducers({
  app: appReducer,
  routing: routingReducer,
  ui: uiReducer,
  project: projectReducer,
  auth: authReducer,
  conversation: conversationReducer,
  dataView: dataViewReducer,
  zoom: zoomReducer,
  teams: teamsReducer,
  bannerCache: bannerCacheReducer,
  [queryApi.reducerPath]: queryApi.reducer,
});

export type RootState = ReturnType<typeof rootReducer>;

// Every slice's default, with the stored preferences read now.
export function createInitialState(): RootState {
  return configureStore({ reducer: rootReducer }).getState();
}

export type { StoreServices };

export function createStore(initialState: RootState = createInitialState(), overrides: Partial<StoreServices> = {}) {
  const services = createServices({
    refreshSession: (dispatch) => (dispatch as AppDispatch)(refreshUserToken()),
    ...overrides,
  });
  const liveEvents = createLiveEvents(services);
  const teamSession = createTeamSession(services);
  const store = configureStore({
    reducer: rootReducer,
    preloadedState: initialState,
    middleware: (getDefaultMiddleware) =>
      new Tuple(
        queryApi.middleware,
        liveEvents.middleware,
        teamSession.middleware,
        sessionExpiry.middleware,
        zoomPersistence.middleware,
      ).concat(getDefaultMiddleware({ thunk: { extraArgument: services }, serializableCheck: false })),
  });
  setupListeners(store.dispatch);
  return Object.assign(store, {
    services,
    // Ends the store's timers and socket (tests; a page never needs it).
    close(): void {
      liveEvents.close();
      teamSession.close();
    },
  });
}

export type AppStore = ReturnType<typeof createStore>;
export type AppDispatch = AppStore['dispatch'];
