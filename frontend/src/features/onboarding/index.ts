export { OnboardingWelcomeModal, type OnboardingWelcomeModalProps } from './OnboardingWelcomeModal';
export { OnboardingGate } from './OnboardingGate';
