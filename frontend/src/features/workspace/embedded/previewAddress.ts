// Where the preview lives: always http://127.0.0.1:<port>/, an origin of its
// own. The address the preview server listens on, by number: "localhost"
// would reach IPv6 loopback first, where any local program may listen on
// the same port. A preview address on the app page's own origin is refused,
// since a frame there would share the page's storage and reach its globals.

import { LOOPBACK } from '../../../clients/loopback';

export type PreviewAddress = { url: string; origin: string } | { refused: string };

export function previewAddress(port: number, pageOrigin: string): PreviewAddress {
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { refused: `Invalid preview port ${port}` };
  const origin = `${LOOPBACK}:${port}`;
  if (origin === pageOrigin.toLowerCase()) return { refused: `The preview may not be served from ${pageOrigin}` };
  return { url: `${origin}/`, origin };
}

// Nothing beyond running its scripts, its forms and downloads: no top
// navigation, no popups, no modal dialogs. allow-same-origin keeps the
// frame on its own loopback origin (which the app needs for its own
// requests); it is never the page's origin (see previewAddress).
export const PREVIEW_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-downloads';
