import { lazy } from 'react';

export { NewProjectButton } from './NewProjectButton';
export {
  conversationReducer,
  failedSendTold,
  getFailedSend,
  getSelectedArtifact,
  sendFailedAway,
  setSelectedArtifact,
  setTyping,
} from './conversationSlice';
export { dataViewReducer, getCredentialValues, updateCredentialValue } from './dataViewSlice';
export { applyLiveEvent, createLiveEvents } from './liveEvents';
export { newProjectReducer } from './newProjectSlice';
export { componentPath, componentTagId, projectPath } from './paths';
export { DRAFT_NAME } from './projectList';
export type { ProjectItem } from './projectList';
export {
  fetchProjectData,
  getSelectedProjectId,
  isUploading,
  newPreviewFrame,
  projectReducer,
  setAppPreview,
  setDeploymentCheckingStatus,
  setDeploymentStatus,
  uploadAnswered,
  uploadFailureTold,
  getFailedUpload,
  setSelectedComponentKey,
  setSelectedProjectId,
  triggerPreviewReload,
} from './projectSlice';
export type { ProjectRecord, ProjectState } from './projectSlice';
export { projectsApi, useGetProjectsListQuery } from './projectsEndpoints';
export { dataViewsApi, type DataViewRecord } from './dataViewsEndpoints';
export { suggestionsApi } from './suggestionsEndpoints';
export { useDataViewsSwitch } from './useNewProject';

export const ProjectsPage = lazy(() => import('./ProjectsPage'));
