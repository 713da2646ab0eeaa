import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeHttpRequest } from '../../test/fakes/fakeBridge';
import { SLOW_WAIT_MS } from '../../test/waits';
import { ShellWrapper } from './ShellWrapper';

const shell = () => installFakeBridge(window as unknown as Record<string, unknown>);
const base64 = (text: string) => btoa(text);

afterEach(() => vi.restoreAllMocks());

describe('ShellWrapper in a plain browser', () => {
  it('keeps one session id per tab and one device id across restarts', async () => {
    const session = await ShellWrapper.invoke('get_backend_session_id');
    expect(session).toMatch(/^browser-\d+-[a-z0-9]+$/);
    expect(await ShellWrapper.invoke('get_backend_session_id')).toBe(session);
    const device = await ShellWrapper.invoke('get_device_id');
    expect(device).toMatch(/^browser-device-\d+-[a-z0-9]+$/);

    window.sessionStorage.clear(); // the tab was closed
    expect(await ShellWrapper.invoke('get_backend_session_id')).not.toBe(session);
    expect(await ShellWrapper.invoke('get_device_id')).toBe(device);
  });

  it('refuses other commands, warning for all but the connection poll', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(ShellWrapper.invoke('get_backend_connection_info')).rejects.toThrow(
      'Command "get_backend_connection_info" not supported in browser mode',
    );
    expect(warn).not.toHaveBeenCalled();
    await expect(ShellWrapper.invoke('get_corvane_http_port')).rejects.toThrow(
      'Command "get_corvane_http_port" not supported in browser mode',
    );
    expect(warn).toHaveBeenCalledWith('[ShellWrapper] Unhandled invoke command in browser mode: get_corvane_http_port');
  });

  it.each([
    ['joinPath collapses slashes', () => ShellWrapper.joinPath('/a/', '/b', 'c.pdf'), '/a/b/c.pdf'],
    ['homeDir', () => ShellWrapper.homeDir(), '/browser/home'],
    ['getAppVersion', () => ShellWrapper.getAppVersion(), '0.0.1'],
    ['checkForUpdate', () => ShellWrapper.checkForUpdate(), null],
    ['saveDialog', () => ShellWrapper.saveDialog({ defaultPath: '/x.pdf' }), null],
    ['setWebviewZoom', () => ShellWrapper.setWebviewZoom(1.2), undefined],
    ['cancelOAuthServer', () => ShellWrapper.cancelOAuthServer(61234), undefined],
  ] as const)('%s answers locally', async (_name, call, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await call()).toEqual(expected);
  });

  it.each([
    [
      'readFile',
      () => ShellWrapper.readFile('/a'),
      'File system access not available in browser mode. Use File API instead.',
    ],
    [
      'writeFile',
      () => ShellWrapper.writeFile('/a', new Uint8Array([1])),
      'File system write not available in browser mode. Use File API instead.',
    ],
    [
      'startOAuthServer',
      () => ShellWrapper.startOAuthServer({ ports: [61234], state: 'Zk3-q_9Lm2xP0aR7vT4y' }),
      'OAuth server not available in browser mode.',
    ],
    ['onOAuthUrl', () => ShellWrapper.onOAuthUrl(() => undefined), 'OAuth URL listener not available in browser mode.'],
  ] as const)('%s refuses with its fixed message', async (_name, call, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(call()).rejects.toThrow(message);
  });

  it('sets the document title and listens without effect', async () => {
    await ShellWrapper.setWindowTitle('Projects');
    expect(document.title).toBe('Projects');
    const unlisten = await ShellWrapper.listen('zoom-in', () => undefined);
    expect(unlisten()).toBeUndefined();
  });
});

