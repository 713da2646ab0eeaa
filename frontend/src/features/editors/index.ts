import { lazy } from 'react';

export { componentsApi } from './componentsEndpoints';

export const ProjectDetailsPage = lazy(() => import('./ProjectDetailsPage'));
