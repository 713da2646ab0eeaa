import { lazy } from 'react';

export { credentialKey } from './credentials';

// The pages and the bar under a project's pages, each loaded on first use.
export const DataViewsPage = lazy(() => import('./DataViewsPage'));
export const DataViewDetailPage = lazy(() => import('./DataViewDetailPage'));
export const DataSourceBar = lazy(() => import('./DataSourceBar'));
