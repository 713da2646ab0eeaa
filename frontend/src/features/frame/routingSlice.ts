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
