// Application-wide facts: initialisation progress, the identities from the
// native side, the Python service's address and the update check.

import { createAsyncThunk, createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { ShellWrapper } from '../shell/ShellWrapper';
import { track } from '../clients/analytics';
import { waitForBackendReady, type ReadinessWaits } from '../clients/readiness';
import { errorMessage } from '../errors';
import { selectIdentity } from './identity';
import type { RootState } from './store';

export type InitializationStatus = 'idle' | 'loading' | 'success' | 'error';
export type UpdateStatus = 'checking' | 'available' | 'no_update' | 'error' | null;

export interface StartupLiveness {
  signsOfLife: number;
  waitingForUser: boolean;
}

export interface AppState {
  initialization: { status: InitializationStatus; error: string | null };
  backendSessionID: string;
  deviceId: string;
  appVersion: string;
  backendConnectionInformation: { host: string; port: number };
  // The native start-up has ended with a failure that nothing follows (an
  // installation it cannot run, a backend that never came up): the
  // service's address and the backend's port will not come, so nothing
  // keeps asking the native side for them.
  startupStopped: boolean;
  // What the start-up screen learns of the native start-up's progress: a
  // count bumped by each step it reports and by each "Continue Anyway", and
  // whether it waits for the user to acknowledge failed checks (for as long
  // as the user takes). The waits for the service count from the latest
  // sign of life and not while the start waits for the user.
  startupLiveness: StartupLiveness;
  update: { status: UpdateStatus; appVersion: string | null; note: string | null; error: string | null };
}

export const initialAppState: AppState = {
  initialization: { status: 'idle', error: null },
  backendSessionID: '',
  deviceId: '',
  appVersion: '0.0.1',
  backendConnectionInformation: { host: '', port: 0 },
  startupStopped: false,
  startupLiveness: { signsOfLife: 0, waitingForUser: false },
  update: { status: null, appVersion: null, note: null, error: null },
};

interface AppRoot {
  app: AppState;
}

// Waits for the Python service's address (stored by the start-up screen's
// poll) and then for its health check.
export const waitForBackend = createAsyncThunk<
  true,
  Partial<ReadinessWaits> | undefined,
  { rejectValue: { message: string } }
>('app/waitForBackend', async (waits, { getState, rejectWithValue }) => {
  try {
    const state = getState as () => RootState;
    await waitForBackendReady(
      () => state().app.backendConnectionInformation,
      () => selectIdentity(state()),
      waits,
      () => state().app.startupLiveness,
    );
    return true as const;
  } catch (error) {
    return rejectWithValue({ message: error instanceof Error ? error.message : 'Unknown initialization error' });
  }
});

interface UpdateResult {
  status: Exclude<UpdateStatus, null>;
  appVersion: string | null;
  note: string | null;
  error: string | null;
}

export const checkForStudioUpdates = createAsyncThunk<UpdateResult, void, { rejectValue: { message: string } }>(
  'app/checkForStudioUpdates',
  async (_, { rejectWithValue }) => {
    try {
      const update = await ShellWrapper.checkForUpdate();
      if (update) {
        track('install_available', { app_version: update.version });
        return { status: 'available', appVersion: update.version, note: update.body, error: null };
      }
      return { status: 'no_update', appVersion: null, note: null, error: null };
    } catch (error) {
      console.error('Failed to check for updates:', error);
      const reported =
        typeof error === 'string' ? error : error instanceof Error ? error.message : 'Unknown update lookup error';
      track('install_lookup_failed', { error_message: reported });
      return rejectWithValue({ message: typeof error === 'string' ? error : 'Failed to check for updates' });
    }
  },
);

const appSlice = createSlice({
  name: 'app',
  initialState: initialAppState,
  reducers: {
    saveBackendConnectionInfo(state, action: PayloadAction<{ host: string; port: number }>) {
      state.backendConnectionInformation = { host: action.payload.host, port: action.payload.port };
    },
    saveBackendSessionID(state, action: PayloadAction<string>) {
      state.backendSessionID = action.payload;
    },
    saveDeviceId(state, action: PayloadAction<string>) {
      state.deviceId = action.payload;
    },
    setAppVersion(state, action: PayloadAction<string>) {
      state.appVersion = action.payload;
    },
    markStartupStopped(state) {
      state.startupStopped = true;
    },
    startupSignOfLife(state) {
      state.startupLiveness.signsOfLife += 1;
    },
    setStartupWaitingForUser(state, action: PayloadAction<boolean>) {
      state.startupLiveness.waitingForUser = action.payload;
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(waitForBackend.pending, (state) => {
        state.initialization = { status: 'loading', error: null };
      })
      .addCase(waitForBackend.fulfilled, (state) => {
        state.initialization = { status: 'success', error: null };
      })
      .addCase(waitForBackend.rejected, (state, action) => {
        state.initialization = {
          status: 'error',
          error: action.payload?.message ?? errorMessage(action.error, 'Unknown initialization error'),
        };
      })
      .addCase(checkForStudioUpdates.pending, (state) => {
        state.update.status = 'checking';
        state.update.error = null;
      })
      .addCase(checkForStudioUpdates.fulfilled, (state, action) => {
        state.update = { ...action.payload };
      })
      .addCase(checkForStudioUpdates.rejected, (state, action) => {
        state.update.status = 'error';
        state.update.error = action.payload?.message ?? 'Failed to check for updates';
      });
  },
});

export const {
  saveBackendConnectionInfo,
  saveBackendSessionID,
  saveDeviceId,
  setAppVersion,
  markStartupStopped,
  startupSignOfLife,
  setStartupWaitingForUser,
} = appSlice.actions;
export const appReducer = appSlice.reducer;

export const getInitialization = (state: AppRoot) => state.app.initialization;
export const getBackendURL = (state: AppRoot): string | null => {
  const { host, port } = state.app.backendConnectionInformation;
  return host === '' || port === 0 ? null : `http://${host}:${port}`;
};
export const getStartupStopped = (state: AppRoot) => state.app.startupStopped;
export const getStartupLiveness = (state: AppRoot) => state.app.startupLiveness;
export const getUpdateStatus = (state: AppRoot) => state.app.update;
export const getAppVersion = (state: AppRoot) => state.app.appVersion;
export const getBackendSessionID = (state: AppRoot) => state.app.backendSessionID;
export const getDeviceId = (state: AppRoot) => state.app.deviceId;
