// What the user reads when the boot cannot finish.

import { errorMessage } from './errors';

export const BOOT_FAILURE_MESSAGE =
  'Velmora Studio could not start. Quit it and open it again; if it still does not start, send us feedback with the details below.';

// The text of the error box: the sentence, then the cause as its details.
export function bootFailureText(error: unknown): string {
  return `${BOOT_FAILURE_MESSAGE}\n\n${errorMessage(error)}`;
}
