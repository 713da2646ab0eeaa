// The one store: the named slices plus the request cache.

import { combineReducers, configureStore, Tuple } from '@reduxjs/toolkit';
import { setupListeners } from '@reduxjs/toolkit/query';
import { CorvaneHttpClient, type CorvaneHttpClientApi } from '../clients/corvaneHttpClient';
import { liveEvents } from './listeners/liveEvents';
import { sessionExpiry } from './listeners/sessionExpiry';
import { zoomPersistence } from './listeners/zoomPersistence';
import { queryApi } from './queryApi';
import { appReducer } from './slices/app';
import { authReducer } from './slices/auth';
import { conversationReducer } from './slices/conversation';
import { dataViewReducer } from './slices/dataView';
import { projectReducer } from './slices/project';
import { routingReducer } from './slices/routing';
import { uiReducer } from './slices/ui';
import { zoomReducer } from './slices/zoom';

export const rootReducer = combineReducers({
  app: appReducer,
  routing: routingReducer,
  ui: uiReducer,
  project: projectReducer,
  auth: authReducer,
  conversation: conversationReducer,
  dataView: dataViewReducer,
  zoom: zoomReducer,
  [queryApi.reducerPath]: queryApi.reducer,
});

export type RootState = ReturnType<typeof rootReducer>;

// Every slice's default, with the stored preferences read now.
export function createInitialState(): RootState {
  return configureStore({ reducer: rootReducer }).getState();
}

// What asynchronous actions and cache requests reach beyond the store.
export interface StoreServices {
  corvane: CorvaneHttpClientApi;
}

export function createStore(
  initialState: RootState = createInitialState(),
  services: StoreServices = { corvane: CorvaneHttpClient },
) {
  const store = configureStore({
    reducer: rootReducer,
    preloadedState: initialState,
    middleware: (getDefaultMiddleware) =>
      new Tuple(
        queryApi.middleware,
        liveEvents.middleware,
        sessionExpiry.middleware,
        zoomPersistence.middleware,
      ).concat(getDefaultMiddleware({ thunk: { extraArgument: services } })),
  });
  setupListeners(store.dispatch);
  return store;
}

export type AppStore = ReturnType<typeof createStore>;
export type AppDispatch = AppStore['dispatch'];
