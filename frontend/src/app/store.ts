// The one store: the named slices plus the request cache.

import { combineReducers, configureStore, Tuple } from '@reduxjs/toolkit';
import { setupListeners } from '@reduxjs/toolkit/query';
// Each feature's endpoints join the request cache when its index loads.
import { editorsReducer } from '../features/editors';
import { bannerCacheReducer, frameReducer, routingReducer } from '../features/frame';
import {
  conversationReducer,
  createLiveEvents,
  dataViewReducer,
  newProjectReducer,
  projectReducer,
} from '../features/projects';
import { referenceReducer } from '../features/reference';
import {
  authReducer,
  createAnalyticsSession,
  createTeamSession,
  refreshUserToken,
  teamsReducer,
} from '../features/signIn';
import { zoomPersistence, zoomReducer } from '../features/zoom';
import { appReducer } from './appSlice';
import { queryApi } from './queryApi';
import { createServices, type StoreServices } from './services';
import { themeReducer } from './themeSlice';

export const rootReducer = combineReducers({
  app: appReducer,
  routing: routingReducer,
  theme: themeReducer,
  frame: frameReducer,
  reference: referenceReducer,
  editors: editorsReducer,
  project: projectReducer,
  newProject: newProjectReducer,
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
  const analyticsSession = createAnalyticsSession();
  const store = configureStore({
    reducer: rootReducer,
    preloadedState: initialState,
    middleware: (getDefaultMiddleware) =>
      new Tuple(
        queryApi.middleware,
        liveEvents.middleware,
        teamSession.middleware,
        analyticsSession.middleware,
        zoomPersistence.middleware,
      ).concat(getDefaultMiddleware({ thunk: { extraArgument: services }, serializableCheck: false })),
  });
  setupListeners(store.dispatch);
  analyticsSession.start(store.getState());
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
