// The session initializer mounted beside the application root: it restores
// a stored session at start, waits for the Python service, follows deep
// links with a sign-in code, keeps the access token fresh and starts the
// browser tracing.

import { useEffect, useRef } from 'react';
import { startBrowserTracing } from '../../clients/tracing';
import { detectAuthMethod, isRefreshDue, REFRESH_LEAD_MS } from '../../clients/signIn/tokens';
import { errorMessage } from '../../errors';
import { ShellWrapper, type Unlisten } from '../../shell/ShellWrapper';
import { settingsApi, useGetStudioSettingsQuery } from './settingsEndpoints';
import { exchangeCodeForToken } from './cloudSignIn';
import { refreshUserToken } from './refresh';
import { isSuperseded } from './authCommon';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import type { AppStore } from '../../app/store';
import { getInitialization, getStartupStopped, waitForBackend } from '../../app/appSlice';
import { isAuthenticated, setAuthLoading, setAuthMethod, setTessalBastionUrls, setUnauthenticated } from './authSlice';

export interface SessionTiming {
  minRefreshTimerMs: number;
  deepLinkRetryMs: number;
  // How long the restore waits for the backend's HTTP port.
  backendPortWaitMs: number;
}

// The native start-up publishes the backend's port only after its update
// check (limited to 5 s) and once the backend listens, which it waits for
// through 30 health checks 500 ms apart before giving up; a port not known
// by then will not come.
export const STARTUP_BACKEND_PORT_WAIT_MS = 5_000 + 30 * 500;

export const DEFAULT_SESSION_TIMING: SessionTiming = {
  minRefreshTimerMs: 10_000,
  deepLinkRetryMs: 1000,
  backendPortWaitMs: STARTUP_BACKEND_PORT_WAIT_MS,
};

// What was started for this page's store; a second mount starts nothing.
const startedStores = new WeakSet<AppStore>();

async function restoreSession(store: AppStore, timing: SessionTiming): Promise<void> {
  const { dispatch } = store;
  const { corvane } = store.services;
  // The restore runs until the user begins something of their own ("Retry
  // Login", a sign-in): from then on it ends without a trace, whatever the
  // backend or the keychain answers, and leaves the page to them.
  const turn = store.getState().auth.turn;
  const left = () => store.getState().auth.turn !== turn;
  // A start-up that stopped before the backend came will not publish it.
  const givenUp = () => getStartupStopped(store.getState());
  const healthy = await corvane.isHealthy({ waitMs: timing.backendPortWaitMs, givenUp });
  if (left()) return;
  if (!healthy) {
    dispatch(setUnauthenticated());
    return;
  }
  try {
    const stored = await corvane.getRefreshToken();
    if (left()) return;
    if (stored.status !== 'success' || !stored.token) {
      dispatch(setUnauthenticated());
      return;
    }
    const method = detectAuthMethod(stored.token);
    if (method === null) {
      // Nothing could resume this session: show the sign-in.
      dispatch(setUnauthenticated());
      return;
    }
    dispatch(setAuthMethod(method));
    if (method === 'VELMORA_CLOUD') {
      // A restore the user overtook (a sign-in started meanwhile) ends quietly.
      await dispatch(refreshUserToken()).catch((error: unknown) => {
        if (!isSuperseded(error) && !left()) dispatch(setUnauthenticated());
      });
    }
  } catch (error) {
    if (left()) return;
    console.error('Error during auth initialization:', error);
    dispatch(setUnauthenticated());
  }
}

function usePlatformResume(store: AppStore): void {
  const dispatch = useAppDispatch();
  const method = useAppSelector((s) => s.auth.authMethod);
  const authenticated = useAppSelector(isAuthenticated);
  const initStatus = useAppSelector((s) => getInitialization(s).status);
  const settings = useGetStudioSettingsQuery();
  const resumed = useRef(false);
  const reread = useRef<string | null>(null);

  // The first read waits at most a minute for the service; after a slower
  // start it is read again once the service is ready.
  useEffect(() => {
    if (initStatus === 'success' && settings.isError && reread.current === null) {
      reread.current = settings.refetch().requestId;
    }
  }, [initStatus, settings]);

  useEffect(() => {
    if (method === 'TESSAL_BASTION' && authenticated) void settings.refetch();
    // Only the change of the signed-in platform state asks again.
  }, [method, authenticated]);

  useEffect(() => {
    if (resumed.current || method !== 'TESSAL_BASTION') return;
    if (settings.isError && !settings.isFetching && !authenticated) {
      // Final once the service failed, or once the read after its start failed.
      const final = initStatus === 'error' || (reread.current !== null && settings.requestId === reread.current);
      if (!final) return;
      resumed.current = true;
      console.warn('Studio settings could not be read; the Tessal Bastion session cannot be resumed.');
      dispatch(setUnauthenticated());
      return;
    }
    if (!settings.data) return;
    resumed.current = true;
    const { tb_client_url, custom_ai_provider_url } = settings.data;
    const current = store.getState().auth;
    if (tb_client_url || custom_ai_provider_url) {
      dispatch(
        setTessalBastionUrls({
          tessalBastionUrl: tb_client_url || current.tessalBastionUrl,
          aiProviderUrl: custom_ai_provider_url || null,
        }),
      );
    }
    if (store.getState().auth.tessalBastionUrl) {
      if (!isAuthenticated(store.getState())) {
        dispatch(refreshUserToken()).catch((error: unknown) => {
          if (isSuperseded(error)) return;
          console.error('Failed to refresh TESSAL_BASTION token on startup:', error);
          dispatch(setUnauthenticated());
        });
      }
    } else {
      console.warn('TESSAL_BASTION auth is enabled but tessalBastionUrl is missing; marking user as unauthenticated.');
      dispatch(setUnauthenticated());
    }
  }, [method, settings, authenticated, initStatus, dispatch, store]);
}

