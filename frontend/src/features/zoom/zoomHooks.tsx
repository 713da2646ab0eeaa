// Zoom of the whole web view: keyboard, native menu and wheel gestures
// change the level; the applier hands it to the shell.

import { useEffect, useRef, useState } from 'react';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { resetZoom, selectZoomLevel, zoomIn, zoomOut } from './zoomSlice';

export function ZoomApplier(): null {
  const level = useAppSelector(selectZoomLevel);
  useEffect(() => {
    void ShellWrapper.setWebviewZoom(level);
  }, [level]);
  useEffect(() => () => void ShellWrapper.setWebviewZoom(1), []);
  return null;
}

export function useZoomKeyboard(): void {
  const dispatch = useAppDispatch();
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.metaKey && !event.ctrlKey) return;
      const action =
        event.key === '+' || event.key === '='
          ? zoomIn()
          : event.key === '-'
            ? zoomOut()
            : event.key === '0'
              ? resetZoom()
              : null;
      if (!action) return;
      event.preventDefault();
      dispatch(action);
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => document.removeEventListener('keydown', onKeyDown, true);
  }, [dispatch]);
}

export const ZOOM_MENU_EVENTS = { 'zoom-in': zoomIn, 'zoom-out': zoomOut, 'zoom-reset': resetZoom } as const;

export function useZoomMenuEvents(): void {
  const dispatch = useAppDispatch();
  useEffect(() => {
    let active = true;
    const unlistens: (() => void)[] = [];
    const register = async () => {
      try {
        for (const [event, action] of Object.entries(ZOOM_MENU_EVENTS)) {
          const unlisten = await ShellWrapper.listen(event, () => dispatch(action()));
          // Registered after the hook went away: remove at once.
          if (active) unlistens.push(unlisten);
          else unlisten();
        }
      } catch (error) {
        console.warn('Failed to setup zoom menu event listeners:', error);
      }
    };
    void register();
    return () => {
      active = false;
      for (const unlisten of unlistens.splice(0)) unlisten();
    };
  }, [dispatch]);
}

export function useZoomWheel(): void {
  const dispatch = useAppDispatch();
  useEffect(() => {
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      if (event.deltaY < 0) dispatch(zoomIn());
      else if (event.deltaY > 0) dispatch(zoomOut());
    };
    document.addEventListener('wheel', onWheel, { capture: true, passive: false });
    return () => document.removeEventListener('wheel', onWheel, { capture: true });
  }, [dispatch]);
}

export const ZOOM_TOAST_MS = 1000;

// Whether to show the level toast: after every change but the first render,
// until `hideAfterMs` after the last change or a dismissal.
export function useZoomToast(hideAfterMs = ZOOM_TOAST_MS): { visible: boolean; level: number; dismiss: () => void } {
  const level = useAppSelector(selectZoomLevel);
  const [visible, setVisible] = useState(false);
  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    setVisible(true);
    const timer = setTimeout(() => setVisible(false), hideAfterMs);
    return () => clearTimeout(timer);
  }, [level, hideAfterMs]);
  return { visible, level, dismiss: () => setVisible(false) };
}

export function ZoomToast() {
  const { visible, level, dismiss } = useZoomToast();
  if (!visible) return null;
  const percent = Math.round(level * 100);
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={`Zoom level ${percent}%. Click to dismiss.`}
      onClick={dismiss}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') dismiss();
      }}
      className="zoom-toast"
    >
      {percent}%
    </div>
  );
}
