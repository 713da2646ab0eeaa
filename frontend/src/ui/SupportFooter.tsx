// The footer of every page shown outside the application frame (start-up,
// sign-in, boot failure; the static loader in index.html has its markup and
// rules): the "Feedback" link to the support form and the session id that a
// click copies.

import { useEffect, useRef, useState } from 'react';
import { ShellWrapper } from '../shell/ShellWrapper';
import { openLink } from './openExternal';

export const SESSION_ID_COPIED_MS = 2000;

export interface SupportFooterProps {
  feedbackUrl: string;
  // Copied only once it is known; empty while it is fetched, null when it
  // could not be had.
  sessionId: string | null;
  copiedMs?: number;
}

export function SupportFooter({ feedbackUrl, sessionId, copiedMs = SESSION_ID_COPIED_MS }: SupportFooterProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copySessionId = () => {
    if (!sessionId) return;
    ShellWrapper.writeClipboardText(sessionId)
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), copiedMs);
      })
      .catch((e: unknown) => console.error('Failed to copy session ID:', e));
  };

  return (
    <footer className="support-footer" data-testid="support-footer">
      <a
        href={feedbackUrl}
        className="feedback-link"
        onClick={(event) => {
          event.preventDefault();
          void openLink(feedbackUrl);
        }}
      >
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
          <path d="M2 3h12v8H6l-4 3z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
        </svg>
        Feedback
      </a>
      <span className="footer-separator">|</span>
      <span
        role="button"
        tabIndex={0}
        className="session-id"
        title="Click to copy session ID"
        onClick={copySessionId}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') copySessionId();
        }}
      >
        Session ID: {sessionId === null ? 'unavailable' : sessionId || 'Initializing'}
        {copied ? ' ✓' : ''}
      </span>
    </footer>
  );
}
