import { lazy } from 'react';

export { getRouting, routingReducer } from './routingSlice';
export {
  frameReducer,
  getOnboardingDontShowAgain,
  setIsSidebarOpen,
  setOnboardingDontShowAgain,
  setShowOnboardingModal,
} from './frameSlice';
export { useWindowTitle } from './useWindowTitle';

// The signed-in application's frame, loaded on first use.
export const AppFrame = lazy(() => import('./AppFrame'));
