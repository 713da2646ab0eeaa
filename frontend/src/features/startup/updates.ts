import { useEffect } from 'react';
import { useAppDispatch } from '../../app/hooks';
import { checkForStudioUpdates } from '../../app/appSlice';

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

// Checks for a new version every hour; the check at launch is the native side's.
export function useHourlyUpdateCheck(intervalMs = UPDATE_CHECK_INTERVAL_MS): void {
  const dispatch = useAppDispatch();
  useEffect(() => {
    const timer = setInterval(() => void dispatch(checkForStudioUpdates()), intervalMs);
    return () => clearInterval(timer);
  }, [dispatch, intervalMs]);
}
