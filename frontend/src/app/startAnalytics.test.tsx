// The analytics events of a page's start, tracked before the session restore
// has read the stored sign-in from the keychain (a locked keychain waits for
// its unlock prompt as long as the user leaves it): a hosting-platform
// user's never leave; a cloud user's and a signed-out user's leave, in the
// order tracked, once the restore has told which they are.

import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../test/fakes/fakeBridge';
import { encodeJwt } from '../../test/fakes/fakeIdentityProvider';
import { useRequestGate, type HeldRequest } from '../../test/fakes/requestGate';
import { renderInStore, settle, useMemoryService } from '../../test/renderPage';
import { HELD_EVENTS_LIMIT, track } from '../clients/analytics';
import { config } from '../config';
import { AuthSessionInitializer } from '../features/signIn';
import { AppRoot } from './AppRoot';
import { createInitialState, createStore } from './store';

const service = useMemoryService();
const gate = useRequestGate(service);

const IDP = `https://${config.identityProviderApiHost}`;
const SERVER = 'https://tb.example.com';
// The live events connect once a session is ready; none are sent here.
const NO_SOCKET = class {
  close() {}
} as unknown as typeof WebSocket;
const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';
const later = (seconds: number) => Math.floor(Date.now() / 1000) + seconds;
const json = (url: string, body: unknown) => ({
  status: 200,
  statusText: '',
  url,
  headers: [['content-type', 'application/json']] as [string, string][],
  body: btoa(JSON.stringify(body)),
});
let shell: FakeShellControl;

beforeEach(() => {
  shell = installFakeBridge(window as unknown as Record<string, unknown>, { scopes: { identityProviderApi: IDP } });
  // The Python service is found at once and answers.
  shell.setAnswer('get_backend_connection_info', {
    resolve: { services: [{ host: '127.0.0.1', port: 9000, name: 'src_backend' }] },
  });
  service.api.route('GET', '/health', () => ({ body: { status: 'ok' } }));
  service.api.route('GET', '/ai-studio/settings', () => ({
    body: { tb_client_url: SERVER, custom_ai_provider_url: `${SERVER}/velmorastudioaiproxy` },
  }));
  // The identity provider renews a cloud session; the platform's realm a
  // platform one, and approves a device sign-in at its first poll.
  shell.setHttpHandler(async (request) =>
    json(request.url, {
      user: { object: 'user', id: 'user_1', email: 'ada@example.org' },
      access_token: encodeJwt({ sub: 'user_1', exp: later(3600) }),
      refresh_token: 'r2',
    }),
  );
  service.corvane.setRelay((url) => {
    if (url.endsWith('/auth/device')) {
      return {
        device_code: 'd1',
        user_code: 'WDJB-MJHT',
        verification_uri_complete: `${SERVER}/d`,
        expires_in: 600,
        interval: 5,
      };
    }
    return {
      access_token: encodeJwt({ azp: 'tessal', sub: 'g1', email: 'g@tb.example.com', exp: later(3600) }),
      refresh_token: encodeJwt({ azp: 'tessal', sub: 'g1' }),
    };
  });
});

const STORED = {
  'hosting-platform': () => encodeJwt({ azp: 'tessal', sub: 'g1' }),
  cloud: () => 'opaque-refresh',
  none: () => null,
} as const;
type Method = keyof typeof STORED;

// The page as it starts: the session initializer beside the application
// root, nobody's sign-in known.
function startPage(method: Method) {
  const token = STORED[method]();
  service.corvane.tokens = token ? { refresh_token: token } : {};
  service.store.close();
  const initial = createInitialState();
  service.store = createStore(
    { ...initial, auth: { ...initial.auth, clientId: 'client_TEST' } },
    { corvane: service.corvane.client, WebSocket: NO_SOCKET },
  );
  renderInStore(
    service.store,
    <>
      <AuthSessionInitializer />
      <AppRoot />
    </>,
  );
}

const tracked = () => service.analytics.names();
const sent = () => service.analytics.sent.map((e) => e.name);
// What the start tracks while the keychain read is held.
const START = ['app_backend_connection_requested', 'app_backend_connection_success', 'app_backend_initialized'];

