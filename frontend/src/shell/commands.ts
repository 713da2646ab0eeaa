// What the front end sends through the bridge: the application's own
// commands and the plugin commands with their argument and answer shapes.
// The desktop side answers exactly these.

export interface ServiceConnection {
  host: string;
  port: number;
  name: string | null;
}

export interface BackendConnectionInfo {
  services: ServiceConnection[];
}

// The local redirect server of a sign-in: the ports to try and the
// sign-in's `state`; only a redirect carrying that state reaches the page.
export interface OAuthServerConfig {
  ports: number[];
  state: string;
}

// The application's commands the front end uses (all without arguments).
export interface AppCommands {
  frontend_ready: null;
  acknowledge_preflight_failures: null;
  // [event name, payload text] of the newest app event, or null.
  get_latest_app_event: [string, string] | null;
  get_device_id: string;
  get_backend_session_id: string;
  get_corvane_http_port: number;
  get_backend_connection_info: BackendConnectionInfo | null;
  // While start-up waits for failed system checks to be acknowledged: the
  // step texts the checks sent, in order; null otherwise.
  get_preflight_pause: string[] | null;
  // What the move of the former app data left behind at this start (the
  // text of its "migration:failed"), or null.
  get_move_notice: string | null;
}

export type AppCommand = keyof AppCommands;

export const APP_COMMANDS: readonly AppCommand[] = [
  'frontend_ready',
  'acknowledge_preflight_failures',
  'get_latest_app_event',
  'get_device_id',
  'get_backend_session_id',
  'get_corvane_http_port',
  'get_backend_connection_info',
  'get_preflight_pause',
  'get_move_notice',
];

export interface SaveDialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: SaveDialogFilter[];
}

export interface UpdateRecord {
  version: string;
  body: string | null;
  date: string | null;
  currentVersion: string;
}

// A request through the HTTP plugin. Header pairs keep their order; the body
// travels as bytes.
export interface HttpRequestConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | null;
}

export interface HttpResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  // Resource id of the body stream, for fetch_read_body and fetch_cancel_body.
  rid: number;
}

export interface HttpBodyChunk {
  data: number[];
  done: boolean;
}

// Arguments and answers of the 21 plugin commands. The file-system write
// takes its bytes as the arguments and its path and options as headers
// (`path`: URI-encoded, `options`: JSON text).
export interface PluginCommands {
  // The bridge's listen() stands for these two.
  'plugin:event|listen': { args: { event: string }; result: null };
  'plugin:event|unlisten': { args: { event: string }; result: null };
  'plugin:path|join': { args: { paths: string[] }; result: string };
  'plugin:path|resolve_directory': { args: { directory: 'home'; path?: string }; result: string };
  'plugin:app|version': { args: Record<string, never>; result: string };
  'plugin:fs|read_file': { args: { path: string }; result: ArrayBuffer | number[] };
  'plugin:fs|write_file': { args: Uint8Array; result: null };
  'plugin:opener|open_path': { args: { path: string; with?: string }; result: null };
  'plugin:opener|open_url': { args: { url: string; with?: string }; result: null };
  'plugin:dialog|save': { args: { options: Readonly<SaveDialogOptions> }; result: string | null };
  'plugin:updater|check': { args: Record<string, never>; result: UpdateRecord | null };
  'plugin:http|fetch': { args: { clientConfig: HttpRequestConfig }; result: number };
  'plugin:http|fetch_send': { args: { rid: number }; result: HttpResponseHead };
  'plugin:http|fetch_read_body': { args: { rid: number }; result: HttpBodyChunk };
  'plugin:http|fetch_cancel': { args: { rid: number }; result: null };
  'plugin:http|fetch_cancel_body': { args: { rid: number }; result: null };
  'plugin:clipboard-manager|write_text': { args: { text: string }; result: null };
  'plugin:webview|set_webview_zoom': { args: { label: string; value: number }; result: null };
  'plugin:window|set_title': { args: { label: string; value: string }; result: null };
  'plugin:oauth|start': { args: { config: OAuthServerConfig }; result: number };
  'plugin:oauth|cancel': { args: { port: number }; result: null };
}

export type PluginCommand = keyof PluginCommands;

export const PLUGIN_COMMANDS: readonly PluginCommand[] = [
  'plugin:event|listen',
  'plugin:event|unlisten',
  'plugin:path|join',
  'plugin:path|resolve_directory',
  'plugin:app|version',
  'plugin:fs|read_file',
  'plugin:fs|write_file',
  'plugin:opener|open_path',
  'plugin:opener|open_url',
  'plugin:dialog|save',
  'plugin:updater|check',
  'plugin:http|fetch',
  'plugin:http|fetch_send',
  'plugin:http|fetch_read_body',
  'plugin:http|fetch_cancel',
  'plugin:http|fetch_cancel_body',
  'plugin:clipboard-manager|write_text',
  'plugin:webview|set_webview_zoom',
  'plugin:window|set_title',
  'plugin:oauth|start',
  'plugin:oauth|cancel',
];

// Events the shell delivers for deep links and the OAuth redirect server.
export const DEEP_LINK_EVENT = 'deep-link://new-url';
export const OAUTH_URL_EVENT = 'oauth://url';

// The window and web view the front end lives in.
export const MAIN_WINDOW_LABEL = 'main';

// The window's drag-and-drop events: a drag over the web view with the
// pointer position, a drop with the dropped paths, a leave without a drop.
export const DRAG_OVER_EVENT = 'window://drag-over';
export const DRAG_DROP_EVENT = 'window://drag-drop';
export const DRAG_LEAVE_EVENT = 'window://drag-leave';

export interface DragPosition {
  x: number;
  y: number;
}

// A drop: the dropped paths and, for each, its size in bytes when it is a
// file that can be read (null for a folder, a pipe, a path gone), so that
// a file too large to take is refused without a byte of it read.
export interface DragDropPayload {
  paths: string[];
  sizes: (number | null)[];
  position: DragPosition;
}
