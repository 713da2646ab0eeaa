export { TermsModal, type TermsModalProps } from './TermsModal';
export { useTermsOpen } from './useTermsOpen';
