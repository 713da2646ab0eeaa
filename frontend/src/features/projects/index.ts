import { lazy } from 'react';

export { NewProjectButton } from './NewProjectButton';
export { conversationReducer } from './conversationSlice';
export { dataViewReducer } from './dataViewSlice';
export { applyLiveEvent, createLiveEvents } from './liveEvents';
export { componentPath, componentTagId, projectPath } from './paths';
export type { ProjectItem } from './projectList';
export {
  fetchProjectData,
  getSelectedProjectId,
  projectReducer,
  setAppPreview,
  setDeploymentStatus,
  setSelectedComponentKey,
  setSelectedProjectId,
} from './projectSlice';
export type { ProjectState } from './projectSlice';
export { projectsApi, useGetProjectsListQuery } from './projectsEndpoints';
export { dataViewsApi } from './dataViewsEndpoints';
export { suggestionsApi } from './suggestionsEndpoints';
export { useDataViewsSwitch } from './useNewProject';

export const ProjectsPage = lazy(() => import('./ProjectsPage'));
