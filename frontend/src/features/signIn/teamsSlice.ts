import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { SIGN_OUT_TYPE } from './authSlice';

// The user's choice of team, one for every user of the team selection (the
// bar's selector, the projects page, "New project", the window title).
export interface TeamChoice {
  // The newest choice until the service's list names it (or its sending
  // failed): shown in place of the list's.
  pending: string | null;
  // The choice to send once the one on its way has answered.
  queued: string | null;
  sending: boolean;
  // When the last choice was sent (ms): a list read after it is the
  // service's word.
  sentAt: number;
  // Why the last choice did not take effect, until the next one.
  failure: string | null;
  // Counts the signed-in sessions: a sending of an earlier one ends
  // without touching this one's choice.
  session: number;
}

// Whose service-side session has started (teams are listed only then).
export interface TeamsState {
  sessionStartedFor: string | null;
  choice: TeamChoice;
}

const noChoice = (session: number): TeamChoice => ({
  pending: null,
  queued: null,
  sending: false,
  sentAt: 0,
  failure: null,
  session,
});

const initialState: TeamsState = { sessionStartedFor: null, choice: noChoice(0) };

const teamsSlice = createSlice({
  name: 'teams',
  initialState,
  reducers: {
    sessionStarted(state, action: PayloadAction<string | null>) {
      state.sessionStartedFor = action.payload;
    },
    teamChosen(state, action: PayloadAction<string>) {
      state.choice.pending = action.payload;
      state.choice.queued = action.payload;
      state.choice.failure = null;
    },
    teamSendingStarted(state) {
      state.choice.sending = true;
    },
    teamChoiceTaken(state) {
      state.choice.queued = null;
    },
    teamChoiceFailed(state, action: PayloadAction<{ session: number; failure: string }>) {
      if (state.choice.session !== action.payload.session) return;
      state.choice.pending = null;
      state.choice.failure = action.payload.failure;
    },
    teamSendingEnded(state, action: PayloadAction<{ session: number; at: number }>) {
      if (state.choice.session !== action.payload.session) return;
      state.choice.sending = false;
      state.choice.sentAt = action.payload.at;
    },
    teamChoiceSettled(state) {
      state.choice.pending = null;
    },
  },
  extraReducers: (builder) => {
    builder.addMatcher(
      (action) => action.type === `${SIGN_OUT_TYPE}/fulfilled` || action.type === `${SIGN_OUT_TYPE}/rejected`,
      (state) => ({ sessionStartedFor: null, choice: noChoice(state.choice.session + 1) }),
    );
  },
});

export const {
  sessionStarted,
  teamChosen,
  teamSendingStarted,
  teamChoiceTaken,
  teamChoiceFailed,
  teamSendingEnded,
  teamChoiceSettled,
} = teamsSlice.actions;
export const teamsReducer = teamsSlice.reducer;
