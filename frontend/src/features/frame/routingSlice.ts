import { createSlice } from '@reduxjs/toolkit';
import { navigateTo } from '../../app/navigation';
import { SIGN_OUT_TYPE } from '../signIn';

export interface RoutingState {
  app: string;
  path: string[];
  previousApp: string | null;
  previousPath: string[] | null;
}

export const initialRoutingState: RoutingState = { app: 'projects', path: [], previousApp: null, previousPath: null };

const signOutEnded = (action: { type: string }) =>
  action.type === `${SIGN_OUT_TYPE}/fulfilled` || action.type === `${SIGN_OUT_TYPE}/rejected`;

const routingSlice = createSlice({
  name: 'routing',
  initialState: initialRoutingState,
  reducers: {},
  extraReducers: (builder) => {
    builder
      .addCase(navigateTo, (state, action) => {
        // The page already shown: the page before it stays the one to go
        // back to.
        const { app, path } = action.payload;
        if (app === state.app && path.length === state.path.length && path.every((p, i) => p === state.path[i])) {
          return;
        }
        state.previousApp = state.app;
        state.previousPath = state.path;
        state.app = action.payload.app;
        state.path = action.payload.path;
      })
      .addMatcher(signOutEnded, () => initialRoutingState);
  },
});

export const routingReducer = routingSlice.reducer;
export const getRouting = (state: { routing: RoutingState }) => state.routing;

// The navigation target of the previous page, its path included ("data-view-
// detail/<id>"); null without one.
export function previousTarget({ previousApp, previousPath }: RoutingState): string | null {
  if (previousApp === null) return null;
  return [previousApp, ...(previousPath ?? [])].join('/');
}
