// A stand-in for the window shell's bridge, for unit tests (call
// installFakeBridge directly) and browser tests (fakeBridgeScript() as the
// page's init script). It answers the application's eight commands and the
// 21 plugin commands the front end uses, refuses plugin commands the main
// window's grant does not list, applies the grant's path and URL scopes,
// records every call and lets the test emit events.
//
// installFakeBridge is turned into page script text with toString(), so it
// must stay self-contained: no imports or outer variables inside its body.

export type FakeAnswer =
  | { resolve: unknown }
  | { reject: string }
  // Answers in turn, then `then` for every later call.
  | { sequence: FakeAnswer[]; then: FakeAnswer };

export interface FakeHttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  // Base64 of the request body, or null.
  body: string | null;
}

export interface FakeHttpResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  // Base64 of the response body.
  body: string;
}

export interface FakeBridgeOptions {
  answers?: Record<string, FakeAnswer>;
  // Folders behind the grant's path variables, and the identity provider's
  // API base URL behind its HTTP scope.
  scopes?: Partial<FakeScopes>;
  // Name of a page function that performs HTTP requests for the plugin
  // (a Playwright binding); without it the test sets a handler.
  httpBinding?: string;
}

export interface FakeScopes {
  home: string;
  document: string;
  download: string;
  desktop: string;
  appLog: string;
  identityProviderApi: string;
}

export interface FakeCall {
  command: string;
  args: unknown;
  headers?: Record<string, string>;
}

export interface FakeShellControl {
  calls: FakeCall[];
  setAnswer(command: string, answer: FakeAnswer): void;
  // Delivers the event to its current listeners; answers how many got it.
  emit(event: string, payload: unknown): number;
  listenerCount(event: string): number;
  setHttpHandler(handler: (request: FakeHttpRequest) => Promise<FakeHttpResponse>): void;
  files: Record<string, number[]>;
  state: { zoom: number | null; title: string | null; clipboard: string | null };
  callsOf(command: string): FakeCall[];
}

export const FAKE_SHELL_CONTROL = '__fakeShell';

