// The window shell's bridge object, as the desktop application injects it
// into the web view. Nothing outside src/shell/ names it.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface ShellBridge {
  // App commands by name, plugin commands as "plugin:<name>|<command>".
  // Rejections carry the native side's text.
  invoke(command: string, args?: unknown, headers?: Record<string, string>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten>;
}

export const SHELL_BRIDGE_GLOBAL = '__VELMORA_SHELL__';

declare global {
  interface Window {
    [SHELL_BRIDGE_GLOBAL]?: ShellBridge;
  }
}

// The bridge when the page runs inside the shell; looked up on every call,
// never cached.
export function shellBridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = window[SHELL_BRIDGE_GLOBAL];
  return bridge !== null && typeof bridge === 'object' ? bridge : undefined;
}
