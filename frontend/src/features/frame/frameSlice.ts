import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { navigateTo } from '../../app/navigation';
import { readLocal, STORAGE_KEYS, writeLocal } from '../../clients/storage';
import { setSelectedProjectId } from '../projects';

// What the frame shows around the page: the sidebar, its dialogs (about,
// tips, live support) and the guard that holds a navigation while an
// earlier component version is viewed.

export interface PendingNavigation {
  app: string;
  path: string[];
  componentKey?: string | null;
}

export interface FrameState {
  isSidebarOpen: boolean;
  showOnboardingModal: boolean;
  onboardingModalAllowPermanentDismissal: boolean;
  onboardingDontShowAgain: boolean;
  isFeaturebaseModalOpen: boolean;
  isFeaturebaseInitialized: boolean;
  isViewingPreviousVersion: boolean;
  pendingNavigation: PendingNavigation | null;
  isAboutModalOpen: boolean;
}

function storedOnboardingDontShow(): boolean {
  return readLocal(STORAGE_KEYS.onboardingDontShow, 'Failed to retrieve persisted onboarding preference:') === 'true';
}

// The defaults, with the stored preference read at this moment.
export function defaultFrameState(): FrameState {
  return {
    isSidebarOpen: true,
    showOnboardingModal: false,
    onboardingModalAllowPermanentDismissal: false,
    onboardingDontShowAgain: storedOnboardingDontShow(),
    isFeaturebaseModalOpen: false,
    isFeaturebaseInitialized: false,
    isViewingPreviousVersion: false,
    pendingNavigation: null,
    isAboutModalOpen: false,
  };
}

const frameSlice = createSlice({
  name: 'frame',
  initialState: defaultFrameState,
  reducers: {
    setIsSidebarOpen(state, action: PayloadAction<boolean>) {
      state.isSidebarOpen = action.payload;
    },
    toggleIsSidebarOpen(state) {
      state.isSidebarOpen = !state.isSidebarOpen;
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
        if (action.payload.app !== 'project-details') state.showOnboardingModal = false;
      });
  },
});

export const {
  setIsSidebarOpen,
  toggleIsSidebarOpen,
  setShowOnboardingModal,
  setOnboardingDontShowAgain,
  setIsFeaturebaseModalOpen,
  setIsFeaturebaseInitialized,
  setIsViewingPreviousVersion,
  setPendingNavigation,
  setIsAboutModalOpen,
} = frameSlice.actions;
export const frameReducer = frameSlice.reducer;

type FrameRoot = { frame: FrameState };
export const getIsSidebarOpen = (s: FrameRoot) => s.frame.isSidebarOpen;
export const getShowOnboardingModal = (s: FrameRoot) => s.frame.showOnboardingModal;
export const getOnboardingModalAllowPermanentDismissal = (s: FrameRoot) =>
  s.frame.onboardingModalAllowPermanentDismissal;
export const getOnboardingDontShowAgain = (s: FrameRoot) => s.frame.onboardingDontShowAgain;
export const getIsFeaturebaseModalOpen = (s: FrameRoot) => s.frame.isFeaturebaseModalOpen;
export const getIsFeaturebaseInitialized = (s: FrameRoot) => s.frame.isFeaturebaseInitialized;
export const getIsViewingPreviousVersion = (s: FrameRoot) => s.frame.isViewingPreviousVersion;
export const getPendingNavigation = (s: FrameRoot) => s.frame.pendingNavigation;
export const getIsAboutModalOpen = (s: FrameRoot) => s.frame.isAboutModalOpen;
