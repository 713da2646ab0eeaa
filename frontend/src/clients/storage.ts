// The web view's local and session storage behind guarded reads and writes:
// a failure is logged as a warning and the caller's default applies, so the
// store never fails because of storage.

export const STORAGE_KEYS = {
  themePreference: 'theme_preference',
  layoutMode: 'layout_mode',
  onboardingDontShow: 'velmora-studio-onboarding-dont-show',
  onboardingViewCount: 'velmora-studio-onboarding-view-count',
  zoomLevel: 'velmora_studio_zoom_level',
  dismissedNotificationBanner: 'dismissedNotificationBanner',
  projectsSortField: 'projectsSortField',
  projectsSortDirection: 'projectsSortDirection',
} as const;

export function readLocal(key: string, failureMessage: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    console.warn(failureMessage, error);
    return null;
  }
}

export function writeLocal(key: string, value: string, failureMessage: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn(failureMessage, error);
  }
}
