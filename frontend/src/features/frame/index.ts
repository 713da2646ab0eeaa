import { lazy } from 'react';

export { getRouting, routingReducer } from './routingSlice';
export { useGuardedNavigate } from './guardedNavigate';
export {
  getColorScheme,
  getIsAddChartModalOpen,
  getLayoutMode,
  getPendingNavigation,
  setIsViewingPreviousVersion,
  setPendingNavigation,
  getOnboardingDontShowAgain,
  getThemePreference,
  setColorScheme,
  setIsAddChartModalOpen,
  setIsDocsPanelOpen,
  setIsSidebarOpen,
  setLayoutMode,
  setOnboardingDontShowAgain,
  setShowOnboardingModal,
  setThemePreference,
  uiReducer,
} from './uiSlice';
export { getOnboardingModalAllowPermanentDismissal, getShowOnboardingModal } from './uiSlice';
export type { ColorScheme, ThemePreference } from './uiSlice';
export { useReducedMotion } from './useReducedMotion';
export { DialogCloseButton } from './DialogCloseButton';
export { useWindowTitle } from './useWindowTitle';
export { bannerCacheReducer } from './bannerCache';
export { LoginBanner } from './LoginBanner';

// The signed-in application's frame, loaded on first use.
export const AppFrame = lazy(() => import('./AppFrame'));
