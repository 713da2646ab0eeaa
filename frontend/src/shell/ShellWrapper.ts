// The one door to the native side. Every operation asks first whether the
// page runs inside the window shell; inside it forwards to the shell, in a
// plain browser (UI development) it falls back to a browser equivalent, a
// local answer, a no-op or a clear refusal.

import { shellBridge, type ShellBridge, type ShellEvent, type Unlisten } from './bridge';
import {
  DEEP_LINK_EVENT,
  MAIN_WINDOW_LABEL,
  OAUTH_URL_EVENT,
  type AppCommand,
  type OAuthServerConfig,
  type AppCommands,
  type PluginCommand,
  type PluginCommands,
  type SaveDialogOptions,
  type UpdateRecord,
} from './commands';
import { shellFetch } from './shellFetch';

export type { ShellEvent, Unlisten };

const LOG_PREFIX = '[ShellWrapper]';
export const BROWSER_APP_VERSION = '0.0.1';
export const BROWSER_HOME_DIR = '/browser/home';
export const BROWSER_SESSION_ID_KEY = 'backend_session_id';
export const BROWSER_DEVICE_ID_KEY = 'device_id';

// A few lowercase letters and digits.
function randomPart(): string {
  return Math.random().toString(36).substring(7);
}

// The identity kept in `storage` under `key`, made on first use.
function browserIdentity(storage: Storage, key: string, prefix: string): string {
  const stored = storage.getItem(key);
  if (stored) return stored;
  const made = `${prefix}${Date.now()}-${randomPart()}`;
  storage.setItem(key, made);
  return made;
}

function browserInvoke(command: string): Promise<unknown> {
  switch (command) {
    case 'get_backend_session_id':
      return Promise.resolve(browserIdentity(window.sessionStorage, BROWSER_SESSION_ID_KEY, 'browser-'));
    case 'get_device_id':
      return Promise.resolve(browserIdentity(window.localStorage, BROWSER_DEVICE_ID_KEY, 'browser-device-'));
    case 'get_backend_connection_info':
      return Promise.reject(new Error(unsupported(command)));
    default:
      console.warn(`${LOG_PREFIX} Unhandled invoke command in browser mode: ${command}`);
      return Promise.reject(new Error(unsupported(command)));
  }
}

function unsupported(command: string): string {
  return `Command "${command}" not supported in browser mode`;
}

function plugin<C extends PluginCommand>(
  bridge: ShellBridge,
  command: C,
  args: PluginCommands[C]['args'],
  headers?: Record<string, string>,
): Promise<PluginCommands[C]['result']> {
  return bridge.invoke(command, args, headers) as Promise<PluginCommands[C]['result']>;
}

function openInNewContext(target: string): void {
  window.open(target, '_blank', 'noopener,noreferrer');
}

function toBytes(value: ArrayBuffer | number[] | Uint8Array): Uint8Array {
  if (value instanceof Uint8Array) return value;
  return value instanceof ArrayBuffer ? new Uint8Array(value) : Uint8Array.from(value);
}