function useDeepLinks(timing: SessionTiming): void {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const ready = useAppSelector((s) => getInitialization(s).status === 'success');
  const authenticated = useAppSelector(isAuthenticated);
  useEffect(() => {
    if (!ready) return;
    let active = true;
    let unlisten: Unlisten | null = null;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const onUrls = (urls: string[]) => {
      for (const url of urls) {
        let code: string | null;
        try {
          code = new URL(url).searchParams.get('code');
        } catch (error) {
          console.error('Error parsing redirect URL:', error);
          continue;
        }
        if (code && !isAuthenticated(store.getState())) dispatch(exchangeCodeForToken(code)).catch(() => undefined);
      }
    };
    const register = () => {
      ShellWrapper.onOpenUrl(onUrls)
        .then((remove) => {
          if (active) unlisten = remove;
          else remove();
        })
        .catch((error: unknown) => {
          console.error('Failed to set up deep link listener:', error);
          console.debug('Trying to set up deep link listener again in 1 second...');
          if (active) retry = setTimeout(register, timing.deepLinkRetryMs);
        });
    };
    register();
    return () => {
      active = false;
      clearTimeout(retry);
      unlisten?.();
    };
  }, [ready, authenticated, dispatch, store, timing.deepLinkRetryMs]);
}

function useTokenFreshness(timing: SessionTiming): void {
  const dispatch = useAppDispatch();
  const authenticated = useAppSelector(isAuthenticated);
  const expiresAt = useAppSelector((s) => s.auth.tokenExpiresAt);
  const receivedAt = useAppSelector((s) => s.auth.tokenReceivedAt);

  // Each token gets one refresh, on a timer of its own. A token that is
  // within the lead time as it arrives (one that lives 180 s or less) waits
  // the shortest timer too: refreshed at once, it would be followed at once
  // by its successor's refresh, and so on without pause.
  useEffect(() => {
    if (!authenticated || expiresAt === null) return;
    const refresh = () =>
      void dispatch(refreshUserToken()).catch((error: unknown) =>
        console.error('Token refresh failed in proactive refresh:', errorMessage(error)),
      );
    const timer = setTimeout(refresh, Math.max(expiresAt - REFRESH_LEAD_MS - Date.now(), timing.minRefreshTimerMs));
    return () => clearTimeout(timer);
  }, [authenticated, expiresAt, dispatch, timing.minRefreshTimerMs]);

  useEffect(() => {
    if (!authenticated || expiresAt === null) return;
    // A token that has just arrived is not refreshed again on focus, even
    // when it lives no longer than the lead time.
    const onFocus = () => {
      if (isRefreshDue(expiresAt, receivedAt, timing.minRefreshTimerMs)) {
        void dispatch(refreshUserToken()).catch(() => undefined);
      }
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [authenticated, expiresAt, receivedAt, dispatch, timing.minRefreshTimerMs]);
}

function useBrowserTracing(): void {
  const ready = useAppSelector((s) => getInitialization(s).status === 'success');
  const { host, port } = useAppSelector((s) => s.app.backendConnectionInformation);
  const sessionId = useAppSelector((s) => s.app.backendSessionID);
  const deviceId = useAppSelector((s) => s.app.deviceId);
  useEffect(() => {
    if (!ready || host === '' || port === 0) return;
    void startBrowserTracing({ serviceBaseUrl: `http://${host}:${port}`, sessionId, deviceId });
  }, [ready, host, port, sessionId, deviceId]);
}

export function AuthSessionInitializer({ timing = DEFAULT_SESSION_TIMING }: { timing?: SessionTiming }) {
  const store = useAppStore();
  useEffect(() => {
    if (startedStores.has(store)) return;
    startedStores.add(store);
    store.dispatch(setAuthLoading());
    void restoreSession(store, timing);
    void store.dispatch(waitForBackend());
  }, [store, timing]);
  usePlatformResume(store);
  useDeepLinks(timing);
  useTokenFreshness(timing);
  useBrowserTracing();
  return null;
}

// Whether the studio settings are still being read for a signed-in user (the
// AI-proxy set-up prefills from them).
export function useStudioSettingsLoading(): boolean {
  const authenticated = useAppSelector(isAuthenticated);
  const settings = settingsApi.endpoints.getStudioSettings.useQueryState();
  return authenticated && settings.isLoading;
}
