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
export type { ColorScheme } from './uiSlice';
export { useWindowTitle } from './useWindowTitle';

// The signed-in application's frame, loaded on first use.
export const AppFrame = lazy(() => import('./AppFrame'));
