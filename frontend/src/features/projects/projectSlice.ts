import { createAsyncThunk, createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { DataApiClient } from '../../clients/dataApiClient';
import { selectIdentity } from '../../app/identity';
import type { RootState } from '../../app/store';
import { buildIdentityHeaders } from '../../clients/identityHeaders';

export type AppPreviewStatus = 'stopped' | 'starting' | 'running' | 'stopping' | 'error';

export interface ProjectRecord {
  id: string;
  name?: string | null;
  [field: string]: unknown;
}

export interface ProjectState {
  selected_project_id: string | null;
  selectedProject: { value: ProjectRecord | null; status: 'idle' | 'loading' | 'complete' | 'error' };
  // The newest read of the selected project's record. Only its answer is
  // taken: an answer for a project the user has left, or one read before a
  // newer read (a publish re-reads the record), would show an older or
  // another project's record.
  recordRead: string | null;
  selected_component_id: string | null;
  appPreview: { status: AppPreviewStatus; error: string | null; port: number | null };
  deployment: { status: string | null; error: string | null; isCheckingStatus: boolean };
  // Bumped by every publish or republish started (its "UPLOADING"): a status
  // check read before it knows nothing of it, and its answer is dropped.
  // Kept across selections, so that a check read before one never matches.
  publishes: number;
  // The projects whose publish or republish request is on its way: until
  // its answer, the service knows only of the deployment before it. Kept
  // across selections: back on one, its upload shows as under way (and is
  // not sent again) until it answers.
  uploadsOnTheirWay: string[];
  // Why the upload of a project failed while another was selected, until
  // its panel has told it (or the project is published again): by project.
  failedUploads: Record<string, string>;
  // Bumped by every start, restart and stop of the preview: the preview
  // frame is replaced, and with it whatever the app left in it.
  previewFrameEpoch: number;
}

export const initialProjectState: ProjectState = {
  selected_project_id: null,
  selectedProject: { value: null, status: 'idle' },
  recordRead: null,
  selected_component_id: null,
  appPreview: { status: 'stopped', error: null, port: null },
  deployment: { status: null, error: null, isCheckingStatus: false },
  publishes: 0,
  uploadsOnTheirWay: [],
  failedUploads: {},
  previewFrameEpoch: 0,
};

export const fetchProjectData = createAsyncThunk<ProjectRecord, { projectId: string }>(
  'project/fetchProjectData',
  async ({ projectId }, { getState }) => {
    const result = await DataApiClient.request<ProjectRecord>(`/ai-studio/projects/${encodeURIComponent(projectId)}`, {
      headers: buildIdentityHeaders(selectIdentity(getState() as RootState)),
    });
    return DataApiClient.unwrap(result) as ProjectRecord;
  },
);

// Changes no state; the preview reacts to the action itself.
export interface PreviewReloadTrigger {
  projectId: string;
  isTriggered: boolean;
  reloadHash?: string;
}

function isNewestRead(state: ProjectState, meta: { requestId: string; arg: { projectId: string } }): boolean {
  return meta.arg.projectId === state.selected_project_id && meta.requestId === state.recordRead;
}

const projectSlice = createSlice({
  name: 'project',
  initialState: initialProjectState,
  reducers: {
    setSelectedProjectId(state, action: PayloadAction<string | null>) {
      if (action.payload !== null && action.payload === state.selected_project_id) return;
      const { publishes, uploadsOnTheirWay, failedUploads } = state;
      const uploading = action.payload !== null && uploadsOnTheirWay.includes(action.payload);
      return {
        ...initialProjectState,
        selected_project_id: action.payload,
        publishes,
        uploadsOnTheirWay,
        failedUploads,
        deployment: { ...initialProjectState.deployment, status: uploading ? 'UPLOADING' : null },
      };
    },
    setSelectedComponentKey(state, action: PayloadAction<string | null>) {
      state.selected_component_id = action.payload;
    },
    triggerPreviewReload(_state, _action: PayloadAction<PreviewReloadTrigger>) {},
    setAppPreview(state, action: PayloadAction<Partial<ProjectState['appPreview']>>) {
      state.appPreview = { ...state.appPreview, ...action.payload };
    },
    newPreviewFrame(state) {
      state.previewFrameEpoch += 1;
    },
    // The status of a check or publish of another project than the one
    // selected now is not this project's: it is dropped. While its upload
    // is on its way, only the upload's own answer ends "UPLOADING".
    setDeploymentStatus(
      state,
      action: PayloadAction<{ projectId: string | null; status: string | null; error?: string | null }>,
    ) {
      const { projectId } = action.payload;
      if (projectId === null || projectId !== state.selected_project_id) return;
      if (action.payload.status === 'UPLOADING') {
        state.publishes += 1;
        delete state.failedUploads[projectId];
        if (!state.uploadsOnTheirWay.includes(projectId)) state.uploadsOnTheirWay.push(projectId);
      } else if (state.uploadsOnTheirWay.includes(projectId)) return;
      state.deployment.status = action.payload.status;
      state.deployment.error = action.payload.error ?? null;
    },
    // The publish or republish request was answered, whichever project is
    // selected now. On success its "UPLOADING" stays until a status check
    // tells what came of it; a failure sets its own status, or, for a
    // project the user has left, waits to be told back on it.
    uploadAnswered(state, action: PayloadAction<{ projectId: string | null; error?: string }>) {
      const { projectId, error } = action.payload;
      state.uploadsOnTheirWay = state.uploadsOnTheirWay.filter((id) => id !== projectId);
      if (projectId !== null && error !== undefined && projectId !== state.selected_project_id) {
        state.failedUploads[projectId] = error;
      }
    },
    uploadFailureTold(state, action: PayloadAction<string>) {
      delete state.failedUploads[action.payload];
    },
    setDeploymentCheckingStatus(state, action: PayloadAction<boolean>) {
      state.deployment.isCheckingStatus = action.payload;
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(fetchProjectData.pending, (state, action) => {
        if (action.meta.arg.projectId !== state.selected_project_id) return;
        state.recordRead = action.meta.requestId;
        state.selectedProject.status = 'loading';
      })
      .addCase(fetchProjectData.fulfilled, (state, action) => {
        if (!isNewestRead(state, action.meta)) return;
        state.selectedProject = { value: action.payload, status: 'complete' };
      })
      .addCase(fetchProjectData.rejected, (state, action) => {
        if (!isNewestRead(state, action.meta)) return;
        state.selectedProject = { value: null, status: 'error' };
      });
  },
});

export const {
  setSelectedProjectId,
  setSelectedComponentKey,
  triggerPreviewReload,
  setAppPreview,
  newPreviewFrame,
  setDeploymentStatus,
  uploadAnswered,
  uploadFailureTold,
  setDeploymentCheckingStatus,
} = projectSlice.actions;
export const projectReducer = projectSlice.reducer;

type ProjectRoot = { project: ProjectState };
export const getSelectedProjectId = (s: ProjectRoot) => s.project.selected_project_id;
export const getSelectedComponentName = (s: ProjectRoot) => s.project.selected_component_id;
export const getSelectedProjectName = (s: ProjectRoot) => s.project.selectedProject.value?.name ?? null;
export const getDeploymentState = (s: ProjectRoot) => s.project.deployment;
export const isUploading = (s: ProjectRoot, projectId: string | null) =>
  projectId !== null && s.project.uploadsOnTheirWay.includes(projectId);
export const getFailedUpload = (s: ProjectRoot, projectId: string | null) =>
  projectId === null ? null : (s.project.failedUploads[projectId] ?? null);
