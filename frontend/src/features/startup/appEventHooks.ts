import { useEffect, useState } from 'react';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getBackendSessionID, saveBackendSessionID } from '../../app/appSlice';

export interface LatestAppEvent {
  latestEvent: [string, string] | null;
  eventType: string | null;
  payload: string | null;
}

// The newest app event the native side kept, fetched once on mount.
export function useLatestAppEvent(): LatestAppEvent {
  const [latestEvent, setLatestEvent] = useState<[string, string] | null>(null);
  useEffect(() => {
    let mounted = true;
    ShellWrapper.invoke('get_latest_app_event')
      .then((event) => {
        if (mounted) setLatestEvent(event ?? null);
      })
      .catch((error: unknown) => console.error('Failed to get latest app event:', error));
    return () => {
      mounted = false;
    };
  }, []);
  return { latestEvent, eventType: latestEvent?.[0] ?? null, payload: latestEvent?.[1] ?? null };
}

// The backend session id from the store, fetched from the native side when
// the store has none.
export function useBackendSessionID(): { backendSessionID: string } {
  const dispatch = useAppDispatch();
  const backendSessionID = useAppSelector(getBackendSessionID);
  useEffect(() => {
    if (backendSessionID !== '') return;
    ShellWrapper.invoke('get_backend_session_id')
      .then((id) => dispatch(saveBackendSessionID(id)))
      .catch((error: unknown) => console.error('Failed to get backend session ID:', error));
  }, [backendSessionID, dispatch]);
  return { backendSessionID };
}
