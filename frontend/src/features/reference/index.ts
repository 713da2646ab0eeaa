import { lazy } from 'react';

export { docsSiteLink } from './docsSite';

// The reference panel, loaded on first open of a page that shows it.
export const ReferencePanel = lazy(() => import('./ReferencePanel'));
