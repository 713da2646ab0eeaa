import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Provider } from 'react-redux';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../test/fakes/fakeBridge';
import { encodeJwt } from '../../test/fakes/fakeIdentityProvider';
import { memoryCorvane } from '../../test/fakes/memoryCorvane';
import { stubDataApi } from '../../test/fakes/memoryDataApi';
import { recordAnalytics } from '../../test/fakes/recordingAnalytics';
import { config } from '../config';
import { SLOW_WAIT_MS } from '../../test/waits';
import { createStore, type AppStore } from './store';
import { navigateTo } from './navigation';
import {
  AuthSessionInitializer,
  settingsApi,
  setAuthenticated,
  setRequiresAiProviderSetup,
  type UserProfile,
} from '../features/signIn';
import { waitForBackend } from './appSlice';
import { setThemePreference } from './themeSlice';
import { AppRoot } from './AppRoot';
import { ErrorBoundary } from '../features/startup';

let gestures: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  gestures = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

let fake: FakeShellControl;
let analytics: ReturnType<typeof recordAnalytics>;
const user = { object: 'user', id: 'u1', email: 'u1@example.org' } as UserProfile;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge(window as unknown as Record<string, unknown>);
  analytics = recordAnalytics();
  for (const level of ['log', 'debug', 'error', 'warn'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

async function mountRoot(store: AppStore) {
  const view = render(
    <Provider store={store}>
      <AppRoot />
    </Provider>,
  );
  await flush();
  await flush();
  return view;
}

describe('the root switch', () => {
  it.each([
    ['starting, signed out', { status: 'loading' }, false, false, 'loading-screen'],
    ['failed, signed out', { status: 'error', error: 'Timeout exceeded' }, false, false, 'init-error'],
    ['ready, signed out', { status: 'success' }, false, false, 'login-page'],
    ['starting, signed in', { status: 'loading' }, true, false, 'app-frame'],
    ['signed in after a platform sign-in', { status: 'success' }, true, true, 'ai-proxy-setup-page'],
  ] as const)('%s shows the right screen', async (_name, initialization, signedIn, needsProxy, shown) => {
    const store = createStore();
    const state = store.getState();
    const preloaded = createStore({
      ...state,
      app: { ...state.app, initialization: { error: null, ...initialization } },
    });
    if (signedIn) preloaded.dispatch(setAuthenticated({ user, tokenExpiresAt: null }));
    preloaded.dispatch(setRequiresAiProviderSetup(needsProxy));
    await mountRoot(preloaded);
    if (shown === 'init-error') {
      expect(screen.getByText('An error occurred while initializing the app')).toBeTruthy();
      expect(screen.getByText('Error: Timeout exceeded')).toBeTruthy();
    } else {
      await vi.waitFor(() => expect(screen.getByTestId(shown)).toBeTruthy(), { timeout: SLOW_WAIT_MS });
    }
  });

  // Nothing follows such a stop, so the wait for the service runs out in
  // the end; the start-up screen keeps saying why, not that it timed out.
  it('keeps the reason of a stopped start-up on screen once the wait for the service has run out', async () => {
    const reason = 'Velmora Studio installation is incomplete or corrupted. This companion is missing:';
    const store = createStore();
    await mountRoot(store);
    await act(() => void fake.emit('backend:installation-incomplete', reason));
    expect(screen.getByText(reason)).toBeTruthy();
    const waiting = store.dispatch(waitForBackend({ addressChecks: 3 }));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await waiting;
    expect(store.getState().app.initialization.status).toBe('error');
    expect(screen.getByText(reason)).toBeTruthy();
    expect(screen.queryByText('An error occurred while initializing the app')).toBeNull();
  });

  it('reports the initialisation once, with the whole seconds since the first render', async () => {
    const store = createStore();
    store.dispatch(waitForBackend.pending('r', undefined));
    await mountRoot(store);
    await act(() => vi.advanceTimersByTimeAsync(2600));
    store.dispatch(waitForBackend.fulfilled(true, 'r', undefined));
    await flush();
    await flush();
    expect(analytics.events.filter((e) => e.name === 'app_backend_initialized')).toEqual([
      { name: 'app_backend_initialized', properties: { duration_seconds: 3 } },
    ]);
  });
});

// The session resumes at once, with the service still to come.
function startWithStoredSession(): AppStore {
  const idp = `https://${config.identityProviderApiHost}`;
  fake = installFakeBridge(window as unknown as Record<string, unknown>, { scopes: { identityProviderApi: idp } });
  fake.setHttpHandler(async (request) => {
    const body = {
      user: { object: 'user', id: 'user_1', email: 'ada@example.org' },
      access_token: encodeJwt({ sub: 'user_1', exp: Math.floor(Date.now() / 1000) + 3600 }),
      refresh_token: 'r-next',
    };
    return { status: 200, statusText: '', url: request.url, headers: [], body: btoa(JSON.stringify(body)) };
  });
  const service = stubDataApi();
  service.route('GET', '/health', () => ({ body: { status: 'ok' } }));
  service.route('GET', '/ai-studio/settings', () => ({ body: { tb_client_url: '', custom_ai_provider_url: '' } }));
  const backend = memoryCorvane();
  backend.tokens.refresh_token = 'opaque-refresh';
  // The live events connect once the service is ready; none are sent here.
  const socket = class {
    close() {}
  };
  const store = createStore(undefined, { corvane: backend.client, WebSocket: socket as unknown as typeof WebSocket });
  render(
    <Provider store={store}>
      <AuthSessionInitializer />
      <AppRoot />
    </Provider>,
  );
  return store;
}

describe('a slow first start with a stored cloud session', () => {
  // The settings' wait for the service runs out after a minute and the
  // frame takes over from the start-up screen; the service's address is
  // published a second later.
  it('learns the service address after the frame took over, and its requests then succeed', async () => {
    const store = startWithStoredSession();
    await act(() => vi.advanceTimersByTimeAsync(61_000));
    expect(store.getState().auth.status).toBe('authenticated');
    await vi.waitFor(() => expect(screen.getByTestId('app-frame')).toBeTruthy(), { timeout: SLOW_WAIT_MS });

    fake.setAnswer('get_backend_connection_info', {
      resolve: { services: [{ host: '127.0.0.1', port: 9000, name: 'src_backend' }] },
    });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(store.getState().app.backendConnectionInformation).toEqual({ host: '127.0.0.1', port: 9000 });
    expect(store.getState().app.initialization.status).toBe('success');
    const read = await act(() =>
      store.dispatch(settingsApi.endpoints.getStudioSettings.initiate(undefined, { forceRefetch: true })),
    );
    expect(read.data).toEqual({ tb_client_url: '', custom_ai_provider_url: '' });
    store.close();
    vi.unstubAllGlobals();
  });
});

describe('a start that waits for the user to acknowledge failed checks', () => {
  const continueButton = () => screen.queryByRole('button', { name: 'Continue Anyway' });
  const pause = async () => {
    await act(() => void fake.emit('backend:step-complete', 'Disk space check failed: 1.0 GB available'));
    await act(() => void fake.emit('backend:step-complete', 'Preflight checks failed'));
  };

  // The native side waits for as long as the user takes: no wait of the
  // page may take the only way on away meanwhile.
  it('keeps "Continue Anyway" for a resumed session past the settings\' wait for the service', async () => {
    const store = startWithStoredSession();
    await flush();
    await pause();
    expect(continueButton()).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(61_000));
    expect(store.getState().auth.status).toBe('authenticated');
    expect(continueButton()).toBeTruthy();
    await gestures.click(continueButton()!);
    await flush();
    expect(fake.callsOf('acknowledge_preflight_failures')).toHaveLength(1);
    store.close();
    vi.unstubAllGlobals();
  });

  it("does not count the pause against the wait for the service's address, which counts afresh after it", async () => {
    const store = createStore();
    await mountRoot(store);
    await pause();
    const waiting = store.dispatch(waitForBackend({ addressChecks: 5 }));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(store.getState().app.initialization.status).toBe('loading');
    expect(continueButton()).toBeTruthy();
    await gestures.click(continueButton()!);
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await act(() => void fake.emit('backend:step-complete', 'Starting backend'));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(store.getState().app.initialization.status).toBe('loading');
    // A start that then says nothing for the whole wait still ends it.
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await waiting;
    expect(store.getState().app.initialization.status).toBe('error');
  });
});

describe('the root hooks', () => {
  it('zooms by keyboard and applies each level to the web view', async () => {
    await mountRoot(createStore());
    expect(fake.state.zoom).toBe(1);
    const keys = [
      ['=', true],
      ['+', true],
      ['-', true],
      ['0', false],
    ] as const;
    // Whether the web view's own handling of each press was stopped.
    const kept: boolean[] = [];
    const watch = (event: KeyboardEvent) => void kept.push(event.defaultPrevented);
    window.addEventListener('keydown', watch);
    const seen: (number | null)[] = [];
    for (const [key] of keys) {
      await gestures.keyboard(`{Control>}${key}{/Control}`);
      await flush();
      seen.push(fake.state.zoom);
    }
    // The Control presses themselves go through.
    expect(kept).toEqual([false, true, false, true, false, true, false, true]);
    expect(seen.map((z) => Math.round(z! * 10) / 10)).toEqual([1.2, 1.4, 1.2, 1]);
    kept.length = 0;
    await gestures.keyboard('=');
    await flush();
    window.removeEventListener('keydown', watch);
    expect([kept, fake.state.zoom]).toEqual([[false], 1]);
  });

  it('follows the menu events and removes their listeners on unmount', async () => {
    const { unmount } = await mountRoot(createStore());
    await act(() => void fake.emit('zoom-in', null));
    expect(fake.state.zoom).toBe(1.2);
    await act(() => void fake.emit('zoom-reset', null));
    expect(fake.state.zoom).toBe(1);
    unmount();
    await flush();
    expect(['zoom-in', 'zoom-out', 'zoom-reset'].map((e) => fake.listenerCount(e))).toEqual([0, 0, 0]);
    expect(fake.state.zoom).toBe(1);
  });

  it('logs a menu listener that cannot be registered', async () => {
    fake.setAnswer('plugin:event|listen', { reject: 'event plugin missing' });
    await mountRoot(createStore());
    expect(console.warn).toHaveBeenCalledWith('Failed to setup zoom menu event listeners:', 'event plugin missing');
    expect(console.error).toHaveBeenCalledWith('Failed to listen to backend:step-complete:', 'event plugin missing');
  });

  it('resolves the colour scheme from the preference', async () => {
    const store = createStore();
    await mountRoot(store);
    expect(store.getState().theme.colorScheme).toBe('light');
    await act(() => void store.dispatch(setThemePreference('dark')));
    expect(store.getState().theme.colorScheme).toBe('dark');
  });

  it('checks for an update every hour, the first an hour after mounting', async () => {
    await mountRoot(createStore());
    await act(() => vi.advanceTimersByTimeAsync(3_599_999));
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => vi.advanceTimersByTimeAsync(3_600_000));
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(2);
  });
});

