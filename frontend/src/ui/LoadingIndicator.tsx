// Seconds since an activity began, counted while it runs.

import './loadingIndicator.css';
import { useEffect, useState } from 'react';

export function elapsedText(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

export function LoadingIndicator({ active }: { active: boolean }) {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    setSeconds(0);
    if (!active) return;
    const started = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), 1000);
    return () => clearInterval(timer);
  }, [active]);
  if (!active) return null;
  return (
    <span className="loading-indicator" role="timer" aria-live="off">
      {elapsedText(seconds)}
    </span>
  );
}