type Timing = 'early' | 'late' | 'failing' | 'after an hour';
// When the held keychain read answers, and how.
const ANSWER: Record<Timing, (read: HeldRequest) => Promise<void>> = {
  early: (read) => read.release(),
  late: async (read) => {
    await settle(1000, 5);
    expect(tracked()).toEqual(expect.arrayContaining([...START, 'login_screen_shown']));
    await read.release();
  },
  failing: async (read) => {
    await settle(1000, 5);
    await read.fail(500, 'Keyring error: Failed to read refresh token: the item is locked');
  },
  // An unlock prompt left while the user is away.
  'after an hour': async (read) => {
    await settle(1000, 5);
    await act(() => vi.advanceTimersByTimeAsync(3_600_000));
    expect(sent()).toEqual([]);
    await read.release();
  },
};

// What leaves of what the page tracked: everything, in order, or nothing.
type Leaves = 'all' | 'nothing';

describe('the events of the start, before the keychain tells the stored sign-in', () => {
  it.each<[Method, Timing, Leaves, boolean]>([
    ['hosting-platform', 'early', 'nothing', true],
    ['hosting-platform', 'late', 'nothing', true],
    // A keychain that cannot be read signs nobody in: a signed-out start.
    ['hosting-platform', 'failing', 'all', false],
    ['hosting-platform', 'after an hour', 'nothing', true],
    ['cloud', 'early', 'all', false],
    ['cloud', 'late', 'all', false],
    ['cloud', 'failing', 'all', false],
    ['cloud', 'after an hour', 'all', false],
    ['none', 'early', 'all', false],
    ['none', 'late', 'all', false],
    ['none', 'failing', 'all', false],
    ['none', 'after an hour', 'all', false],
  ])('stored %s, the read answering %s: %s leaves', async (method, timing, leaves, optedOut) => {
    const keychain = gate.hold('GET', '/auth/refresh-token', { times: 1 });
    startPage(method);
    const read = await keychain.next();
    await ANSWER[timing](read);
    await settle(1000, 10);
    if (method !== 'none' && timing !== 'failing') {
      expect(service.store.getState().auth).toMatchObject({ status: 'authenticated' });
    }
    expect(tracked()).toEqual(expect.arrayContaining(START));
    expect(sent()).toEqual(leaves === 'all' ? tracked() : []);
    expect(service.analytics.state.optOut).toBe(optedOut);
  });

  it.each<[string, Leaves, 'device' | 'cloud']>([
    ['a hosting-platform sign-in', 'nothing', 'device'],
    ['a cloud sign-in', 'all', 'cloud'],
  ])('left by "Retry Login" for %s, a stored platform session read late: %s leaves', async (_name, leaves, signIn) => {
    const keychain = gate.hold('GET', '/auth/refresh-token', { times: 1 });
    startPage('hosting-platform');
    const read = await keychain.next();
    await settle(1000, 5);
    const user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
    await user.click(screen.getByRole('button', { name: 'Retry Login' }));
    if (signIn === 'device') {
      await user.click(screen.getByRole('button', { name: 'Login with Tessal Bastion' }));
      await user.type(screen.getByLabelText('Your Tessal Bastion URL'), 'tb.example.com');
      await user.click(screen.getByRole('button', { name: 'Login to Tessal Bastion' }));
      await act(() => vi.advanceTimersByTimeAsync(6000));
      expect(service.corvane.relayed.some((r) => r.params.grant_type === DEVICE_GRANT)).toBe(true);
    } else {
      await user.click(screen.getByRole('button', { name: 'Login to get started' }));
      await settle();
    }
    await read.release();
    await settle(1000, 5);
    expect(tracked()).toEqual(expect.arrayContaining([...START, 'login_screen_shown', 'login_button_clicked']));
    expect(sent()).toEqual(leaves === 'all' ? tracked() : []);
  });

  it('sends, of a start that tracks more than it holds, the first events it held, in order', async () => {
    const keychain = gate.hold('GET', '/auth/refresh-token', { times: 1 });
    startPage('cloud');
    const read = await keychain.next();
    await settle(1000, 5);
    const before = tracked().length;
    for (let i = 0; i < HELD_EVENTS_LIMIT + 50; i++) track(`burst_${i}`);
    await read.release();
    await settle(1000, 10);
    const kept = Array.from({ length: HELD_EVENTS_LIMIT - before }, (_, i) => `burst_${i}`);
    expect(sent().slice(0, HELD_EVENTS_LIMIT)).toEqual([...tracked().slice(0, before), ...kept]);
    // What the start tracks once the restore told goes as usual.
    expect(sent().slice(HELD_EVENTS_LIMIT)).toEqual(tracked().slice(before + HELD_EVENTS_LIMIT + 50));
    expect(sent()).toContain('token_refresh_success');
  });
});
