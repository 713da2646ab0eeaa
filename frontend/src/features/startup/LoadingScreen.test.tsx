import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Provider } from 'react-redux';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeAnswer, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { DataApiClient } from '../../clients/dataApiClient';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { createStore, type AppStore } from '../../app/store';
import { saveBackendConnectionInfo } from '../../app/appSlice';
import { LoadingScreen } from './LoadingScreen';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

let fake: FakeShellControl;
let analytics: ReturnType<typeof recordAnalytics>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge(window as unknown as Record<string, unknown>);
  analytics = recordAnalytics();
  for (const level of ['log', 'debug', 'error', 'warn'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount(store: AppStore = createStore()) {
  const view = render(
    <Provider store={store}>
      <LoadingScreen />
    </Provider>,
  );
  await flush();
  return { ...view, store };
}

const emitStep = (text: string) => act(() => void fake.emit('backend:step-complete', text));
const statusOf = (stepId: string) => document.querySelector(`[data-step="${stepId}"]`)?.getAttribute('data-status');
const substepStatus = (id: string) => document.querySelector(`[data-substep="${id}"]`)?.getAttribute('data-status');
const services = (...list: { host: string; port: number; name: string | null }[]) => ({ resolve: { services: list } });

describe('LoadingScreen', () => {
  it('on mount listens to its five events, replays nothing, signals ready and starts the poll', async () => {
    const { unmount } = await mount();
    expect(
      fake
        .callsOf('plugin:event|listen')
        .map((c) => (c.args as { event: string }).event)
        .sort(),
    ).toEqual([
      'backend:app-translocation-error',
      'backend:initialization-failed',
      'backend:installation-incomplete',
      'backend:step-complete',
      'migration:failed',
    ]);
    expect(fake.callsOf('get_latest_app_event')).toHaveLength(1);
    expect(fake.callsOf('frontend_ready')).toHaveLength(1);
    expect(fake.callsOf('get_backend_connection_info')).toHaveLength(1);
    expect(analytics.names()).toEqual(['app_backend_connection_requested']);
    unmount();
    await flush();
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(5);
  });

  it('follows the steps of a fresh start', async () => {
    await mount();
    expect(screen.getByText(/Welcome to Velmora Studio! We are setting up/)).toBeTruthy();
    await emitStep('Fresh install');
    expect(screen.getByText(/^We are setting up your AI environment\./)).toBeTruthy();
    await emitStep('Extracting Python runtime');
    expect([statusOf('updates'), statusOf('env-init'), statusOf('python-setup'), statusOf('preflight')]).toEqual([
      'complete',
      'complete',
      'active',
      'pending',
    ]);
    expect(screen.getByText('First-time setup')).toBeTruthy();
    expect([substepStatus('python-extract'), substepStatus('python-ready')]).toEqual(['active', 'pending']);
    await emitStep('Python install failed: archive is damaged');
    const row = document.querySelector('[data-substep="python-failed"]') as HTMLElement;
    expect(within(row).getByText('Python install failed')).toBeTruthy();
    expect(within(row).getByText('archive is damaged')).toBeTruthy();
    await emitStep('Running system checks');
    expect(screen.queryByText('First-time setup')).toBeNull();
    await emitStep('Backend ready');
    expect(statusOf('finalizing')).toBe('active');
  });

  // The move of the former application's data runs before the screen is
  // there: what it left behind is the latest event then, or comes later.
  it.each([
    ['kept from before the screen', true],
    ['as it comes', false],
  ])('names what the move of the former data left behind, %s, while the steps go on', async (_, kept) => {
    const text =
      'The former app data was not moved at this start: Cannot read "/home/ada/.local/share/com.velmora-studio.app/' +
      'databases/projects/p1/project.db": Permission denied (os error 13). It stays in ' +
      '"/home/ada/.local/share/com.velmora-studio.app" and is tried again at the next start';
    if (kept) fake.setAnswer('get_latest_app_event', { resolve: ['migration:failed', text] });
    await mount();
    if (!kept) await act(() => void fake.emit('migration:failed', text));
    await emitStep('Fresh install');
    await emitStep('Extracting Python runtime');
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(statusOf('python-setup')).toBe('active');
  });

  // While the checks wait, the warnings box is what the screen keeps in
  // view: the notice leads it, above the checks, and shows nowhere else.
  // A screen that mounts later (a reload while the checks wait, "Reload
  // App") finds later events than the move's: the shell keeps what the move
  // left behind, and a move given up for good says it at no later start.
  it('shows what the move left behind to a screen mounted while the checks wait, first in the warnings', async () => {
    const text =
      'The former app data was not moved, as the current app data holds projects, conversations or settings made ' +
      'since; it stays in "/home/ada/.local/share/com.velmora-studio.app"';
    fake.setAnswer('get_latest_app_event', { resolve: ['backend:step-complete', 'Preflight checks failed'] });
    fake.setAnswer('get_preflight_pause', { resolve: ['Disk space check failed: 12.5 GB available'] });
    fake.setAnswer('get_move_notice', { resolve: text });
    await mount();
    await flush();
    const box = screen.getByRole('alert');
    expect(within(box).getByRole('status').textContent).toBe(text);
    expect(box.firstElementChild).toBe(within(box).getByRole('status'));
    await user.click(screen.getByRole('button', { name: 'Continue Anyway' }));
    await flush();
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it('puts what the move left behind first in the warnings while the checks wait, then back below', async () => {
    const text =
      'The former app data was not moved at this start: the copy needs 1843.2 MiB in 2417 files and folders. ' +
      'It stays in "/home/ada/.local/share/com.velmora-studio.app" and is tried again at the next start';
    fake.setAnswer('get_latest_app_event', { resolve: ['migration:failed', text] });
    await mount();
    await emitStep('Disk space check failed: Only 0.9 GB available, at least 20 GB required');
    await emitStep('Preflight checks failed');
    const notices = () => screen.getAllByText(text);
    expect(notices()).toHaveLength(1);
    const box = screen.getByRole('alert');
    expect(box.firstElementChild).toBe(notices()[0]);
    expect(within(box).getByRole('status').textContent).toBe(text);

    await user.click(screen.getByRole('button', { name: 'Continue Anyway' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(notices()).toHaveLength(1);
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(document.querySelector('.welcome-text')?.nextElementSibling).toBe(notices()[0]);
  });

  it('shows the short list for a subsequent start without substeps', async () => {
    await mount();
    await emitStep('Subsequent startup');
    await emitStep('Disk space check failed: 1.0 GB available');
    expect(screen.getByText('Verifying Python runtime')).toBeTruthy();
    expect(document.querySelector('[data-substep]')).toBeNull();
    expect(statusOf('preflight')).toBe('active');
  });

  it.each([
    ['a fresh start', 'Fresh install', 'Setting up Python runtime'],
    ['a subsequent start', 'Subsequent startup', 'Verifying Python runtime'],
  ])('shows a failed Python runtime as failed, with its reason, in %s', async (_name, mode, title) => {
    await mount();
    await emitStep(mode);
    await emitStep('Ensuring Python runtime');
    await emitStep('Extracting Python runtime');
    await emitStep('Python install failed: Failed to open tarball: No such file or directory');
    expect(statusOf('python-setup')).toBe('failed');
    await emitStep('Running system checks');
    // Moving on does not turn the failure into a check mark, nor what never
    // finished into done.
    expect(statusOf('python-setup')).toBe('failed');
    expect(document.querySelectorAll('[data-status="complete"] [data-substep]')).toHaveLength(0);
    const row = document.querySelector('[data-step="python-setup"]') as HTMLElement;
    expect(within(row).getByText(title)).toBeTruthy();
    expect(within(row).getByText('Failed to open tarball: No such file or directory')).toBeTruthy();
    if (mode === 'Fresh install') {
      expect([substepStatus('python-extract'), substepStatus('python-ready')]).toEqual(['pending', 'pending']);
    }
    expect(statusOf('preflight')).toBe('active');
  });

  it('pauses on failed checks until the user continues', async () => {
    await mount();
    await emitStep('Disk space check failed: 12.5 GB available');
    await emitStep('OpenSSL support check failed: TLS 1.2 unsupported');
    expect(screen.queryByText('Continue Anyway')).toBeNull();
    await emitStep('Preflight checks failed');
    // Waiting for the user: nothing spins, and the details are listed once.
    expect(statusOf('preflight')).toBe('failed');
    expect(document.querySelector('.step-marker-active')).toBeNull();
    expect(screen.getAllByText('12.5 GB available')).toHaveLength(1);
    expect(substepStatus('preflight-disk')).toBe('failed');
    const box = screen.getByRole('alert');
    expect(within(box).getByText('⚠️ System Check Warnings')).toBeTruthy();
    expect(
      within(box)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['12.5 GB available', 'TLS 1.2 unsupported']);
    expect(document.querySelector('.welcome-text')).toBeNull();

    fake.setAnswer('acknowledge_preflight_failures', { reject: 'window closed' });
    await user.click(screen.getByText('Continue Anyway'));
    await flush();
    expect(console.error).toHaveBeenCalledWith('Failed to acknowledge preflight failures:', 'window closed');
    expect(screen.getByText('Continue Anyway')).toBeTruthy();

    fake.setAnswer('acknowledge_preflight_failures', { resolve: null });
    await user.click(screen.getByText('Continue Anyway'));
    await flush();
    expect(screen.queryByText('Continue Anyway')).toBeNull();
    expect(fake.callsOf('acknowledge_preflight_failures')).toHaveLength(2);
    expect(document.querySelector('.welcome-text')).not.toBeNull();
  });

  // A screen mounted while the checks wait for the user (a reload, "Restart
  // App", the window coming back from a blank page) sees only the newest
  // event; the native side keeps the checks' texts of the pause for it.
  const KEPT_CHECKS = [
    'Running system checks',
    'Checking network connectivity',
    'Network connectivity check passed',
    'Checking disk space',
    'Disk space check failed: 12.5 GB available',
    'Checking OS compatibility',
    'OS compatibility check passed',
    'Checking Python binary',
    'Python binary check passed',
    'Checking UV binary',
    'UV binary check passed',
    'Checking OpenSSL support',
    'OpenSSL support check failed: TLS 1.2 unsupported',
    'System checks failed: System checks failed: disk_space: 12.5 GB available, openssl_support: TLS 1.2 ' +
      'unsupported. The application will continue, but you may experience issues.',
    'Preflight checks failed',
  ];
  const warningItems = () =>
    within(screen.getByRole('alert'))
      .getAllByRole('listitem')
      .map((li) => li.textContent);
  it.each<[string, string, string[]]>([
    ['mounted while the checks wait', 'Preflight checks failed', []],
    // The failures before the mount are missed; those after it come live.
    ['mounted while the checks run', 'Checking OS compatibility', KEPT_CHECKS.slice(6)],
  ])('a screen %s shows the failed checks and "Continue Anyway"', async (_name, latest, live) => {
    fake.setAnswer('get_latest_app_event', { resolve: ['backend:step-complete', latest] });
    fake.setAnswer('get_preflight_pause', { resolve: KEPT_CHECKS });
    await mount();
    for (const text of live) await emitStep(text);
    await flush();
    expect(warningItems()).toEqual(['12.5 GB available', 'TLS 1.2 unsupported']);
    // The list is where the checks stand: nothing spins, the passed checks
    // are done and the failed ones marked.
    expect(statusOf('updates')).toBe('complete');
    expect(statusOf('preflight')).toBe('failed');
    expect(document.querySelector('.step-marker-active')).toBeNull();
    expect(['preflight-network', 'preflight-disk', 'preflight-openssl'].map(substepStatus)).toEqual([
      'complete',
      'failed',
      'failed',
    ]);
    await user.click(screen.getByRole('button', { name: 'Continue Anyway' }));
    await flush();
    expect(fake.callsOf('acknowledge_preflight_failures')).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[string, FakeAnswer, string[] | null]>([
    // The user went on from another screen just before this one mounted.
    ['that the start is no longer paused', { resolve: null }, null],
    // Whatever the reason, the user can still let the start go on.
    ['nothing, failing', { reject: 'the shell is gone' }, []],
  ])('a screen that finds the pause and is told %s', async (_name, answer, items) => {
    fake.setAnswer('get_latest_app_event', { resolve: ['backend:step-complete', 'Preflight checks failed'] });
    fake.setAnswer('get_preflight_pause', answer);
    await mount();
    await flush();
    if (items === null) {
      expect(screen.queryByRole('alert')).toBeNull();
      expect(screen.queryByRole('button', { name: 'Continue Anyway' })).toBeNull();
      return;
    }
    expect(within(screen.getByRole('alert')).queryAllByRole('listitem')).toHaveLength(items.length);
    await user.click(screen.getByRole('button', { name: 'Continue Anyway' }));
    await flush();
    expect(fake.callsOf('acknowledge_preflight_failures')).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the pause ended when the kept checks arrive after "Continue Anyway"', async () => {
    let release: (texts: string[]) => void = () => undefined;
    const held = new Promise<string[]>((resolve) => (release = resolve));
    const invoke = ShellWrapper.invoke.bind(ShellWrapper);
    vi.spyOn(ShellWrapper, 'invoke').mockImplementation(((command: string, args?: Record<string, unknown>) =>
      command === 'get_preflight_pause'
        ? held
        : invoke(command as 'frontend_ready', args)) as typeof ShellWrapper.invoke);
    await mount();
    await emitStep('Disk space check failed: 12.5 GB available');
    await emitStep('Preflight checks failed');
    expect(warningItems()).toEqual(['12.5 GB available']);
    await user.click(screen.getByRole('button', { name: 'Continue Anyway' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => release(KEPT_CHECKS));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    await emitStep('Starting backend');
    expect(statusOf('backend-init')).toBe('active');
  });

  it.each([
    [
      'a step event',
      ['backend:step-complete', 'Starting backend'],
      () => expect(statusOf('backend-init')).toBe('active'),
    ],
    [
      'an error event',
      ['backend:installation-incomplete', 'Velmora Studio installation is incomplete or corrupted.'],
      () => expect(screen.getByText('Velmora Studio installation is incomplete or corrupted.')).toBeTruthy(),
    ],
    [
      'an event with an empty payload',
      ['backend:initialization-failed', ''],
      () => expect(statusOf('updates')).toBe('active'),
    ],
  ])('replays the latest app event: %s', async (_name, event, check) => {
    fake.setAnswer('get_latest_app_event', { resolve: event });
    await mount();
    check();
  });

  it('replaces the steps with the error box on an error event', async () => {
    await mount();
    await act(
      () =>
        void fake.emit(
          'backend:app-translocation-error',
          'Velmora Studio must be installed in the Applications folder to run.',
        ),
    );
    expect(screen.queryByText(' Welcome to Velmora Studio!')).toBeNull();
    expect(document.querySelector('[data-step]')).toBeNull();
    const support = screen.getByText('Contact Support');
    await user.click(support);
    await flush();
    const opened = fake.callsOf('plugin:opener|open_url')[0]!.args as { url: string };
    const url = new URL(opened.url);
    expect(url.pathname).toBe('/hc/en-us/requests/new');
    expect([...url.searchParams.keys()]).toEqual([
      'tf_subject',
      'tf_description',
      'tf_anonymous_requester_email',
      'tf_39857546982541',
    ]);
    expect(url.searchParams.get('tf_39857546982541')).toBe('fake-session-id');
    // The same footer as the sign-in pages', with the session id added.
    expect(screen.getByTestId('support-footer').textContent).toBe('Feedback|Session ID: fake-session-id');
  });

  it('shows the message of a failure and keeps its raw text behind "Details"', async () => {
    await mount();
    const raw = "failed to create new environment 'application_backend'. stdout:  stderr: error: uv is broken";
    await act(
      () =>
        void fake.emit(
          'backend:initialization-failed',
          `Error initializing backend: failed to create new environment 'application_backend'\n\n${raw}`,
        ),
    );
    const box = screen.getByRole('alert');
    expect(box.querySelector('.startup-error-message')!.textContent).toBe(
      "Error initializing backend: failed to create new environment 'application_backend'",
    );
    const details = box.querySelector('details')!;
    expect(details.open).toBe(false);
    expect(within(details).getByText('Details').tagName).toBe('SUMMARY');
    expect(details.querySelector('pre')!.textContent).toBe(raw);
    expect(within(box).getByText('Contact Support')).toBeTruthy();
  });

  it('shows a message without details line by line, each path named whole', async () => {
    await mount();
    const text = [
      'Velmora Studio installation is incomplete or corrupted. These companions are missing:',
      '- uv (the Python package manager): /opt/velmora-studio/uv',
      "- src_backend-*.whl (the application service's wheel): /opt/velmora-studio/resources/src_backend-*.whl",
      'See the README\'s section "What you will see, and what a build from source lacks".',
    ].join('\n');
    await act(() => void fake.emit('backend:installation-incomplete', text));
    const box = screen.getByRole('alert');
    expect([...box.querySelectorAll('.startup-error-message > p')].map((p) => p.textContent)).toEqual([
      'Velmora Studio installation is incomplete or corrupted. These companions are missing:',
      'See the README\'s section "What you will see, and what a build from source lacks".',
    ]);
    expect(
      [...box.querySelectorAll('li')].map((li) => [li.firstChild!.textContent, li.querySelector('code')!.textContent]),
    ).toEqual([
      ['uv (the Python package manager):', '/opt/velmora-studio/uv'],
      ["src_backend-*.whl (the application service's wheel):", '/opt/velmora-studio/resources/src_backend-*.whl'],
    ]);
    expect(box.querySelector('details')).toBeNull();
  });

  it('copies the session id and shows the mark for two seconds', async () => {
    const store = createStore();
    await mount(store);
    await flush(); // the session id is fetched when the store has none
    await user.click(screen.getByTitle('Click to copy session ID'));
    await flush();
    expect(fake.state.clipboard).toBe('fake-session-id');
    expect(screen.getByTitle('Click to copy session ID').textContent).toBe('Session ID: fake-session-id ✓');
    await advance(2000);
    expect(screen.getByTitle('Click to copy session ID').textContent).toBe('Session ID: fake-session-id');
  });
});

describe('the connection poll', () => {
  // A first start's download says nothing for minutes: the time-out says
  // so, but the start may still come.
  const stillWaiting = () => screen.queryByRole('status', { name: 'Waiting for the backend' });
  const asked = () => fake.callsOf('get_backend_connection_info').length;

  it('after 300 attempts says it still waits, asks every 10 s, and goes on when the service answers', async () => {
    const { store } = await mount();
    await advance(298_000);
    expect(asked()).toBe(299);
    await advance(1000);
    expect(asked()).toBe(300);
    expect(stillWaiting()).toBeNull();
    await advance(1000);
    expect(stillWaiting()!.textContent).toContain('Timed out connecting to the backend after multiple attempts.');
    expect(stillWaiting()!.textContent).toContain('Still waiting');
    // The steps stay: this is no failure of the start.
    expect(statusOf('updates')).toBe('active');
    expect(analytics.events.at(-1)).toEqual({
      name: 'app_backend_connection_timeout',
      properties: { attempts: 300, duration_ms: 300_000 },
    });
    await advance(9_000);
    expect(asked()).toBe(300);
    await advance(1000);
    expect(asked()).toBe(301);
    await advance(30_000);
    expect(asked()).toBe(304);

    fake.setAnswer('get_backend_connection_info', services({ host: '127.0.0.1', port: 9000, name: 'src_backend' }));
    await advance(10_000);
    expect(store.getState().app.backendConnectionInformation).toEqual({ host: '127.0.0.1', port: 9000 });
    expect(analytics.names().filter((n) => n === 'app_backend_connection_timeout')).toHaveLength(1);
    expect(analytics.events.at(-1)).toMatchObject({ name: 'app_backend_connection_success' });
    await advance(60_000);
    expect(asked()).toBe(305);
  });

  it('no longer says it still waits once the attempt answered at the time-out finds the address', async () => {
    let settle: (answer: unknown) => void = () => undefined;
    const held = new Promise((resolve) => (settle = resolve));
    const invoke = ShellWrapper.invoke.bind(ShellWrapper);
    let calls = 0;
    vi.spyOn(ShellWrapper, 'invoke').mockImplementation(((command: string, args?: Record<string, unknown>) =>
      command === 'get_backend_connection_info' && ++calls === 300
        ? held
        : invoke(command as 'frontend_ready', args)) as typeof ShellWrapper.invoke);
    const { store } = await mount();
    await advance(300_000);
    expect(stillWaiting()).toBeTruthy();
    await act(async () => settle(services({ host: '127.0.0.1', port: 9000, name: 'src_backend' }).resolve));
    await flush();
    expect(store.getState().app.backendConnectionInformation).toEqual({ host: '127.0.0.1', port: 9000 });
    // The screen stays while the service's health is awaited: it must not
    // say it still waits for what it has found.
    expect(stillWaiting()).toBeNull();
  });

  // Each row plays the start-up task's signs of life on the clock, then
  // stays silent: the time-out comes about 300 s after the last of them.
  type Act = ['step', string] | ['continue'];
  it.each<[string, [number, Act][]]>([
    [
      'steps arriving every 200 s keep it alive',
      [200, 400, 600, 800, 1000].map((s) => [s, ['step', 'Installing dependencies']]),
    ],
    [
      '"Continue Anyway" after 10 minutes of pause restarts the count',
      [
        [100, ['step', 'Disk space check failed: 1.0 GB available']],
        [100, ['step', 'Preflight checks failed']],
        [700, ['continue']],
      ],
    ],
    [
      'a step after the time-out brings back the pace of one a second',
      [
        [400, ['step', 'Installing dependencies']],
        [750, ['step', 'Starting backend server']],
      ],
    ],
  ])('%s; 300 s of silence after the last times it out', async (_name, acts) => {
    await mount();
    let now = 0;
    for (const [at, act] of acts) {
      await advance((at - now) * 1000);
      now = at;
      if (act[0] === 'step') await emitStep(act[1]);
      else await user.click(screen.getByRole('button', { name: 'Continue Anyway' }));
      await flush();
      expect(stillWaiting()).toBeNull();
    }
    const before = asked();
    await advance(299_000);
    expect(stillWaiting()).toBeNull();
    expect(asked()).toBe(before + 299);
    await advance(2000);
    expect(stillWaiting()).toBeTruthy();
    const attempts = asked();
    await advance(10_000);
    expect(asked()).toBe(attempts + 1);
    expect(analytics.events.filter((e) => e.name === 'app_backend_connection_timeout').at(-1)).toBeTruthy();
  });

  it('shows a rejection at once, keeps polling, and a later answer still stores the address', async () => {
    fake.setAnswer('get_backend_connection_info', {
      sequence: [{ reject: 'Failed to collect backend connection info: poisoned' }, { resolve: null }],
      then: services(
        { host: '127.0.0.1', port: 9001, name: 'other' },
        { host: '127.0.0.1', port: 9000, name: 'src_backend' },
      ),
    });
    const { store, unmount } = await mount();
    expect(
      screen.getByText('Failed to get backend connection info: Failed to collect backend connection info: poisoned'),
    ).toBeTruthy();
    await advance(2000);
    expect(store.getState().app.backendConnectionInformation).toEqual({ host: '127.0.0.1', port: 9000 });
    expect(DataApiClient.baseUrl).toBe('http://127.0.0.1:9000');
    await advance(5000);
    expect(fake.callsOf('get_backend_connection_info')).toHaveLength(3);
    unmount();
    expect(analytics.names()).toEqual([
      'app_backend_connection_requested',
      'app_backend_connection_failed',
      'app_backend_connection_success',
    ]);
    expect(analytics.events[2]!.properties).toEqual({ attempts: 3, duration_ms: 2000, host: '127.0.0.1', port: 9000 });
  });

  // The first attempt's answer is held until the second has found the
  // address; whatever it then brings changes nothing.
  it.each<[string, { resolve: unknown } | { reject: string }]>([
    ['a failure', { reject: 'Failed to collect backend connection info: poisoned' }],
    ['the same address', { resolve: services({ host: '127.0.0.1', port: 9000, name: 'src_backend' }).resolve }],
    ['another address', { resolve: services({ host: '127.0.0.1', port: 9999, name: 'src_backend' }).resolve }],
  ])('an older attempt answering %s after the address was found changes nothing', async (_name, late) => {
    let settle: (answer: typeof late) => void = () => undefined;
    const held = new Promise((resolve, reject) => {
      settle = (answer) => ('reject' in answer ? reject(answer.reject) : resolve(answer.resolve));
    });
    const invoke = ShellWrapper.invoke.bind(ShellWrapper);
    let calls = 0;
    vi.spyOn(ShellWrapper, 'invoke').mockImplementation(((command: string, args?: Record<string, unknown>) =>
      command === 'get_backend_connection_info' && ++calls === 1
        ? held
        : invoke(command as 'frontend_ready', args)) as typeof ShellWrapper.invoke);
    fake.setAnswer('get_backend_connection_info', services({ host: '127.0.0.1', port: 9000, name: 'src_backend' }));
    const { store } = await mount();
    await advance(1000);
    expect(store.getState().app.backendConnectionInformation).toEqual({ host: '127.0.0.1', port: 9000 });
    await act(async () => settle(late));
    await flush();
    expect(store.getState().app.backendConnectionInformation).toEqual({ host: '127.0.0.1', port: 9000 });
    expect(DataApiClient.baseUrl).toBe('http://127.0.0.1:9000');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(analytics.names()).toEqual(['app_backend_connection_requested', 'app_backend_connection_success']);
  });

  it.each([
    ['an empty list', services()],
    ['no service of that name', services({ host: '127.0.0.1', port: 9001, name: null })],
  ])('treats %s as no answer yet', async (_name, answer) => {
    fake.setAnswer('get_backend_connection_info', answer);
    const { store } = await mount();
    await advance(3000);
    expect(fake.callsOf('get_backend_connection_info')).toHaveLength(4);
    expect(store.getState().app.backendConnectionInformation.port).toBe(0);
  });

  it('reports an unmount only while it still polls', async () => {
    const { unmount } = await mount();
    await advance(4000);
    unmount();
    expect(analytics.events.at(-1)).toEqual({
      name: 'app_backend_connection_unmounted',
      properties: { attempts: 5, duration_ms: 4000 },
    });
    await advance(5000);
    expect(fake.callsOf('get_backend_connection_info')).toHaveLength(5);
  });

  // Each of these ends the start-up: nothing follows it, so nothing is
  // asked for any more, whether it came live or was the latest at mount.
  it.each([
    ['backend:installation-incomplete', 'Velmora Studio installation is incomplete or corrupted.', false],
    ['backend:app-translocation-error', 'Velmora Studio must be installed in the Applications folder to run.', false],
    ['backend:initialization-failed', 'corvane failed to start: timed out after 30 attempts', false],
    ['backend:installation-incomplete', 'Velmora Studio installation is incomplete or corrupted.', true],
  ])('stops after %s "%s" (replayed at mount: %s)', async (event, payload, replayed) => {
    if (replayed) fake.setAnswer('get_latest_app_event', { resolve: [event, payload] });
    const { store } = await mount();
    await advance(3000);
    if (!replayed) await act(() => void fake.emit(event, payload));
    const asked = fake.callsOf('get_backend_connection_info').length;
    // Replayed at mount, it stops the poll after its first attempt.
    if (replayed) expect(asked).toBe(1);
    await advance(60_000);
    expect(fake.callsOf('get_backend_connection_info')).toHaveLength(asked);
    expect(store.getState().app.startupStopped).toBe(true);
    expect(screen.getByText(payload)).toBeTruthy();
  });

  it('does not start when the address is already known', async () => {
    const store = createStore();
    store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
    const { unmount } = await mount(store);
    unmount();
    expect(fake.callsOf('get_backend_connection_info')).toHaveLength(0);
    expect(analytics.names()).toEqual([]);
  });
});
