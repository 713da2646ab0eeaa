// The code tab's text: the stored code, or the user's edits until the
// service has taken them. Edits are saved a while after the last keystroke;
// once saved, the tab follows the stored code again, so that a restore, a
// regeneration, a remix or a prompt sync shows, and the next keystroke edits
// what is stored. Edits the service has not taken yet when the stored code
// is changed from elsewhere are not saved over it: they are set aside for
// the user to bring back or drop.

import { useCallback, useEffect, useRef, useState } from 'react';
import { requestErrorText } from '../../clients/requestError';

export interface CodeDraft {
  // What the editor shows.
  text: string;
  // The text differs from the stored code.
  edited: boolean;
  // Why the last save failed.
  saveError: string | null;
  // Edits replaced by a change from elsewhere before they were saved.
  setAside: string | null;
  change(text: string): void;
  // Saves what waits, after any save under way; false when it could not be
  // saved, so that nothing is synced over it.
  flush(): Promise<boolean>;
  // The stored code has been replaced on purpose (a restore): the new code
  // may be a text this draft began on or sent, which the comparison with the
  // stored code cannot tell from its own, so edits not taken yet are set
  // aside all the same.
  storedReplaced(): void;
  bringBack(): void;
  discardSetAside(): void;
}

export function useCodeDraft(
  storedCode: string,
  save: (code: string) => Promise<unknown>,
  delayMs: number,
  saveFailedText = 'Failed to save component code. Please try again.',
): CodeDraft {
  const [draft, setDraftState] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [setAside, setSetAside] = useState<string | null>(null);
  const shown = useRef<string | null>(null);
  // Edits not sent yet (waiting for the delay, or kept after a failed save).
  const unsent = useRef<string | null>(null);
  // The stored texts that belong to this draft: the code it was begun on and
  // every text it sent. The stored code passes through them as a save is
  // shown at once, answered, or undone after a failure; any other text came
  // from elsewhere.
  const own = useRef(new Set<string>());
  // Counts the changes from elsewhere, so that a save under way at one knows
  // its draft has gone.
  const replaced = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saving = useRef<Promise<boolean>>(Promise.resolve(true));
  const stored = useRef(storedCode);
  stored.current = storedCode;
  const latest = useRef({ save, saveFailedText });
  latest.current = { save, saveFailedText };

  const setDraft = (text: string | null) => {
    shown.current = text;
    setDraftState(text);
  };
  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const saveUnsent = useCallback(async (): Promise<boolean> => {
    const code = unsent.current;
    if (code === null) return true;
    unsent.current = null;
    own.current.add(code);
    const round = replaced.current;
    try {
      await latest.current.save(code);
      setSaveError(null);
      // Saved and nothing typed since: the tab follows the stored code.
      if (replaced.current === round && unsent.current === null) setDraft(null);
      return true;
    } catch (error) {
      console.error('Failed to update component code:', error);
      if (replaced.current !== round) {
        // Edits typed after it, set aside with the change, are the newer.
        setSetAside((earlier) => earlier ?? code);
        return false;
      }
      unsent.current ??= code;
      setSaveError(requestErrorText(error, latest.current.saveFailedText));
      return false;
    }
  }, []);

  const flush = useCallback((): Promise<boolean> => {
    stopTimer();
    const turn = saving.current.then(saveUnsent);
    saving.current = turn;
    return turn;
  }, [saveUnsent]);

  const change = useCallback(
    (text: string) => {
      if (shown.current === null) own.current = new Set([stored.current]);
      setDraft(text);
      unsent.current = text;
      stopTimer();
      timer.current = setTimeout(() => void flush(), delayMs);
    },
    [flush, delayMs],
  );

  // The tab follows the stored code again; edits not taken yet are set aside.
  const setAsideUnsent = useCallback(() => {
    replaced.current += 1;
    stopTimer();
    const waiting = unsent.current;
    unsent.current = null;
    setDraft(null);
    setSaveError(null);
    if (waiting !== null) setSetAside(waiting);
  }, []);

  // The stored code changed under the draft from elsewhere.
  useEffect(() => {
    const text = shown.current;
    if (text === null || text === storedCode || own.current.has(storedCode)) return;
    setAsideUnsent();
  }, [storedCode, setAsideUnsent]);

  // Flushed on leaving.
  useEffect(() => () => void flush(), [flush]);

  const bringBack = () => {
    if (setAside === null) return;
    setSetAside(null);
    change(setAside);
  };

  return {
    text: draft ?? storedCode,
    edited: draft !== null && draft !== storedCode,
    saveError,
    setAside,
    change,
    flush,
    storedReplaced: setAsideUnsent,
    bringBack,
    discardSetAside: () => setSetAside(null),
  };
}