export const ShellWrapper = {
  isShell(): boolean {
    return shellBridge() !== undefined;
  },

  invoke<C extends AppCommand>(command: C, args?: Record<string, unknown>): Promise<AppCommands[C]> {
    const bridge = shellBridge();
    if (!bridge) return browserInvoke(command) as Promise<AppCommands[C]>;
    return bridge.invoke(command, args) as Promise<AppCommands[C]>;
  },

  async listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
    const bridge = shellBridge();
    if (bridge) return bridge.listen<T>(event, handler);
    console.debug(`${LOG_PREFIX} Listening to event in browser mode: ${event}`);
    return () => console.debug(`${LOG_PREFIX} Unlistening from event: ${event}`);
  },

  async joinPath(...parts: string[]): Promise<string> {
    const bridge = shellBridge();
    if (bridge) return plugin(bridge, 'plugin:path|join', { paths: parts });
    return parts.join('/').replace(/\/+/g, '/');
  },

  async homeDir(): Promise<string> {
    const bridge = shellBridge();
    if (bridge) return plugin(bridge, 'plugin:path|resolve_directory', { directory: 'home' });
    return BROWSER_HOME_DIR;
  },

  async getAppVersion(): Promise<string> {
    const bridge = shellBridge();
    if (bridge) return plugin(bridge, 'plugin:app|version', {});
    return BROWSER_APP_VERSION;
  },

  async readFile(path: string): Promise<Uint8Array> {
    const bridge = shellBridge();
    if (bridge) return toBytes(await plugin(bridge, 'plugin:fs|read_file', { path }));
    console.error(`${LOG_PREFIX} Cannot read file in browser mode: ${path}`);
    throw new Error('File system access not available in browser mode. Use File API instead.');
  },

  async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    const bridge = shellBridge();
    if (bridge) {
      await plugin(bridge, 'plugin:fs|write_file', bytes, {
        path: encodeURIComponent(path),
        options: JSON.stringify({}),
      });
      return;
    }
    console.error(`${LOG_PREFIX} Cannot write file in browser mode: ${path}`);
    throw new Error('File system write not available in browser mode. Use File API instead.');
  },

  async openPath(path: string): Promise<void> {
    const bridge = shellBridge();
    if (bridge) {
      await plugin(bridge, 'plugin:opener|open_path', { path });
      return;
    }
    console.log(`${LOG_PREFIX} Opening path in browser: ${path}`);
    openInNewContext(path);
  },

  async openUrl(url: string): Promise<void> {
    const bridge = shellBridge();
    if (bridge) {
      await plugin(bridge, 'plugin:opener|open_url', { url });
      return;
    }
    console.log(`${LOG_PREFIX} Opening URL in browser: ${url}`);
    openInNewContext(url);
  },

  async saveDialog(options: SaveDialogOptions): Promise<string | null> {
    const bridge = shellBridge();
    if (bridge) return plugin(bridge, 'plugin:dialog|save', { options: Object.freeze({ ...options }) });
    console.warn(`${LOG_PREFIX} Save dialog not available in browser mode. Downloads will use browser defaults.`);
    return null;
  },

  async onOpenUrl(handler: (urls: string[]) => void): Promise<Unlisten> {
    const bridge = shellBridge();
    if (bridge) return bridge.listen<string[]>(DEEP_LINK_EVENT, (event) => handler(event.payload));
    console.debug(`${LOG_PREFIX} onOpenUrl called in browser mode - no-op`);
    return () => console.debug(`${LOG_PREFIX} onOpenUrl unlisten (browser mode)`);
  },

  async checkForUpdate(): Promise<UpdateRecord | null> {
    const bridge = shellBridge();
    if (bridge) return plugin(bridge, 'plugin:updater|check', {});
    console.debug(`${LOG_PREFIX} Update check in browser mode - returning null`);
    return null;
  },

  fetch(url: string, init: RequestInit = {}): Promise<Response> {
    const bridge = shellBridge();
    if (bridge) return shellFetch(bridge, url, init);
    return window.fetch(url, init);
  },

  async writeClipboardText(text: string): Promise<void> {
    const bridge = shellBridge();
    if (bridge) {
      await plugin(bridge, 'plugin:clipboard-manager|write_text', { text });
      return;
    }
    await navigator.clipboard.writeText(text);
  },

  async setWebviewZoom(factor: number): Promise<void> {
    const bridge = shellBridge();
    if (!bridge) return;
    try {
      await plugin(bridge, 'plugin:webview|set_webview_zoom', { label: MAIN_WINDOW_LABEL, value: factor });
    } catch (error) {
      console.warn('Failed to set webview zoom:', error);
    }
  },

  async setWindowTitle(title: string): Promise<void> {
    const bridge = shellBridge();
    if (bridge) {
      await plugin(bridge, 'plugin:window|set_title', { label: MAIN_WINDOW_LABEL, value: title });
      return;
    }
    document.title = title;
  },

  async startOAuthServer(configuration: OAuthServerConfig): Promise<number> {
    const bridge = shellBridge();
    if (bridge) return plugin(bridge, 'plugin:oauth|start', { config: configuration });
    throw new Error('OAuth server not available in browser mode.');
  },

  async onOAuthUrl(handler: (url: string) => void): Promise<Unlisten> {
    const bridge = shellBridge();
    if (bridge) return bridge.listen<string>(OAUTH_URL_EVENT, (event) => handler(event.payload));
    throw new Error('OAuth URL listener not available in browser mode.');
  },

  async cancelOAuthServer(port: number): Promise<void> {
    const bridge = shellBridge();
    if (bridge) await plugin(bridge, 'plugin:oauth|cancel', { port });
  },
};