export function installFakeBridge(target: Record<string, unknown>, options: FakeBridgeOptions = {}): FakeShellControl {
  const scopes: FakeScopes = {
    home: '/home/tester',
    document: '/home/tester/Documents',
    download: '/home/tester/Downloads',
    desktop: '/home/tester/Desktop',
    appLog: '/home/tester/.local/share/com.velmora.studio/logs',
    identityProviderApi: 'https://idp.test',
    ...(options.scopes ?? {}),
  };

  // The main window's grant: plugin -> commands.
  const granted: Record<string, string> = {
    app: 'bundle_type identifier name register_listener remove_listener version app_shell_version',
    'clipboard-manager': 'write_text',
    'deep-link': 'get_current',
    dialog: 'ask confirm message open save',
    event: 'emit emit_to listen unlisten',
    fs: 'open read_file write write_file',
    http: 'fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send',
    image: 'from_bytes from_path new rgba size',
    log: 'log',
    menu:
      'append create_default get insert is_checked is_enabled items new popup prepend remove remove_at ' +
      'set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu ' +
      'set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text',
    oauth: 'cancel start',
    opener: 'open_path open_url reveal_item_in_dir',
    path: 'basename dirname extname is_absolute join normalize resolve resolve_directory',
    process: 'restart',
    resources: 'close',
    shell: 'open',
    tray:
      'get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click ' +
      'set_temp_dir_path set_title set_tooltip set_visible',
    updater: 'check download download_and_install install',
    webview: 'get_all_webviews internal_toggle_devtools set_webview_zoom webview_position webview_size',
    window:
      'available_monitors current_monitor cursor_position get_all_windows inner_position inner_size ' +
      'internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused ' +
      'is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible ' +
      'monitor_from_point outer_position outer_size primary_monitor scale_factor set_title theme title',
  };
  const isGranted = (command: string): boolean => {
    const match = /^plugin:([^|]+)\|(.+)$/.exec(command);
    if (!match) return false;
    const list = granted[match[1] as string];
    return list !== undefined && list.split(' ').includes(match[2] as string);
  };

  const appCommands = [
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
  const answers: Record<string, FakeAnswer> = {
    frontend_ready: { resolve: null },
    acknowledge_preflight_failures: { resolve: null },
    get_latest_app_event: { resolve: null },
    get_device_id: { resolve: 'fake-device-id' },
    get_backend_session_id: { resolve: 'fake-session-id' },
    get_corvane_http_port: { reject: 'HTTP port not yet initialized' },
    get_backend_connection_info: { resolve: null },
    get_move_notice: { resolve: null },
    'plugin:app|version': { resolve: '0.0.60' },
    'plugin:dialog|save': { resolve: null },
    'plugin:updater|check': { resolve: null },
    ...(options.answers ?? {}),
  };
  const sequencePositions = new Map<string, number>();

  const settle = (command: string, answer: FakeAnswer): Promise<unknown> => {
    if ('sequence' in answer) {
      const position = sequencePositions.get(command) ?? 0;
      sequencePositions.set(command, position + 1);
      return settle(command, answer.sequence[position] ?? answer.then);
    }
    if ('reject' in answer) return Promise.reject(answer.reject);
    return Promise.resolve(structuredClone(answer.resolve));
  };

  // Paths: the grant's variables, "**" any depth below, "*" anything.
  const normalize = (path: string): string => {
    const parts: string[] = [];
    for (const part of path.split('/')) {
      if (part === '' || part === '.') continue;
      if (part === '..') parts.pop();
      else parts.push(part);
    }
    return '/' + parts.join('/');
  };
  const trees = [scopes.home, scopes.document, scopes.download, scopes.desktop];
  const underTrees = (path: string): boolean => {
    const clean = normalize(path);
    return trees.some((tree) => clean.startsWith(normalize(tree) + '/'));
  };
  const pathScopes: Record<string, (path: string) => boolean> = {
    'plugin:fs|read_file': () => true,
    'plugin:fs|write_file': underTrees,
    'plugin:opener|open_path': (path) =>
      normalize(path) === normalize(scopes.appLog + '/Velmora Studio.log') || underTrees(path),
  };
  const urlAllowedForOpener = (url: string): boolean => /^(mailto:|tel:|http:\/\/|https:\/\/)/i.test(url);
  const urlAllowedForHttp = (url: string): boolean =>
    url.startsWith(scopes.identityProviderApi.replace(/\/+$/, '') + '/user_management/');

  // As the native side does, the step texts of the system checks are kept
  // while they wait for the acknowledgement, for get_preflight_pause: those
  // since the checks began (or since the start, when the test skips that).
  let checkTexts: string[] = [];
  let pause: string[] | null = null;
  const keepForPause = (text: string) => {
    if (text === 'Running system checks') checkTexts = [];
    checkTexts.push(text);
    if (text === 'Preflight checks failed') pause = [...checkTexts];
  };

  const calls: FakeCall[] = [];
  const listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  const files: Record<string, number[]> = {};
  const state = { zoom: null as number | null, title: null as string | null, clipboard: null as string | null };

  const toBase64 = (bytes: number[]): string => {
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  };
  const fromBase64 = (text: string): number[] => Array.from(atob(text), (c) => c.charCodeAt(0));

  let httpHandler: ((request: FakeHttpRequest) => Promise<FakeHttpResponse>) | null = null;
  if (options.httpBinding) {
    const name = options.httpBinding;
    httpHandler = (request) => (target[name] as (r: FakeHttpRequest) => Promise<FakeHttpResponse>)(request);
  }
  let nextRid = 1;
  const pendingRequests = new Map<number, FakeHttpRequest & { cancelled: boolean }>();
  const bodies = new Map<number, { bytes: number[]; offset: number; cancelled: boolean }>();
  const CHUNK = 65536;

  const asRecord = (args: unknown): Record<string, unknown> =>
    args !== null && typeof args === 'object' ? (args as Record<string, unknown>) : {};

  const pluginCommand = async (command: string, args: unknown, headers?: Record<string, string>): Promise<unknown> => {
    const a = asRecord(args);
    switch (command) {
      case 'plugin:path|join':
        return (a.paths as string[]).join('/').replace(/\/+/g, '/');
      case 'plugin:path|resolve_directory':
        if (a.directory !== 'home') throw 'unknown directory';
        return scopes.home;
      case 'plugin:fs|read_file': {
        const path = String(a.path);
        const bytes = files[normalize(path)];
        if (!bytes) throw `failed to open file at path: ${path} with error: No such file or directory (os error 2)`;
        return bytes.slice();
      }
      case 'plugin:fs|write_file': {
        const path = decodeURIComponent(headers?.path ?? '');
        if (!pathScopes['plugin:fs|write_file']!(path)) throw `forbidden path: ${path}`;
        files[normalize(path)] = Array.from(args as Uint8Array);
        return null;
      }
      case 'plugin:opener|open_path': {
        const path = String(a.path);
        if (!pathScopes['plugin:opener|open_path']!(path)) throw `Not allowed to open path ${path}`;
        return null;
      }
      case 'plugin:opener|open_url': {
        const url = String(a.url);
        if (!urlAllowedForOpener(url)) throw `Not allowed to open url ${url}`;
        return null;
      }
      case 'plugin:clipboard-manager|write_text':
        state.clipboard = String(a.text);
        return null;
      case 'plugin:webview|set_webview_zoom':
        state.zoom = Number(a.value);
        return null;
      case 'plugin:window|set_title':
        state.title = String(a.value);
        return null;
      case 'plugin:oauth|start': {
        const ports = (asRecord(a.config).ports as number[] | undefined) ?? [];
        return ports[0] ?? 0;
      }
      case 'plugin:oauth|cancel':
        return null;
      case 'plugin:http|fetch': {
        const clientConfig = asRecord(a.clientConfig);
        const url = String(clientConfig.url);
        if (!urlAllowedForHttp(url)) throw `url not allowed on the configured scope: ${url}`;
        const rid = nextRid++;
        const data = clientConfig.data as number[] | null;
        pendingRequests.set(rid, {
          method: String(clientConfig.method),
          url,
          headers: clientConfig.headers as [string, string][],
          body: data ? toBase64(data) : null,
          cancelled: false,
        });
        return rid;
      }
      case 'plugin:http|fetch_send': {
        const request = pendingRequests.get(Number(a.rid));
        if (!request) throw 'invalid request id';
        pendingRequests.delete(Number(a.rid));
        if (!httpHandler) throw 'the fake shell has no HTTP handler';
        const { cancelled: _cancelled, ...plain } = request;
        const response = await httpHandler(plain);
        if (request.cancelled) throw 'Request cancelled';
        const rid = nextRid++;
        bodies.set(rid, { bytes: fromBase64(response.body), offset: 0, cancelled: false });
        return {
          status: response.status,
          statusText: response.statusText,
          url: response.url,
          headers: response.headers,
          rid,
        };
      }
      case 'plugin:http|fetch_read_body': {
        const body = bodies.get(Number(a.rid));
        if (!body || body.cancelled) throw 'invalid body id';
        const data = body.bytes.slice(body.offset, body.offset + CHUNK);
        body.offset += data.length;
        const done = body.offset >= body.bytes.length;
        if (done) bodies.delete(Number(a.rid));
        return { data, done };
      }
      case 'plugin:http|fetch_cancel': {
        const request = pendingRequests.get(Number(a.rid));
        if (request) request.cancelled = true;
        return null;
      }
      case 'plugin:http|fetch_cancel_body':
        bodies.delete(Number(a.rid));
        return null;
      default:
        throw `the fake shell has no answer for ${command}`;
    }
  };

  const control: FakeShellControl = {
    calls,
    files,
    state,
    setAnswer(command, answer) {
      answers[command] = answer;
      sequencePositions.delete(command);
    },
    emit(event, payload) {
      if (event === 'backend:step-complete') keepForPause(String(payload));
      const handlers = Array.from(listeners.get(event) ?? []);
      for (const handler of handlers) handler({ event, payload });
      return handlers.length;
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    setHttpHandler(handler) {
      httpHandler = handler;
    },
    callsOf(command) {
      return calls.filter((call) => call.command === command);
    },
  };

  const bridge = {
    invoke(command: string, args?: unknown, headers?: Record<string, string>): Promise<unknown> {
      calls.push(headers === undefined ? { command, args } : { command, args, headers });
      if (command.startsWith('plugin:')) {
        if (!isGranted(command)) return Promise.reject(`Command ${command} not allowed by ACL`);
        const answer = answers[command];
        if (answer) return settle(command, answer);
        return pluginCommand(command, args, headers);
      }
      if (!appCommands.includes(command)) return Promise.reject(`command ${command} not found`);
      if (command === 'get_preflight_pause' && !answers[command]) return Promise.resolve(structuredClone(pause));
      const answered = settle(command, answers[command] as FakeAnswer);
      if (command === 'acknowledge_preflight_failures') {
        answered.then(
          () => (pause = null),
          () => undefined,
        );
      }
      return answered;
    },
    async listen(event: string, handler: (event: { event: string; payload: unknown }) => void) {
      calls.push({ command: 'plugin:event|listen', args: { event } });
      const answer = answers['plugin:event|listen'];
      if (answer) await settle('plugin:event|listen', answer);
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        calls.push({ command: 'plugin:event|unlisten', args: { event } });
        listeners.get(event)?.delete(handler);
      };
    },
  };

  target['__VELMORA_SHELL__'] = bridge;
  target['__fakeShell'] = control;
  return control;
}

// The page script that installs the fake before the app's own scripts run;
// like the shell's own bridge, in the top frame only.
export function fakeBridgeScript(options: FakeBridgeOptions = {}): string {
  return `if (window === window.top) (${installFakeBridge.toString()})(window, ${JSON.stringify(options)});`;
}
