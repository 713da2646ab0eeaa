// Saving the layout: the stored form is written, then applied; "Saved"
// shows once a reload after that returns the text written, but not before
// `minSavingMs`, and gives way to "Save" after `savedMs`. Without such a
// reload within `giveUpMs` the button returns to "Save" as well.

import { useCallback, useEffect, useRef, useState } from 'react';
import { requestErrorText } from '../../../clients/requestError';
import { componentsApi } from '../componentsEndpoints';

export type SaveState = 'idle' | 'saving' | 'saved';

export interface SaveTiming {
  minSavingMs: number;
  savedMs: number;
  giveUpMs: number;
}

export const DEFAULT_SAVE_TIMING: SaveTiming = { minSavingMs: 1500, savedMs: 1500, giveUpMs: 10_000 };

export const LAYOUT_KEY = 'layout';
export const SAVE_FAILED = 'Failed to save the layout. Please try again.';

interface Attempt {
  // Null until the text to write is ready.
  written: string | null;
  startedAt: number;
  // When the apply call began; set once both calls have answered.
  appliedAt: number | null;
}

export function useLayoutSave(projectId: string, timing: SaveTiming = DEFAULT_SAVE_TIMING) {
  const shared = (endpoint: string) => ({ fixedCacheKey: `${endpoint}${projectId}${LAYOUT_KEY}` });
  const [updatePrompt] = componentsApi.useUpdateComponentPromptMutation(shared('updateComponentPrompt'));
  const [syncPrompt] = componentsApi.useSyncComponentPromptMutation(shared('syncComponentPrompt'));
  const layout = componentsApi.useGetComponentQuery({ projectId, componentKey: LAYOUT_KEY });
  const [state, setState] = useState<SaveState>('idle');
  const [attempt, setAttempt] = useState<Attempt | null>(null);
  // Why the last save failed; until a save ends well the layout may be
  // written but not applied, so it is still to be saved.
  const [failure, setFailure] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // `prepare` gives the text to write once what must go before it has gone;
  // the save counts as under way from the call. True when both calls ended well.
  const save = useCallback(
    async (prepare: () => Promise<string>): Promise<boolean> => {
      const startedAt = Date.now();
      setState('saving');
      setFailure(null);
      setAttempt({ written: null, startedAt, appliedAt: null });
      try {
        const written = await prepare();
        if (alive.current) setAttempt({ written, startedAt, appliedAt: null });
        await updatePrompt({ projectId, componentKey: LAYOUT_KEY, prompt: written }).unwrap();
        const applyingAt = Date.now();
        await syncPrompt({ projectId, componentKey: LAYOUT_KEY }).unwrap();
        if (alive.current) setAttempt({ written, startedAt, appliedAt: applyingAt });
        return true;
      } catch (error) {
        console.error('Failed to save layout:', error);
        if (alive.current) {
          setState('idle');
          setAttempt(null);
          setFailure(requestErrorText(error, SAVE_FAILED));
        }
        return false;
      }
    },
    [projectId, updatePrompt, syncPrompt],
  );

  const reloadedPrompt = layout.data?.component?.prompt;
  const reloadedAt = layout.fulfilledTimeStamp ?? 0;
  useEffect(() => {
    if (state !== 'saving' || !attempt) return;
    const elapsed = Date.now() - attempt.startedAt;
    const timers: ReturnType<typeof setTimeout>[] = [
      setTimeout(
        () => {
          setState('idle');
          setAttempt(null);
        },
        Math.max(0, timing.giveUpMs - elapsed),
      ),
    ];
    const reloaded =
      attempt.appliedAt !== null && reloadedAt >= attempt.appliedAt && reloadedPrompt === attempt.written;
    if (reloaded) timers.push(setTimeout(() => setState('saved'), Math.max(0, timing.minSavingMs - elapsed)));
    return () => timers.forEach(clearTimeout);
  }, [state, attempt, reloadedPrompt, reloadedAt, timing.giveUpMs, timing.minSavingMs]);

  useEffect(() => {
    if (state !== 'saved') return;
    const timer = setTimeout(() => {
      setState('idle');
      setAttempt(null);
    }, timing.savedMs);
    return () => clearTimeout(timer);
  }, [state, timing.savedMs]);

  return { state, save, layout, failure };
}
