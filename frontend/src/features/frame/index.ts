import { lazy } from 'react';

export { getRouting, routingReducer } from './routingSlice';
export {
  getColorScheme,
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
