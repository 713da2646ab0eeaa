import { lazy } from 'react';

export { OnboardingWelcomeModal, type OnboardingWelcomeModalProps } from './OnboardingWelcomeModal';

// The tour over a page whenever the store asks for it, loaded on first use.
export const OnboardingGate = lazy(() => import('./OnboardingGate'));
