import { lazy } from 'react';

export { getRouting, routingReducer } from './routingSlice';
export { useGuardedNavigate } from './guardedNavigate';
export {
  frameReducer,
  getIsViewingPreviousVersion,
  getPendingNavigation,
  setIsViewingPreviousVersion,
  setPendingNavigation,
  getOnboardingDontShowAgain,
  setIsSidebarOpen,
  setOnboardingDontShowAgain,
  setShowOnboardingModal,
} from './frameSlice';
export { getOnboardingModalAllowPermanentDismissal, getShowOnboardingModal } from './frameSlice';
export { useReducedMotion } from './useReducedMotion';
export { DialogCloseButton } from './DialogCloseButton';
export { useWindowTitle } from './useWindowTitle';
export { bannerCacheReducer } from './bannerCache';
export { LoginBanner } from './LoginBanner';

// The signed-in application's frame, loaded on first use.
export const AppFrame = lazy(() => import('./AppFrame'));
