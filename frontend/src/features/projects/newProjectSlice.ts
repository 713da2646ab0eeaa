// The creation of a new project through a new data view. The projects page
// and the header's button start the same creation and read the same flag,
// so while one creation runs neither can start a second.

import { createAsyncThunk, createSlice } from '@reduxjs/toolkit';
import { failureSentence } from '../../clients/requestError';
import { markPlace, navigateTo } from '../../app/navigation';
import { dataViewsApi } from './dataViewsEndpoints';
import { projectsApi } from './projectsEndpoints';
import { setSelectedProjectId } from './projectSlice';

export interface NewProjectState {
  creating: boolean;
  // Why the last creation failed, for the page it was started on.
  error: string | null;
}

type State = {
  newProject: NewProjectState;
  routing: unknown;
  project: { selected_project_id: string | null };
};

export interface NewProjectArg {
  useDuckdb: boolean;
  now: number;
}

export const createProjectThroughDataView = createAsyncThunk<
  void,
  NewProjectArg,
  { state: State; rejectValue: string | null }
>(
  'newProject/create',
  async ({ useDuckdb, now }, { dispatch, getState, rejectWithValue }) => {
    // A creation the user left (by going to another page or project) goes
    // no further and takes them nowhere; what it made stays in the lists.
    const stillHere = markPlace(getState);
    try {
      const view = await dispatch(
        dataViewsApi.endpoints.createDataView.initiate({
          key: `data-view-${now}`,
          name: `Data View ${new Date(now).toLocaleDateString()}`,
          use_duckdb: useDuckdb,
        }),
      ).unwrap();
      if (!stillHere()) return;
      const project = (await dispatch(
        projectsApi.endpoints.createProjectFromDataView.initiate({ dataViewId: view.id }),
      ).unwrap()) as { project_id: string };
      if (!stillHere()) return;
      dispatch(setSelectedProjectId(project.project_id));
      dispatch(navigateTo(`data-view-detail/${view.id}`));
    } catch (error) {
      console.error('Failed to create data view:', error);
      // Told where it was started; a page the user has left says nothing.
      return rejectWithValue(stillHere() ? failureSentence('creating the project', error) : null);
    }
  },
  // Checked before the creation is marked as running, in the same call, so
  // two starts in one tick still make one project.
  { condition: (_arg, { getState }) => !getState().newProject.creating },
);

const newProjectSlice = createSlice({
  name: 'newProject',
  initialState: { creating: false, error: null } as NewProjectState,
  reducers: {
    clearNewProjectError: (state) => {
      state.error = null;
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(createProjectThroughDataView.pending, (state) => {
        state.creating = true;
        state.error = null;
      })
      .addCase(createProjectThroughDataView.fulfilled, (state) => {
        state.creating = false;
      })
      .addCase(createProjectThroughDataView.rejected, (state, action) => {
        state.creating = false;
        state.error = action.payload ?? null;
      });
  },
});

export const newProjectReducer = newProjectSlice.reducer;
export const { clearNewProjectError } = newProjectSlice.actions;
export const getCreatingNewProject = (s: State) => s.newProject.creating;
export const getNewProjectError = (s: State) => s.newProject.error;
