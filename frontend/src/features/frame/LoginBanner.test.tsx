import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { queryApi } from '../../app/queryApi';
import { setUnauthenticated, settingsApi } from '../signIn';
import { LoginBanner } from './LoginBanner';

const service = useMemoryService();

const BANNER = { key: 'maintenance-1', value: 'on', payload: { message: 'Planned maintenance on Sunday' } };

async function signedOutAfterFlags(variants: Record<string, unknown>) {
  service.analytics.variants = variants as never;
  await act(() => service.store.dispatch(settingsApi.endpoints.getFeatureFlags.initiate({ userId: 'u1' })));
  // A sign-out empties the request cache and leaves nobody signed in.
  act(() => {
    service.store.dispatch(queryApi.util.resetApiState());
    service.store.dispatch(setUnauthenticated());
  });
}

describe('the login banner', () => {
  it('shows the flag read before the sign-out, and reads no flags itself', async () => {
    await signedOutAfterFlags({ 'notification-banner': BANNER });
    const fetches = vi.spyOn(service.analytics, 'fetchVariants');
    renderInStore(service.store, <LoginBanner />);
    await settle();
    expect(screen.getByTestId('notification-banner').textContent).toContain('Planned maintenance on Sunday');
    expect(fetches).not.toHaveBeenCalled();

    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(screen.getByRole('button', { name: 'Dismiss notification' }));
    expect(screen.queryByTestId('notification-banner')).toBeNull();
    expect(JSON.parse(window.localStorage.getItem('dismissedNotificationBanner')!)).toEqual(['maintenance-1']);
  });

  it.each([
    ['no banner flag was read', {}],
    ['the flag was off', { 'notification-banner': { key: 'off', value: undefined, payload: { message: 'x' } } }],
    ['the flag had no variant key', { 'notification-banner': { value: 'on', payload: { message: 'x' } } }],
  ])('shows nothing when %s', async (_name, variants) => {
    await signedOutAfterFlags(variants);
    renderInStore(service.store, <LoginBanner />);
    await settle();
    expect(screen.queryByTestId('notification-banner')).toBeNull();
  });

  it('shows nothing when no flags were read in this page load', async () => {
    act(() => service.store.dispatch(setUnauthenticated()));
    renderInStore(service.store, <LoginBanner />);
    await settle();
    expect(screen.queryByTestId('notification-banner')).toBeNull();
  });
});
