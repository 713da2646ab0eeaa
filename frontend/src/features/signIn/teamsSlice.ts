import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { SIGN_OUT_TYPE } from './authSlice';

// Whose service-side session has started (teams are listed only then).
export interface TeamsState {
  sessionStartedFor: string | null;
}

const initialState: TeamsState = { sessionStartedFor: null };

const teamsSlice = createSlice({
  name: 'teams',
  initialState,
  reducers: {
    sessionStarted(state, action: PayloadAction<string | null>) {
      state.sessionStartedFor = action.payload;
    },
  },
  extraReducers: (builder) => {
    builder.addMatcher(
      (action) => action.type === `${SIGN_OUT_TYPE}/fulfilled` || action.type === `${SIGN_OUT_TYPE}/rejected`,
      () => initialState,
    );
  },
});

export const { sessionStarted } = teamsSlice.actions;
export const teamsReducer = teamsSlice.reducer;
