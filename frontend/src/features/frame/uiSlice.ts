import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { navigateTo } from '../../app/navigation';
import { readLocal, STORAGE_KEYS, writeLocal } from '../../clients/storage';
import { setSelectedProjectId } from '../projects';

export type ColorScheme = 'light' | 'dark';
export type ThemePreference = 'system' | 'light' | 'dark';
export type LayoutMode = 'horizontal' | 'vertical';

export interface PendingNavigation {
  app: string;
  path: string[];
  componentKey?: string | null;
}

export interface UiState {
  isSidebarOpen: boolean;
  colorScheme: ColorScheme;
  themePreference: ThemePreference;
  isAddChartModalOpen: boolean;
  isDocsPanelOpen: boolean;
  showOnboardingModal: boolean;
  onboardingModalAllowPermanentDismissal: boolean;
  onboardingDontShowAgain: boolean;
  layoutMode: LayoutMode;
  isFeaturebaseModalOpen: boolean;
  isFeaturebaseInitialized: boolean;
  isViewingPreviousVersion: boolean;
  pendingNavigation: PendingNavigation | null;
  isAboutModalOpen: boolean;
}

function storedThemePreference(): ThemePreference {
  const value = readLocal(STORAGE_KEYS.themePreference, 'Failed to retrieve persisted theme preference:');
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

function storedLayoutMode(): LayoutMode {
  const value = readLocal(STORAGE_KEYS.layoutMode, 'Failed to retrieve persisted layout mode:');
  return value === 'vertical' || value === 'horizontal' ? value : 'horizontal';
}

function storedOnboardingDontShow(): boolean {
  return readLocal(STORAGE_KEYS.onboardingDontShow, 'Failed to retrieve persisted onboarding preference:') === 'true';
}

// The defaults, with the stored preferences read at this moment.
export function defaultUiState(): UiState {
  return {
    isSidebarOpen: true,
    colorScheme: 'light',
    themePreference: storedThemePreference(),
    isAddChartModalOpen: false,
    isDocsPanelOpen: false,
    showOnboardingModal: false,
    onboardingModalAllowPermanentDismissal: false,
    onboardingDontShowAgain: storedOnboardingDontShow(),
    layoutMode: storedLayoutMode(),
    isFeaturebaseModalOpen: false,
    isFeaturebaseInitialized: false,
    isViewingPreviousVersion: false,
    pendingNavigation: null,
    isAboutModalOpen: false,
  };
}

const uiSlice = createSlice({
  name: 'ui',
  initialState: defaultUiState,
  reducers: {
    setIsSidebarOpen(state, action: PayloadAction<boolean>) {
      state.isSidebarOpen = action.payload;
    },
    toggleIsSidebarOpen(state) {
      state.isSidebarOpen = !state.isSidebarOpen;
    },
    setColorScheme(state, action: PayloadAction<ColorScheme>) {
      state.colorScheme = action.payload;
    },
    setThemePreference(state, action: PayloadAction<ThemePreference>) {
      state.themePreference = action.payload;
      writeLocal(STORAGE_KEYS.themePreference, action.payload, 'Failed to persist theme preference:');
    },
    setIsAddChartModalOpen(state, action: PayloadAction<boolean>) {
      state.isAddChartModalOpen = action.payload;
    },
    toggleAddChartModal(state) {
      state.isAddChartModalOpen = !state.isAddChartModalOpen;
    },
    setIsDocsPanelOpen(state, action: PayloadAction<boolean>) {
      state.isDocsPanelOpen = action.payload;
    },
    toggleDocsPanel(state) {
      state.isDocsPanelOpen = !state.isDocsPanelOpen;
    },
    setShowOnboardingModal(
      state,
      action: PayloadAction<boolean | { show: boolean; allowPermanentDismissal?: boolean }>,
    ) {
      if (typeof action.payload === 'boolean') {
        state.showOnboardingModal = action.payload;
      } else {
        state.showOnboardingModal = action.payload.show;
        state.onboardingModalAllowPermanentDismissal = action.payload.allowPermanentDismissal ?? false;
      }
    },
    setOnboardingDontShowAgain(state, action: PayloadAction<boolean>) {
      state.onboardingDontShowAgain = action.payload;
      writeLocal(
        STORAGE_KEYS.onboardingDontShow,
        action.payload ? 'true' : 'false',
        "Failed to persist onboarding don't show preference:",
      );
    },
    setLayoutMode(state, action: PayloadAction<LayoutMode>) {
      state.layoutMode = action.payload;
      writeLocal(STORAGE_KEYS.layoutMode, action.payload, 'Failed to persist layout mode:');
    },
    setIsFeaturebaseModalOpen(state, action: PayloadAction<boolean>) {
      state.isFeaturebaseModalOpen = action.payload;
    },
    setIsFeaturebaseInitialized(state, action: PayloadAction<boolean>) {
      state.isFeaturebaseInitialized = action.payload;
    },
    setIsViewingPreviousVersion(state, action: PayloadAction<boolean>) {
      state.isViewingPreviousVersion = action.payload;
    },
    setPendingNavigation(state, action: PayloadAction<PendingNavigation | null>) {
      state.pendingNavigation = action.payload;
    },
    setIsAboutModalOpen(state, action: PayloadAction<boolean>) {
      state.isAboutModalOpen = action.payload;
    },
  },
  extraReducers: (builder) => {
    builder
      .addCase(setSelectedProjectId, (state) => {
        state.isSidebarOpen = true;
      })
      .addCase(navigateTo, (state, action) => {
        state.isAddChartModalOpen = false;
        if (action.payload.app !== 'project-details') state.showOnboardingModal = false;
      });
  },
});

export const {
  setIsSidebarOpen,
  toggleIsSidebarOpen,
  setColorScheme,
  setThemePreference,
  setIsAddChartModalOpen,
  toggleAddChartModal,
  setIsDocsPanelOpen,
  toggleDocsPanel,
  setShowOnboardingModal,
  setOnboardingDontShowAgain,
  setLayoutMode,
  setIsFeaturebaseModalOpen,
  setIsFeaturebaseInitialized,
  setIsViewingPreviousVersion,
  setPendingNavigation,
  setIsAboutModalOpen,
} = uiSlice.actions;
export const uiReducer = uiSlice.reducer;

type UiRoot = { ui: UiState };
export const getColorScheme = (s: UiRoot) => s.ui.colorScheme;
export const getThemePreference = (s: UiRoot) => s.ui.themePreference;
export const getIsSidebarOpen = (s: UiRoot) => s.ui.isSidebarOpen;
export const getIsAddChartModalOpen = (s: UiRoot) => s.ui.isAddChartModalOpen;
export const getIsDocsPanelOpen = (s: UiRoot) => s.ui.isDocsPanelOpen;
export const getShowOnboardingModal = (s: UiRoot) => s.ui.showOnboardingModal;
export const getOnboardingModalAllowPermanentDismissal = (s: UiRoot) => s.ui.onboardingModalAllowPermanentDismissal;
export const getOnboardingDontShowAgain = (s: UiRoot) => s.ui.onboardingDontShowAgain;
export const getLayoutMode = (s: UiRoot) => s.ui.layoutMode;
export const getIsFeaturebaseModalOpen = (s: UiRoot) => s.ui.isFeaturebaseModalOpen;
export const getIsFeaturebaseInitialized = (s: UiRoot) => s.ui.isFeaturebaseInitialized;
export const getIsViewingPreviousVersion = (s: UiRoot) => s.ui.isViewingPreviousVersion;
export const getPendingNavigation = (s: UiRoot) => s.ui.pendingNavigation;
export const getIsAboutModalOpen = (s: UiRoot) => s.ui.isAboutModalOpen;
