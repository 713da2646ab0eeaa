// Learns where the application's Python service listens: asks the native
// side at once and then every second, until the service "src_backend" is
// listed. The attempts are counted from the start-up task's latest sign of
// life, not from mount: a first environment can take many minutes to set
// up, and the task waits without a time limit while the user reads the
// warnings of failed system checks. After the attempts run out it says so,
// but asks on at a slower pace: uv says nothing while it downloads, and the
// service may still come; a sign of life brings back the pace of one a
// second. Once the start-up has stopped with a failure that nothing
// follows, it stops asking.

import { useEffect, useRef, useState } from 'react';
import { track } from '../../clients/analytics';
import { DataApiClient } from '../../clients/dataApiClient';
import { errorMessage } from '../../errors';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { useAppSelector, useAppStore } from '../../app/hooks';
import { getBackendURL, getStartupStopped, saveBackendConnectionInfo } from '../../app/appSlice';

export const BACKEND_SERVICE_NAME = 'src_backend';
export const POLL_TIMEOUT_TEXT = 'Timed out connecting to the backend after multiple attempts.';
export const SLOW_POLL_INTERVAL_MS = 10_000;

export interface ConnectionPollOptions {
  intervalMs?: number;
  maxAttempts?: number;
  // The pace once the attempts have run out.
  slowIntervalMs?: number;
}

export interface ConnectionPollState {
  // The attempts ran out since the last sign of life; it asks on slowly.
  waitingLong: boolean;
}

export interface StartupLiveness {
  // Changes whenever the start-up task reports a step or the user lets it go
  // on: the attempts count afresh from there.
  signOfLife: number;
  // The task waits for the user, for as long as the user takes: no attempt
  // made meanwhile counts.
  waitingForUser: boolean;
}

export function useBackendConnectionInfo(
  onError: (text: string) => void,
  options: ConnectionPollOptions = {},
  liveness: StartupLiveness = { signOfLife: 0, waitingForUser: false },
): ConnectionPollState {
  const { intervalMs = 1000, maxAttempts = 300, slowIntervalMs = SLOW_POLL_INTERVAL_MS } = options;
  const store = useAppStore();
  const reportError = useRef(onError);
  reportError.current = onError;
  // Attempts made in all, and how many of them were made before the count
  // last started afresh.
  const count = useRef({ made: 0, before: 0 });
  const waiting = useRef(liveness.waitingForUser);
  waiting.current = liveness.waitingForUser;
  const stopped = useAppSelector(getStartupStopped);
  const stop = useRef<() => void>(() => undefined);
  const [waitingLong, setWaitingLong] = useState(false);
  // Set by the running poll: counts afresh and, after a time-out, brings
  // back the normal pace at once.
  const revive = useRef<() => void>(() => undefined);

  useEffect(() => {
    if (getBackendURL(store.getState()) !== null || getStartupStopped(store.getState())) return;
    console.log('Initializing connection info fetch');
    const startedAt = Date.now();
    const elapsed = () => Date.now() - startedAt;
    track('app_backend_connection_requested');

    count.current = { made: 0, before: 0 };
    let ended = false;
    let unmounted = false;
    let slow = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stopTimer = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };

    // True when the address was found.
    const attempt = async (): Promise<boolean> => {
      console.log('Requesting backend connection info');
      const number = ++count.current.made;
      let address: { host: string; port: number } | undefined;
      try {
        const info = await ShellWrapper.invoke('get_backend_connection_info');
        address = info?.services?.find((service) => service.name === BACKEND_SERVICE_NAME);
      } catch (error) {
        // Attempts do not wait for each other: one answered after another
        // found the address, or after the poll ended, has nothing to add.
        if (unmounted || ended) return false;
        const text = `Failed to get backend connection info: ${errorMessage(error)}`;
        console.error(text);
        reportError.current(text);
        track('app_backend_connection_failed', { error_message: text, attempts: number, duration_ms: elapsed() });
        return false;
      }
      if (unmounted || ended) return false;
      if (!address) {
        console.log('No connection information available yet');
        return false;
      }
      ended = true;
      stopTimer();
      // Found, however late: the screen no longer says it waits for it.
      setWaitingLong(false);
      const { host, port } = address;
      console.log('Backend connection info found:', { host, port });
      track('app_backend_connection_success', { attempts: number, duration_ms: elapsed(), host, port });
      DataApiClient.setBaseUrl(`http://${host}:${port}`);
      store.dispatch(saveBackendConnectionInfo({ host, port }));
      return true;
    };

    stop.current = () => {
      if (ended) return;
      ended = true;
      stopTimer();
      console.log('The start-up has stopped; no longer asking for the backend connection info.');
    };
    // One tick of the pace: the time-out, or one more attempt.
    const tick = () => {
      timer = undefined;
      const attempts = count.current.made;
      if (waiting.current) count.current.before = attempts;
      if (!slow && attempts - count.current.before >= maxAttempts) {
        slow = true;
        console.error('Timed out waiting for backend connection');
        setWaitingLong(true);
        track('app_backend_connection_timeout', { attempts, duration_ms: elapsed() });
      } else {
        void attempt();
      }
      schedule();
    };
    const schedule = () => {
      if (!ended && timer === undefined) timer = setTimeout(tick, slow ? slowIntervalMs : intervalMs);
    };
    revive.current = () => {
      count.current.before = count.current.made;
      if (!slow) return;
      slow = false;
      setWaitingLong(false);
      stopTimer();
      schedule();
    };
    // The pace starts with the first attempt, not with its answer: an
    // answer that never comes does not stop the poll.
    void attempt();
    schedule();

    return () => {
      unmounted = true;
      stop.current = () => undefined;
      revive.current = () => undefined;
      console.log('component unmounting, stopping fetch of connection info.');
      stopTimer();
      if (!ended) track('app_backend_connection_unmounted', { attempts: count.current.made, duration_ms: elapsed() });
    };
  }, [store, intervalMs, maxAttempts, slowIntervalMs]);

  useEffect(() => {
    if (stopped) stop.current();
  }, [stopped]);

  // A change, not the first value: the first attempt at mount already counts.
  const lastSign = useRef(liveness.signOfLife);
  useEffect(() => {
    if (lastSign.current === liveness.signOfLife) return;
    lastSign.current = liveness.signOfLife;
    revive.current();
  }, [liveness.signOfLife]);

  return { waitingLong };
}