describe('the page router', () => {
  it('shows the page of the route, falls back to the projects page, and reports each change', async () => {
    const store = createStore();
    store.dispatch(setAuthenticated({ user, tokenExpiresAt: null }));
    store.dispatch(waitForBackend.fulfilled(true, 'r', undefined));
    await mountRoot(store);
    await vi.waitFor(() => expect(screen.getByTestId('projects-page')).toBeTruthy(), { timeout: SLOW_WAIT_MS });
    await act(() => void store.dispatch(navigateTo('data-views/sales')));
    await vi.waitFor(() => expect(screen.getByTestId('data-views-page')).toBeTruthy(), {
      timeout: SLOW_WAIT_MS,
    });
    await act(() => void store.dispatch(navigateTo('nowhere')));
    await vi.waitFor(() => expect(screen.getByTestId('projects-page')).toBeTruthy(), { timeout: SLOW_WAIT_MS });
    expect(console.error).toHaveBeenCalledWith('no active location, rendering projects page');
    expect(analytics.events.filter((e) => e.name === 'page_view').map((e) => e.properties)).toEqual([
      { page: 'projects' },
      { page: 'data-views', path: 'sales' },
      { page: 'nowhere' },
    ]);
  });
});

describe('ErrorBoundary', () => {
  function Broken(): never {
    throw new TypeError('cannot read the layout');
  }

  it('replaces a failed render with the restart page and its details', async () => {
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    await gestures.click(screen.getByText('Error Details (Click to toggle)'));
    expect(screen.getByText('TypeError: cannot read the layout')).toBeTruthy();
    expect(screen.getByText('Component Stack:')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith(
      'ErrorBoundary caught an error:',
      expect.any(TypeError),
      expect.any(String),
    );
  });
});
