// Opening a link in the system browser, or a file with its application,
// through the desktop, for the user's own clicks. The desktop may refuse
// (too many programs opening at once, a link it does not open): the refusal
// is shown to the user by OpenerRefusalNotice, not only written to the
// console, so a link never just does nothing.

import { ShellWrapper } from '../shell/ShellWrapper';

export const OPENER_REFUSED_EVENT = 'velmora:opener-refused';

export interface OpenerRefusal {
  // The link or file that was not opened.
  target: string;
  reason: string;
}

function reasonOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'the desktop gave no reason';
}

async function opened(target: string, logAs: string, open: () => Promise<void>): Promise<void> {
  try {
    await open();
  } catch (error) {
    console.error(logAs, error);
    const refusal: OpenerRefusal = { target, reason: reasonOf(error) };
    window.dispatchEvent(new CustomEvent<OpenerRefusal>(OPENER_REFUSED_EVENT, { detail: refusal }));
  }
}

// Settles once the desktop answered; a refusal is shown, never thrown.
// `logAs` is the console's text for a refusal, which each caller names.
export function openLink(url: string, logAs = 'Failed to open URL:'): Promise<void> {
  return opened(url, logAs, () => ShellWrapper.openUrl(url));
}

export function openFile(path: string, logAs = 'Failed to open file:'): Promise<void> {
  return opened(path, logAs, () => ShellWrapper.openPath(path));
}
