import { lazy } from 'react';

export { docsSiteLink } from './docsSite';
export { getIsDocsPanelOpen, referenceReducer, setIsDocsPanelOpen, toggleDocsPanel } from './referenceSlice';

// The reference panel, loaded on first open of a page that shows it.
export const ReferencePanel = lazy(() => import('./ReferencePanel'));
