import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../../test/fakes/fakeBridge';
import { encodeJwt } from '../../../test/fakes/fakeIdentityProvider';
import { memoryCorvane, type MemoryCorvane } from '../../../test/fakes/memoryCorvane';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { renderInStore } from '../../../test/renderPage';
import { DataApiClient } from '../../clients/dataApiClient';
import { createInitialState, createStore, type AppStore } from '../../app/store';
import LoginPage from './LoginPage';

let fake: FakeShellControl;
let backend: MemoryCorvane;
let store: AppStore;
let approved: boolean;

const DEVICE = {
  device_code: 'd1',
  user_code: 'WDJB-MJHT',
  verification_uri: 'https://auth-tb.example.com/device',
  verification_uri_complete: 'https://auth-tb.example.com/device?user_code=WDJB-MJHT',
  expires_in: 600,
  interval: 5,
};
const opened = () => fake.callsOf('plugin:opener|open_url').map((c) => (c.args as { url: string }).url);

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2025, 0, 1) });
  fake = installFakeBridge(window as unknown as Record<string, unknown>);
  backend = memoryCorvane();
  recordAnalytics();
  approved = false;
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')));
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  store = createStore(createInitialState(), { corvane: backend.client });
});
afterEach(() => {
  store.close();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function startDeviceSignIn(device: Record<string, unknown>) {
  backend.setRelay((url) => {
    if (url.endsWith('/auth/device')) return device;
    if (!approved) return { error: 'authorization_pending', status_code: 400 };
    return {
      access_token: encodeJwt({ azp: 'tessal', sub: 'g1', email: 'g@tb.example.com', exp: 1_900_000_000 }),
      refresh_token: 'r1',
    };
  });
  const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  renderInStore(store, <LoginPage />);
  await user.click(screen.getByRole('button', { name: 'Login with Tessal Bastion' }));
  await user.type(screen.getByLabelText('Your Tessal Bastion URL'), 'tb.example.com');
  await user.click(screen.getByRole('button', { name: 'Login to Tessal Bastion' }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  return user;
}

describe('the device sign-in on the login page', () => {
  it.each([
    ['the full answer', DEVICE, 'WDJB-MJHT', DEVICE.verification_uri_complete],
    [
      'an answer without the completed link',
      { ...DEVICE, verification_uri_complete: undefined },
      'WDJB-MJHT',
      DEVICE.verification_uri,
    ],
    ['an answer without a code', { ...DEVICE, user_code: undefined }, null, DEVICE.verification_uri_complete],
  ])('shows the code and the approval page while it waits, for %s', async (_name, device, code, link) => {
    const user = await startDeviceSignIn(device);
    for (const wait of [0, 5000]) {
      await act(() => vi.advanceTimersByTimeAsync(wait));
      expect(screen.queryByTestId('device-user-code')?.textContent ?? null).toBe(code);
      expect(screen.getByRole('link', { name: 'Open the sign-in page again' }).getAttribute('href')).toBe(link);
    }
    const before = opened().length;
    await user.click(screen.getByRole('link', { name: 'Open the sign-in page again' }));
    expect(opened().slice(before)).toEqual([link]);
  });

  it('drops the code once the sign-in has ended', async () => {
    await startDeviceSignIn(DEVICE);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByTestId('device-approval')).toBeTruthy();
    approved = true;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(store.getState().auth.status).toBe('authenticated');
    expect(store.getState().auth.deviceSignIn).toBeNull();
    expect(screen.queryByTestId('device-approval')).toBeNull();
  });
});

describe('the login page footer', () => {
  it('is the start-up screen\'s support footer, its "Feedback" opening the support form for this session', async () => {
    store = createStore(
      { ...createInitialState(), app: { ...createInitialState().app, backendSessionID: 'sess-7' } },
      { corvane: backend.client },
    );
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    renderInStore(store, <LoginPage />);
    const footer = screen.getByTestId('support-footer');
    expect(footer.textContent).toBe('Feedback|Session ID: sess-7');
    await user.click(screen.getByRole('link', { name: 'Feedback' }));
    const [url] = opened().map((u) => new URL(u));
    expect(url!.pathname).toBe('/hc/en-us/requests/new');
    expect(url!.searchParams.get('tf_39857546982541')).toBe('sess-7');
  });
});
