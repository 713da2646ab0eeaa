// A control of a component whose press goes on for a while (a save to wait
// for, then a request): until it has ended, further presses do nothing, in
// this view of the component or in any other (the page left and opened
// again, another editor of the same component), so that a double click, or
// a press after coming back, does not ask for the same generation or sync
// twice. The press lives in the store, not in the view that began it.

import { useCallback } from 'react';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { isPressing, pressEnded, pressStarted } from './editorsSlice';

export interface OnePress {
  // A press is under way; the control shows as off.
  busy: boolean;
  // Runs `action` unless a press of this control is under way.
  press(action: () => Promise<unknown>): Promise<void>;
}

export function useComponentPress(control: string, projectId: string, componentKey: string): OnePress {
  const key = `${control}:${projectId}/${componentKey}`;
  const store = useAppStore();
  const dispatch = useAppDispatch();
  const busy = useAppSelector((s) => isPressing(s, key));
  const press = useCallback(
    async (action: () => Promise<unknown>) => {
      // Read at the press itself: a second click may come before the render.
      if (isPressing(store.getState(), key)) return;
      dispatch(pressStarted(key));
      try {
        await action();
      } finally {
        dispatch(pressEnded(key));
      }
    },
    [store, dispatch, key],
  );
  return { busy, press };
}
