import { lazy } from 'react';

export { useTermsOpen } from './useTermsOpen';
export type { TermsModalProps } from './TermsModal';

// The dialog, loaded when it first opens.
export const TermsModal = lazy(() => import('./TermsModal'));
