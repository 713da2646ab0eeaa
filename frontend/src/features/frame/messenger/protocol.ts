// The messages between the app's page and the messenger host page, which
// runs the vendor's script on an origin of its own, in a sandboxed frame.

export const MESSENGER_HOST_PAGE = '/messenger-host.html';
export const SANDBOX = 'allow-scripts allow-same-origin allow-forms';

export interface BootOptions {
  appId: string;
  name: string;
  language: 'en';
  hideDefaultLauncher: true;
}

export type ToHost =
  | { type: 'boot'; options: BootOptions }
  | { type: 'setTheme'; theme: 'light' | 'dark' }
  | { type: 'show' }
  | { type: 'hide' }
  | { type: 'shutdown' };

export type FromHost =
  { type: 'loaded' } | { type: 'load-failed'; error: string } | { type: 'hidden' } | { type: 'open-url'; url: string };

// "scheme://host[:port]" as the browser reports it in MessageEvent.origin;
// also right for schemes whose URL origin is opaque.
export function originOf(url: string): string {
  const match = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]+)/i.exec(url.trim());
  return match ? match[1]!.toLowerCase() : '';
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

export function parseFromHost(data: unknown): FromHost | null {
  if (!isRecord(data) || typeof data.type !== 'string') return null;
  switch (data.type) {
    case 'loaded':
    case 'hidden':
      return { type: data.type };
    case 'load-failed':
      return { type: 'load-failed', error: typeof data.error === 'string' ? data.error : 'unknown error' };
    case 'open-url':
      return typeof data.url === 'string' ? { type: 'open-url', url: data.url } : null;
    default:
      return null;
  }
}

export function parseToHost(data: unknown): ToHost | null {
  if (!isRecord(data) || typeof data.type !== 'string') return null;
  switch (data.type) {
    case 'show':
    case 'hide':
    case 'shutdown':
      return { type: data.type };
    case 'setTheme':
      return data.theme === 'dark' || data.theme === 'light' ? { type: 'setTheme', theme: data.theme } : null;
    case 'boot': {
      const options = data.options;
      if (!isRecord(options) || typeof options.appId !== 'string' || typeof options.name !== 'string') return null;
      return {
        type: 'boot',
        options: { appId: options.appId, name: options.name, language: 'en', hideDefaultLauncher: true },
      };
    }
    default:
      return null;
  }
}

// Only web addresses leave the messenger for the system browser.
export function isWebUrl(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'https:' || protocol === 'http:';
  } catch {
    return false;
  }
}

export function messengerUserName(user: {
  firstName?: string | null;
  lastName?: string | null;
  email: string;
}): string {
  return user.firstName && user.lastName ? `${user.firstName} ${user.lastName}` : user.email;
}
