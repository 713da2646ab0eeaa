// A stored text the user edits in place (a component's code, its prompt):
// the stored text, or the user's edits until the service has taken them.
// Edits are saved a while after the last keystroke; once saved, the editor
// follows the stored text again, so that a restore, a regeneration, a remix
// or a prompt sync shows, and the next keystroke edits what is stored. While
// edits are waiting or on their way, an older stored text (a poll read
// before the save arrived, the read after a failed save) does not replace
// them. Edits the service has not taken yet when the stored text is changed
// from elsewhere are not saved over it: they are set aside for the user to
// bring back or drop.

import { useCallback, useEffect, useRef, useState } from 'react';
import { requestErrorText } from '../clients/requestError';

export interface TextDraft {
  // What the editor shows.
  text: string;
  // The text differs from the stored text.
  edited: boolean;
  // Why the last save failed.
  saveError: string | null;
  // Edits replaced by a change from elsewhere before they were saved.
  setAside: string | null;
  change(text: string): void;
  // Saves what waits, after any save under way; false when it could not be
  // saved, so that nothing is generated from the text stored before it.
  flush(): Promise<boolean>;
  // The stored text has been replaced on purpose (a restore): the new text
  // may be a text this draft began on or sent, which the comparison with the
  // stored text cannot tell from its own, so edits not taken yet are set
  // aside all the same.
  storedReplaced(): void;
  // The service has taken `text` another way (inside a larger save): edits
  // that are this text are no longer to be saved, and the editor follows the
  // stored text again.
  taken(text: string): void;
  bringBack(): void;
  discardSetAside(): void;
}

export interface TextDraftTexts {
  // Logged with the failure of a save.
  failureLog: string;
  // Shown when the failure names no reason.
  failedText: string;
}

export function useTextDraft(
  storedText: string,
  save: (text: string) => Promise<unknown>,
  delayMs: number,
  texts: TextDraftTexts,
): TextDraft {
  const [draft, setDraftState] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [setAside, setSetAside] = useState<string | null>(null);
  const shown = useRef<string | null>(null);
  // Edits not sent yet (waiting for the delay, or kept after a failed save).
  const unsent = useRef<string | null>(null);
  // The stored texts that belong to this draft: the text it was begun on and
  // every text it sent. The stored text passes through them as a save is
  // shown at once, answered, or undone after a failure; any other text came
  // from elsewhere.
  const own = useRef(new Set<string>());
  // Counts the changes from elsewhere, so that a save under way at one knows
  // its draft has gone.
  const replaced = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saving = useRef<Promise<boolean>>(Promise.resolve(true));
  const stored = useRef(storedText);
  stored.current = storedText;
  const latest = useRef({ save, texts });
  latest.current = { save, texts };

  const setDraft = (text: string | null) => {
    shown.current = text;
    setDraftState(text);
  };
  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const saveUnsent = useCallback(async (): Promise<boolean> => {
    const text = unsent.current;
    if (text === null) return true;
    unsent.current = null;
    own.current.add(text);
    const round = replaced.current;
    try {
      await latest.current.save(text);
      setSaveError(null);
      // Saved and nothing typed since: the editor follows the stored text.
      if (replaced.current === round && unsent.current === null) setDraft(null);
      return true;
    } catch (error) {
      console.error(latest.current.texts.failureLog, error);
      if (replaced.current !== round) {
        // Edits typed after it, set aside with the change, are the newer.
        setSetAside((earlier) => earlier ?? text);
        return false;
      }
      unsent.current ??= text;
      setSaveError(requestErrorText(error, latest.current.texts.failedText));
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

  // The editor follows the stored text again; edits not taken yet are set aside.
  const setAsideUnsent = useCallback(() => {
    replaced.current += 1;
    stopTimer();
    const waiting = unsent.current;
    unsent.current = null;
    setDraft(null);
    setSaveError(null);
    if (waiting !== null) setSetAside(waiting);
  }, []);

  const taken = useCallback((text: string) => {
    own.current.add(text);
    if (unsent.current !== text) return;
    stopTimer();
    unsent.current = null;
    setSaveError(null);
    setDraft(null);
  }, []);

  // The stored text changed under the draft from elsewhere.
  useEffect(() => {
    const text = shown.current;
    if (text === null || text === storedText || own.current.has(storedText)) return;
    setAsideUnsent();
  }, [storedText, setAsideUnsent]);

  // Flushed on leaving.
  useEffect(() => () => void flush(), [flush]);

  const bringBack = () => {
    if (setAside === null) return;
    setSetAside(null);
    change(setAside);
  };

  return {
    text: draft ?? storedText,
    edited: draft !== null && draft !== storedText,
    saveError,
    setAside,
    change,
    flush,
    storedReplaced: setAsideUnsent,
    taken,
    bringBack,
    discardSetAside: () => setSetAside(null),
  };
}
