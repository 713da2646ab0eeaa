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

// How a restore ended: done, refused by the service, or dropped before it
// went out because the user chose something else meanwhile.
export type RestoreOutcome = 'restored' | 'failed' | 'superseded';

// What a restore does around its request: what must reach the service
// before it (the code edits being saved, or they would land on the restored
// code), and what follows it.
export interface RestoreHooks {
  before(): Promise<unknown>;
  after(): void;
}

const NO_HOOKS: RestoreHooks = { before: async () => undefined, after: () => undefined };

export function useVersions(projectId: string, componentKey: string, hooks: RestoreHooks = NO_HOOKS) {
  const dispatch = useAppDispatch();
  const arg = { projectId, componentKey };
  const list = componentsApi.useGetComponentVersionsQuery(arg);
  const versions = ((list.data as { versions?: VersionEntry[] } | undefined)?.versions ?? []).slice();
  const newest = versions[0] ?? null;
  const [viewed, setViewed] = useState<ViewedVersion | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [loadVersion] = componentsApi.useLazyGetComponentVersionQuery();
  const [previewVersion, previewState] = componentsApi.usePreviewComponentVersionMutation();
  const [clearPreview] = componentsApi.useClearVersionPreviewMutation();
  const [restoreVersion] = componentsApi.useRestoreComponentVersionMutation();
  // Whether the service shows an older version, as far as the requests in
  // line have gone.
  const previewed = useRef(false);
  // Each choice (a version, the newest, a restore, leaving the page) outdates
  // the ones before it: a version that loads, or a preview or restore whose
  // turn comes, after a later choice does nothing, so that what the page shows
  // and the service previews is the last choice, whatever order the answers
  // come in.
  const choice = useRef(0);
  const latestHooks = useRef(hooks);
  latestHooks.current = hooks;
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
      choice.current += 1;
      dispatch(setIsViewingPreviousVersion(false));
      dispatch(setPendingNavigation(null));
      void queue(() => endPreview.current());
    },
    [dispatch, queue],
  );

  // Resolves once the service has been asked to end the preview (after the
  // requests before it in line).
  const backToLatest = useCallback(async () => {
    choice.current += 1;
    setViewed(null);
    setRestoring(false);
    dispatch(setIsViewingPreviousVersion(false));
    await queue(() => endPreview.current());
  }, [dispatch, queue]);

  const choose = useCallback(
    async (entry: VersionEntry) => {
      if (newest && entry.id === newest.id) return backToLatest();
      const mine = ++choice.current;
      setRestoring(false);
      const answer = (await loadVersion({ projectId, componentKey, versionId: entry.id })
        .unwrap()
        .catch(() => null)) as {
        version?: { prompt?: string; spec?: string | null; code?: string };
      } | null;
      if (!answer?.version || mine !== choice.current) return;
      setViewed({
        id: entry.id,
        order_number: entry.order_number,
        prompt: answer.version.prompt ?? '',
        spec: answer.version.spec ?? null,
        code: answer.version.code ?? '',
      });
      dispatch(setIsViewingPreviousVersion(true));
      await queue(async () => {
        if (mine !== choice.current) return;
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

  // It too waits for the preview's requests before it; it counts as under
  // way from the press, so that pressing again while it waits restores
  // nothing twice.
  const restore = useCallback(async (): Promise<RestoreOutcome> => {
    if (!viewed) return 'superseded';
    const mine = ++choice.current;
    setRestoring(true);
    const outcome = await queue(async (): Promise<RestoreOutcome> => {
      if (mine !== choice.current) return 'superseded';
      await latestHooks.current.before();
      if (mine !== choice.current) return 'superseded';
      try {
        await restoreVersion({ projectId, componentKey, versionId: viewed.id }).unwrap();
      } catch (error) {
        console.error('Failed to restore version:', error);
        return 'failed';
      }
      previewed.current = false;
      latestHooks.current.after();
      return 'restored';
    });
    if (mine !== choice.current) return 'superseded';
    setRestoring(false);
    if (outcome === 'restored') {
      setViewed(null);
      dispatch(setIsViewingPreviousVersion(false));
    }
    return outcome;
  }, [viewed, restoreVersion, dispatch, queue, projectId, componentKey]);

  return {
    versions,
    newest,
    viewed,
    choose,
    backToLatest,
    restore,
    restoring,
    previewPending: previewState.isLoading,
  };
}
