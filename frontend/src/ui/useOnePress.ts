// A control whose press goes on for a while (a save to wait for, then a
// request): until it has ended, further presses do nothing, so that a
// double click does not ask for the same generation or sync twice.

import { useCallback, useRef, useState } from 'react';

export interface OnePress {
  // A press is under way; the control shows as off.
  busy: boolean;
  // Runs `action` unless a press is under way.
  press(action: () => Promise<unknown>): Promise<void>;
}

export function useOnePress(): OnePress {
  const [busy, setBusy] = useState(false);
  // Read at the press itself: a second click may come before the render.
  const running = useRef(false);
  const press = useCallback(async (action: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, press };
}
