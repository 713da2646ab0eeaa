// Sign-in seams used by the root switch: the session initializer mounted
// beside the application, and the sign-in state the switch reads.

import { useEffect } from 'react';
import { useAppDispatch, useAppStore } from '../store/hooks';
import { getInitialization, waitForBackend } from '../store/slices/app';

// Starts the page's session work once: the wait for the application's
// Python service.
export function AuthSessionInitializer() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  useEffect(() => {
    if (getInitialization(store.getState()).status !== 'idle') return;
    void dispatch(waitForBackend());
  }, [dispatch, store]);
  return null;
}

// Whether the studio settings are still being fetched for a signed-in user.
export function useStudioSettingsLoading(): boolean {
  return false;
}
