// Around all pages: which code the preview serves (its reload hash) and
// whether a reload is under way, kept from the port, the live events and
// the pages' own reloads (a deleted component).

import { addListener } from '@reduxjs/toolkit';
import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, type ReactNode } from 'react';
import { useAppDispatch, useAppSelector } from '../../../app/hooks';
import { getSelectedProjectId, triggerPreviewReload } from '../../projects';
import { fetchReloadHash, HASH_TIMING, readReloadHash, sleep, type HashTiming } from './previewProbes';
import { INITIAL_RELOAD, reloadStep, type ReloadEvent, type ReloadState } from './reloadTracking';

export interface PreviewReload extends ReloadState {
  startReload(): void;
  endReload(): void;
}

const ReloadContext = createContext<PreviewReload>({ ...INITIAL_RELOAD, startReload() {}, endReload() {} });

export function usePreviewReload(): PreviewReload {
  return useContext(ReloadContext);
}

export function PreviewReloadProvider({
  children,
  timing = HASH_TIMING,
}: {
  children: ReactNode;
  timing?: HashTiming;
}) {
  const dispatch = useAppDispatch();
  const projectId = useAppSelector(getSelectedProjectId);
  const port = useAppSelector((s) => s.project.appPreview.port);
  const [state, send] = useReducer((s: ReloadState, e: ReloadEvent) => reloadStep(s, e), INITIAL_RELOAD);

  useEffect(() => {
    send({ type: 'port-changed' });
    if (port === null) return;
    let cancelled = false;
    void readReloadHash(
      () => fetchReloadHash(port),
      sleep,
      timing,
      () => cancelled,
    ).then((hash) => {
      if (!cancelled) send({ type: 'initial-hash', hash });
    });
    return () => {
      cancelled = true;
    };
  }, [port, timing]);

  useEffect(() => {
    if (projectId === null) return;
    let cancelled = false;
    const stop = dispatch(
      addListener({
        actionCreator: triggerPreviewReload,
        effect: (action) => {
          const { projectId: id, isTriggered, reloadHash } = action.payload;
          if (id !== projectId) return;
          if (isTriggered) {
            send({ type: 'reload-triggered' });
            return;
          }
          if (port === null || !reloadHash) return;
          void readReloadHash(
            () => fetchReloadHash(port),
            sleep,
            timing,
            () => cancelled,
          ).then((served) => {
            if (!cancelled) send({ type: 'ready-checked', expected: reloadHash, served });
          });
        },
      }),
    ) as unknown as () => void;
    return () => {
      cancelled = true;
      stop();
    };
  }, [dispatch, projectId, port, timing]);

  const startReload = useCallback(() => send({ type: 'reload-triggered' }), []);
  const endReload = useCallback(() => send({ type: 'reload-cancelled' }), []);
  const value = useMemo(() => ({ ...state, startReload, endReload }), [state, startReload, endReload]);
  return <ReloadContext.Provider value={value}>{children}</ReloadContext.Provider>;
}
