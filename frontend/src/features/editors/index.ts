import { lazy } from 'react';

export { editorsReducer, setIsAddChartModalOpen, setLayoutMode } from './editorsSlice';
export { componentsApi } from './componentsEndpoints';
export { useReportSources } from './reportSources';

export const ProjectDetailsPage = lazy(() => import('./ProjectDetailsPage'));
