import { lazy } from 'react';

export const ProjectSetupPage = lazy(() => import('./ProjectSetupPage'));
