// The viewed version of a component: viewing an older one previews it in
// the app and guards navigation; returning, restoring or leaving undoes that.

import { useCallback, useEffect, useRef, useState } from 'react';
import { componentsApi } from '../editors';
import { useAppDispatch } from '../../app/hooks';
import { setIsViewingPreviousVersion, setPendingNavigation } from '../frame';
import type { VersionEntry } from './versions';

export interface ViewedVersion {
  id: string;
  order_number: number;
  prompt: string;
  spec: string | null;
  code: string;
}

export function useVersions(projectId: string, componentKey: string) {
  const dispatch = useAppDispatch();
  const arg = { projectId, componentKey };
  const list = componentsApi.useGetComponentVersionsQuery(arg);
  const versions = ((list.data as { versions?: VersionEntry[] } | undefined)?.versions ?? []).slice();
  const newest = versions[0] ?? null;
  const [viewed, setViewed] = useState<ViewedVersion | null>(null);
  const [loadVersion] = componentsApi.useLazyGetComponentVersionQuery();
  const [previewVersion, previewState] = componentsApi.usePreviewComponentVersionMutation();
  const [clearPreview] = componentsApi.useClearVersionPreviewMutation();
  const [restoreVersion, restoreState] = componentsApi.useRestoreComponentVersionMutation();
  // Whether the service shows an older version, as far as the requests in
  // line have gone.
  const previewed = useRef(false);
  // The preview's requests go out one after another, in the order the user
  // asked for them: a return to the newest sent while the older version's
  // preview is still being set up would be overtaken by it, and the service
  // would keep showing the older version.
  const inLine = useRef<Promise<unknown>>(Promise.resolve());
  const queue = useCallback(<T>(step: () => Promise<T>): Promise<T> => {
    const turn = inLine.current.then(step);
    inLine.current = turn.catch(() => undefined);
    return turn;
  }, []);
  const endPreview = useRef(async () => {});
  endPreview.current = async () => {
    if (!previewed.current) return;
    previewed.current = false;
    try {
      await clearPreview({ projectId, componentKey }).unwrap();
    } catch (error) {
      console.error('Failed to clear version preview:', error);
    }
  };

  // Another component: the choice goes.
  useEffect(() => {
    setViewed(null);
    dispatch(setIsViewingPreviousVersion(false));
  }, [dispatch, projectId, componentKey]);

  // Gone without the guard (its component deleted, a sign-out): the view
  // ends with the page, or the flag would hold every later navigation and
  // the preview keep showing the old version.
  useEffect(
    () => () => {
      dispatch(setIsViewingPreviousVersion(false));
      dispatch(setPendingNavigation(null));
      void queue(() => endPreview.current());
    },
    [dispatch, queue],
  );

  const backToLatest = useCallback(async () => {
    setViewed(null);
    dispatch(setIsViewingPreviousVersion(false));
    await queue(() => endPreview.current());
  }, [dispatch, queue]);

  const choose = useCallback(
    async (entry: VersionEntry) => {
      if (newest && entry.id === newest.id) return backToLatest();
      const answer = (await loadVersion({ projectId, componentKey, versionId: entry.id })
        .unwrap()
        .catch(() => null)) as {
        version?: { prompt?: string; spec?: string | null; code?: string };
      } | null;
      if (!answer?.version) return;
      setViewed({
        id: entry.id,
        order_number: entry.order_number,
        prompt: answer.version.prompt ?? '',
        spec: answer.version.spec ?? null,
        code: answer.version.code ?? '',
      });
      dispatch(setIsViewingPreviousVersion(true));
      await queue(async () => {
        try {
          await previewVersion({ projectId, componentKey, versionId: entry.id }).unwrap();
          previewed.current = true;
        } catch (error) {
          console.error('Failed to preview version:', error);
        }
      });
    },
    [newest, backToLatest, loadVersion, previewVersion, dispatch, queue, projectId, componentKey],
  );

  // Resolves true when the restore went through; it too waits for the
  // preview's requests before it.
  const restore = useCallback(async (): Promise<boolean> => {
    if (!viewed) return false;
    const restored = await queue(async () => {
      try {
        await restoreVersion({ projectId, componentKey, versionId: viewed.id }).unwrap();
      } catch (error) {
        console.error('Failed to restore version:', error);
        return false;
      }
      previewed.current = false;
      return true;
    });
    if (!restored) return false;
    setViewed(null);
    dispatch(setIsViewingPreviousVersion(false));
    return true;
  }, [viewed, restoreVersion, dispatch, queue, projectId, componentKey]);

  return {
    versions,
    newest,
    viewed,
    choose,
    backToLatest,
    restore,
    restoring: restoreState.isLoading,
    previewPending: previewState.isLoading,
  };
}
