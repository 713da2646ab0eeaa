import { readLocal, STORAGE_KEYS, writeLocal } from '../../clients/storage';

// How often the tour was opened; unreadable counts as never.
export function readViewCount(): number {
  const stored = readLocal(STORAGE_KEYS.onboardingViewCount, 'Failed to read onboarding view count:');
  const count = stored === null ? 0 : Number.parseInt(stored, 10);
  return Number.isFinite(count) && count > 0 ? count : 0;
}

// Counts one more opening and answers the new count.
export function countView(): number {
  const count = readViewCount() + 1;
  writeLocal(STORAGE_KEYS.onboardingViewCount, String(count), 'Failed to save onboarding view count:');
  return count;
}