describe('ShellWrapper inside the shell', () => {
  it('forwards app commands and passes rejections through unchanged', async () => {
    const fake = shell();
    expect(await ShellWrapper.invoke('get_backend_session_id')).toBe('fake-session-id');
    fake.setAnswer('get_backend_connection_info', { reject: 'Failed to collect backend connection info: poisoned' });
    await expect(ShellWrapper.invoke('get_backend_connection_info')).rejects.toBe(
      'Failed to collect backend connection info: poisoned',
    );
    expect(fake.calls.map((c) => c.command)).toEqual(['get_backend_session_id', 'get_backend_connection_info']);
  });

  it('is detected on every call', async () => {
    expect(ShellWrapper.isShell()).toBe(false);
    shell();
    expect(ShellWrapper.isShell()).toBe(true);
    expect(await ShellWrapper.getAppVersion()).toBe('0.0.60');
  });

  it('sends each plugin command with its arguments', async () => {
    const fake = shell();
    await ShellWrapper.joinPath('/home/tester', 'a.pdf');
    await ShellWrapper.homeDir();
    await ShellWrapper.openUrl('https://example.org/help');
    await ShellWrapper.saveDialog({
      defaultPath: '/home/tester/a.pdf',
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    await ShellWrapper.writeClipboardText('copied');
    await ShellWrapper.setWindowTitle('Velmora Studio');
    await ShellWrapper.startOAuthServer({ ports: [61234], state: 'Zk3-q_9Lm2xP0aR7vT4y' });
    await ShellWrapper.cancelOAuthServer(61234);
    await ShellWrapper.writeFile('/home/tester/Documents/my report.pdf', new Uint8Array([37, 80]));
    expect(fake.calls.map(({ command, args, headers }) => [command, args, headers])).toEqual([
      ['plugin:path|join', { paths: ['/home/tester', 'a.pdf'] }, undefined],
      ['plugin:path|resolve_directory', { directory: 'home' }, undefined],
      ['plugin:opener|open_url', { url: 'https://example.org/help' }, undefined],
      [
        'plugin:dialog|save',
        { options: { defaultPath: '/home/tester/a.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] } },
        undefined,
      ],
      ['plugin:clipboard-manager|write_text', { text: 'copied' }, undefined],
      ['plugin:window|set_title', { label: 'main', value: 'Velmora Studio' }, undefined],
      ['plugin:oauth|start', { config: { ports: [61234], state: 'Zk3-q_9Lm2xP0aR7vT4y' } }, undefined],
      ['plugin:oauth|cancel', { port: 61234 }, undefined],
      [
        'plugin:fs|write_file',
        new Uint8Array([37, 80]),
        { path: '%2Fhome%2Ftester%2FDocuments%2Fmy%20report.pdf', options: '{}' },
      ],
    ]);
    expect(fake.files['/home/tester/Documents/my report.pdf']).toEqual([37, 80]);
    expect(await ShellWrapper.readFile('/home/tester/Documents/my report.pdf')).toEqual(new Uint8Array([37, 80]));
  });

  it('lets scope refusals reach the caller', async () => {
    shell();
    await expect(ShellWrapper.writeFile('/etc/passwd', new Uint8Array([1]))).rejects.toMatch(/forbidden path/);
    await expect(ShellWrapper.writeFile('/home/tester/../../etc/passwd', new Uint8Array([1]))).rejects.toMatch(
      /forbidden path/,
    );
    await expect(ShellWrapper.openUrl('file:///etc/passwd')).rejects.toMatch(/Not allowed/);
    await expect(ShellWrapper.openPath('/etc/hosts')).rejects.toMatch(/Not allowed/);
    await expect(ShellWrapper.fetch('https://elsewhere.test/user_management/x')).rejects.toMatch(/not allowed/);
  });

  it('catches and logs a failed zoom change', async () => {
    const fake = shell();
    fake.setAnswer('plugin:webview|set_webview_zoom', { reject: 'no webview' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(ShellWrapper.setWebviewZoom(1.4)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Failed to set webview zoom:', 'no webview');
  });

  it('delivers events and deep links, and unlistens', async () => {
    const fake = shell();
    const seen: unknown[] = [];
    const unlisten = await ShellWrapper.listen<string>('backend:step-complete', (e) => seen.push(e.payload));
    const unlistenLinks = await ShellWrapper.onOpenUrl((urls) => seen.push(urls));
    fake.emit('backend:step-complete', 'Starting backend');
    fake.emit('deep-link://new-url', ['velmora-studio://auth?code=1']);
    unlisten();
    unlistenLinks();
    expect(fake.emit('backend:step-complete', 'Backend ready')).toBe(0);
    expect(seen).toEqual(['Starting backend', ['velmora-studio://auth?code=1']]);
  });

  describe('fetch through the HTTP plugin', () => {
    const api = 'https://idp.test/user_management/authenticate';

    it('returns a streamed standard response', async () => {
      const fake = shell();
      const requests: FakeHttpRequest[] = [];
      const body = 'x'.repeat(70000) + '{"ok":true}';
      fake.setHttpHandler(async (request) => {
        requests.push(request);
        return {
          status: 201,
          statusText: 'Created',
          url: api + '?final',
          headers: [['content-type', 'application/json']],
          body: base64(body),
        };
      });
      const response = await ShellWrapper.fetch(api, {
        method: 'post',
        headers: { 'Content-Type': 'application/json' },
        body: '{"code":"c"}',
      });
      expect([response.status, response.statusText, response.url, response.headers.get('content-type')]).toEqual([
        201,
        'Created',
        api + '?final',
        'application/json',
      ]);
      expect(await response.text()).toBe(body);
      expect(requests).toEqual([
        { method: 'POST', url: api, headers: [['content-type', 'application/json']], body: base64('{"code":"c"}') },
      ]);
      expect(fake.callsOf('plugin:http|fetch_read_body')).toHaveLength(2);
    });

    it('has no body for a 204', async () => {
      const fake = shell();
      fake.setHttpHandler(async () => ({ status: 204, statusText: 'No Content', url: api, headers: [], body: '' }));
      const response = await ShellWrapper.fetch(api);
      expect(response.body).toBeNull();
      expect(fake.callsOf('plugin:http|fetch_read_body')).toHaveLength(0);
    });

    it('cancels the request when aborted while it is sent', async () => {
      const fake = shell();
      let release = () => undefined as void;
      fake.setHttpHandler(
        () =>
          new Promise((resolve) => {
            release = () => resolve({ status: 200, statusText: 'OK', url: api, headers: [], body: base64('{}') });
          }),
      );
      const controller = new AbortController();
      const pending = ShellWrapper.fetch(api, { signal: controller.signal });
      await vi.waitFor(() => expect(fake.callsOf('plugin:http|fetch_send')).toHaveLength(1), { timeout: SLOW_WAIT_MS });
      controller.abort();
      release();
      await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
      expect(fake.callsOf('plugin:http|fetch_cancel')).toHaveLength(1);
    });
  });

  it('never falls back to the browser fetch inside the shell', async () => {
    shell();
    const browserFetch = vi.spyOn(window, 'fetch');
    await expect(ShellWrapper.fetch('https://outside.test/')).rejects.toBeDefined();
    expect(browserFetch).not.toHaveBeenCalled();
  });
});
