// A start that cannot go on leaves nothing to mount: the static loader says
// why instead of pulsing on.

import { errorMessage } from './errors';

export function showBootFailure(error: unknown): void {
  console.error('Failed to start:', error);
  const label = document.getElementById('loader-status');
  if (label) {
    label.textContent = `Failed to start: ${errorMessage(error)}`;
    label.classList.add('loader-failed');
  }
}
