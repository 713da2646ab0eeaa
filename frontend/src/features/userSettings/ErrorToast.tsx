// An error shown at the top of the page until the user dismisses it or for
// eight seconds, fading out as it goes.

import { Callout } from '@radix-ui/themes';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

export const TOAST_VISIBLE_MS = 8000;
export const TOAST_FADE_MS = 300;

export interface ErrorToastProps {
  message: string;
  onClose: () => void;
  visibleMs?: number;
  fadeMs?: number;
}

export function ErrorToast({
  message,
  onClose,
  visibleMs = TOAST_VISIBLE_MS,
  fadeMs = TOAST_FADE_MS,
}: ErrorToastProps) {
  const [leaving, setLeaving] = useState(false);
  // The caller's handler may change on every render; the fade must not restart.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const timer = setTimeout(() => setLeaving(true), visibleMs);
    return () => clearTimeout(timer);
  }, [visibleMs, message]);
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => close.current(), fadeMs);
    return () => clearTimeout(timer);
  }, [leaving, fadeMs]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    setLeaving(true);
  };

  return (
    <div
      className="error-toast"
      role="button"
      tabIndex={0}
      aria-label="Dismiss error notification"
      data-leaving={leaving}
      style={{ opacity: leaving ? 0 : 1, transition: `opacity ${fadeMs}ms ease` }}
      onClick={() => setLeaving(true)}
      onKeyDown={onKeyDown}
    >
      <Callout.Root color="red" role="alert">
        <Callout.Text>{message}</Callout.Text>
      </Callout.Root>
    </div>
  );
}
