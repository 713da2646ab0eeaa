// The project slice's preview operations and the hooks that drive them: the
// automatic start while the pages show a project, and the stop of the
// previous project's preview when another is chosen.

import { createAsyncThunk } from '@reduxjs/toolkit';
import { useEffect, useRef } from 'react';
import { DataApiClient } from '../../../clients/dataApiClient';
import { buildIdentityHeaders } from '../../../clients/identityHeaders';
import { selectIdentity } from '../../../app/identity';
import { useAppDispatch, useAppSelector, useAppStore } from '../../../app/hooks';
import { getSelectedProjectId, newPreviewFrame, setAppPreview } from '../../projects';
import {
  restartPreview,
  startPreview,
  stopPreview,
  type PreviewAnswer,
  type PreviewRequests,
  type PreviewSeams,
  type PreviewTiming,
} from './previewOperations';
import { sleep } from './previewProbes';

type State = Parameters<typeof selectIdentity>[0];

function requests(getState: () => State): PreviewRequests {
  const call = async (projectId: string, suffix: string, method: string): Promise<PreviewAnswer> => {
    const result = await DataApiClient.request<PreviewAnswer>(
      `/ai-studio/projects/${encodeURIComponent(projectId)}/preview${suffix}`,
      { method, headers: buildIdentityHeaders(selectIdentity(getState())) },
    );
    return DataApiClient.unwrap(result) ?? {};
  };
  return {
    start: (id) => call(id, '', 'POST'),
    restart: (id) => call(id, '/restart', 'PUT'),
    stop: (id) => call(id, '', 'DELETE'),
    status: (id) => call(id, '', 'GET'),
  };
}

export interface PreviewThunkArg {
  projectId: string;
  timing?: PreviewTiming;
}

function seams(projectId: string, dispatch: (action: unknown) => unknown, getState: () => State): PreviewSeams {
  // A poll still running for a project no longer selected changes nothing.
  const current = () => getState().project.selected_project_id === projectId;
  return {
    requests: requests(getState),
    set: (change) => {
      if (current()) dispatch(setAppPreview(change));
    },
    newFrame: () => {
      if (current()) dispatch(newPreviewFrame());
    },
    wait: sleep,
    log: console,
  };
}

export const startAppPreview = createAsyncThunk<void, PreviewThunkArg, { state: State }>(
  'project/startAppPreview',
  ({ projectId, timing }, { dispatch, getState }) =>
    startPreview(projectId, seams(projectId, dispatch, getState), timing),
);

export const restartAppPreview = createAsyncThunk<void, PreviewThunkArg, { state: State }>(
  'project/restartAppPreview',
  ({ projectId, timing }, { dispatch, getState }) =>
    restartPreview(projectId, seams(projectId, dispatch, getState), timing),
);

// Stops a project's preview; for a project no longer selected only the
// request goes out.
export const stopAppPreview = createAsyncThunk<void, { projectId: string }, { state: State }>(
  'project/stopAppPreview',
  ({ projectId }, { dispatch, getState }) => stopPreview(projectId, seams(projectId, dispatch, getState)),
);

export const AUTO_START_INTERVAL_MS = 1000;

// While a project is selected and its preview has no port: a start every
// second, the first after a second. A start whose request or status poll is
// still running is not joined by another, so slow starts do not pile up;
// once it ends the next tick starts again, so a leftover "starting" never
// stalls the preview.
export function useAppPreviewStartup(intervalMs = AUTO_START_INTERVAL_MS, timing?: PreviewTiming) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const projectId = useAppSelector(getSelectedProjectId);
  const port = useAppSelector((s) => s.project.appPreview.port);
  const inFlight = useRef<Promise<unknown> | null>(null);

  useEffect(() => {
    if (projectId === null || port !== null) return;
    const timer = setInterval(() => {
      // The store, not this render: a start may have just found the port.
      if (inFlight.current || store.getState().project.appPreview.port !== null) return;
      const started = dispatch(startAppPreview({ projectId, timing })) as unknown as Promise<unknown>;
      inFlight.current = started;
      void started.finally(() => {
        if (inFlight.current === started) inFlight.current = null;
      });
    }, intervalMs);
    return () => clearInterval(timer);
  }, [dispatch, store, projectId, port, intervalMs, timing]);
}

// Mounted by the page router: the previous project's preview stops when the
// selection changes and when the router goes.
export function useStopPreviewOfPreviousProject() {
  const dispatch = useAppDispatch();
  const projectId = useAppSelector(getSelectedProjectId);
  useEffect(() => {
    if (projectId === null) return;
    return () => {
      void dispatch(stopAppPreview({ projectId }));
    };
  }, [dispatch, projectId]);
}
