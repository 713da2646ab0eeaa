// A start that cannot go on leaves nothing to mount: the page says so in a
// sentence the user can act on, the cause behind "Details", with the support
// footer, as the start-up screen's error box does. That page is drawn by
// React when its code loads; when even that fails (the bundle itself did not
// load), the static loader says the same in plain elements.

import { BOOT_FAILURE_MESSAGE } from './bootFailureText';
import { errorMessage } from './errors';

function showInLoader(error: unknown, sessionId: string | null): void {
  const label = document.getElementById('loader-status');
  if (!label) return;
  label.textContent = BOOT_FAILURE_MESSAGE;
  label.classList.add('loader-failed');
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  summary.textContent = 'Details';
  const cause = document.createElement('pre');
  cause.textContent = errorMessage(error);
  details.append(summary, cause);
  label.after(details);
  const session = document.querySelector('.support-footer .session-id');
  if (session) session.textContent = `Session ID: ${sessionId ?? 'unavailable'}`;
}

// `sessionId` is the one the boot got before it failed, if any.
export function showBootFailure(error: unknown, sessionId: string | null = null): void {
  console.error('Failed to start:', error);
  showInLoader(error, sessionId);
  import('./bootFailurePage')
    .then(({ renderBootFailure }) => renderBootFailure(document.getElementById('root')!, error, sessionId))
    .catch((pageError: unknown) => console.error('Failed to show the boot failure page:', pageError));
}
