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
  const previewed = useRef(false);

  // Another component: the choice goes.
  useEffect(() => {
    setViewed(null);
    previewed.current = false;
    dispatch(setIsViewingPreviousVersion(false));
  }, [dispatch, projectId, componentKey]);

  // Gone without the guard (its component deleted, a sign-out): the view
  // ends with the page, or the flag would hold every later navigation and
  // the preview keep showing the old version.
  const clearOnLeaving = useRef(() => {});
  clearOnLeaving.current = () => {
    dispatch(setIsViewingPreviousVersion(false));
    dispatch(setPendingNavigation(null));
    if (!previewed.current) return;
    previewed.current = false;
    clearPreview({ projectId, componentKey })
      .unwrap()
      .catch((error: unknown) => console.error('Failed to clear version preview:', error));
  };
  useEffect(() => () => clearOnLeaving.current(), []);

  const backToLatest = useCallback(async () => {
    setViewed(null);
    dispatch(setIsViewingPreviousVersion(false));
    if (!previewed.current) return;
    previewed.current = false;
    try {
      await clearPreview({ projectId, componentKey }).unwrap();
    } catch (error) {
      console.error('Failed to clear version preview:', error);
    }
  }, [clearPreview, dispatch, projectId, componentKey]);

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
      try {
        await previewVersion({ projectId, componentKey, versionId: entry.id }).unwrap();
        previewed.current = true;
      } catch (error) {
        console.error('Failed to preview version:', error);
      }
    },
    [newest, backToLatest, loadVersion, previewVersion, dispatch, projectId, componentKey],
  );

  // Resolves true when the restore went through.
  const restore = useCallback(async (): Promise<boolean> => {
    if (!viewed) return false;
    try {
      await restoreVersion({ projectId, componentKey, versionId: viewed.id }).unwrap();
    } catch (error) {
      console.error('Failed to restore version:', error);
      return false;
    }
    previewed.current = false;
    setViewed(null);
    dispatch(setIsViewingPreviousVersion(false));
    return true;
  }, [viewed, restoreVersion, dispatch, projectId, componentKey]);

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
