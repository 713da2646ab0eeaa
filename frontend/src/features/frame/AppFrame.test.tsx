// @vitest-environment jsdom
import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { framedPages } from '../../../test/framedPages';
import { memoryCorvane } from '../../../test/fakes/memoryCorvane';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { renderInStore, stubResizeObserver } from '../../../test/renderPage';
import { SLOW_WAIT_MS } from '../../../test/waits';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { createInitialState, createStore, type AppStore, type RootState } from '../../app/store';
import { navigateTo } from '../../app/navigation';
import type { UserProfile } from '../signIn';
import { setSelectedComponentKey, setSelectedProjectId } from '../projects';
import { setIsAboutModalOpen } from './frameSlice';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

let store: AppStore;

function signedIn(
  variants: Record<string, { value: string; key?: string; payload?: unknown }> = {},
  profile: Partial<UserProfile> = {},
) {
  recordAnalytics().variants = variants;
  const initial = createInitialState();
  const state: RootState = {
    ...initial,
    app: {
      ...initial.app,
      initialization: { status: 'success', error: null },
      backendSessionID: 'sess-1',
      deviceId: '',
    },
    auth: {
      ...initial.auth,
      status: 'authenticated',
      authMethod: 'VELMORA_CLOUD',
      user: { id: 'u1', email: 'ada@example.test', firstName: 'Ada', lastName: null, ...profile } as UserProfile,
      tokenExpiresAt: Date.now() + 3_600_000,
    },
  };
  store = createStore(state, { corvane: memoryCorvane().client });
}

async function mount() {
  const view = renderInStore(store, framedPages());
  await act(async () => vi.advanceTimersByTimeAsync(50));
  return view;
}

const go = async (...actions: Parameters<AppStore['dispatch']>[0][]) => {
  await act(async () => {
    for (const action of actions) store.dispatch(action);
    await vi.advanceTimersByTimeAsync(50);
  });
};
const tab = (label: string) => screen.queryByRole('tab', { name: `Navigate to ${label}` });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('{}', { status: 404 }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe('AppFrame', () => {
  it('on "component-details" with "data" shows no sidebar nor toggle and marks "Data"', async () => {
    signedIn();
    await mount();
    await go(setSelectedProjectId('p1'), setSelectedComponentKey('data'), navigateTo('component-details'));
    expect(screen.queryByLabelText(/navigation$/)).toBeNull();
    expect(screen.queryByTestId('frame-sidebar')).toBeNull();
    expect(tab('Data')!.getAttribute('aria-selected')).toBe('true');
    expect(tab('App')!.getAttribute('aria-selected')).toBe('false');

    await go(setSelectedComponentKey('chart-1'));
    expect(screen.getByLabelText('Hide navigation')).toBeTruthy();
    expect(screen.getByTestId('frame-sidebar')).toBeTruthy();
    expect(tab('App')!.getAttribute('aria-selected')).toBe('true');
    await user.click(screen.getByLabelText('Hide navigation'));
    expect(screen.queryByTestId('frame-sidebar')).toBeNull();
    expect(screen.getByLabelText('Show navigation')).toBeTruthy();
  });

  // From a page to User Settings, its own tab pressed on the way (a
  // navigation to the page already shown), then "Go back".
  it.each<[string, string, { app: string; path: string[] }]>([
    ['the projects page', 'projects', { app: 'projects', path: [] }],
    ["a data view's page, with its id", 'data-view-detail/dv-7', { app: 'data-view-detail', path: ['dv-7'] }],
    ['the suggestions', 'suggestions', { app: 'suggestions', path: [] }],
  ])('goes back from "User Settings" to %s', async (_name, from, back) => {
    signedIn();
    await mount();
    await go(setSelectedProjectId('p1'), navigateTo(from), navigateTo('user-settings'));
    await user.click(tab('User Settings')!);
    await user.click(tab('User Settings')!);
    expect(store.getState().routing).toMatchObject({ app: 'user-settings', previousApp: back.app });
    await user.click(screen.getByRole('button', { name: 'Go back' }));
    expect(store.getState().routing).toMatchObject(back);
    expect(screen.queryByRole('button', { name: 'Go back' })).toBeNull();
  });

  it('puts the header\'s "New project" on the projects page only', async () => {
    signedIn();
    await mount();
    const header = () => screen.getByTestId('app-frame').querySelector('.frame-nav')!;
    expect(header().textContent).toContain('New project');
    await go(navigateTo('user-settings'));
    expect(header().textContent).not.toContain('New project');
  });

  it('home clears the selected project and component', async () => {
    signedIn();
    await mount();
    await go(setSelectedProjectId('p1'), navigateTo('project-details'));
    await user.click(screen.getByLabelText('Go to projects list'));
    expect(store.getState().routing.app).toBe('projects');
    expect(store.getState().project.selected_project_id).toBeNull();
  });

  it('toggles the reference panel from the project actions, mounted only on the detail pages', async () => {
    signedIn();
    await mount();
    await go(setSelectedProjectId('p1'), navigateTo('suggestions'));
    await user.click(screen.getByLabelText('Show reference'));
    expect(store.getState().reference.isDocsPanelOpen).toBe(true);
    expect(screen.queryByTestId('reference-panel')).toBeNull();
    await go(navigateTo('project-details'));
    expect((await screen.findByTestId('reference-panel', {}, { timeout: SLOW_WAIT_MS })).className).toContain(
      'reference-panel-open',
    );
    expect(screen.getByLabelText('Hide reference')).toBeTruthy();
  });

  it('shows the banner on the projects page until dismissed; a new variant shows it again', async () => {
    const banner = (key: string) => ({
      'notification-banner': { key, value: 'on', payload: { message: 'Plain news', html: '<script>x()</script>' } },
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    signedIn(banner('v1'));
    const view = await mount();
    expect((await screen.findByRole('status', {}, { timeout: SLOW_WAIT_MS })).textContent).toContain('Plain news');
    await user.click(screen.getByLabelText('Dismiss notification'));
    expect(screen.queryByRole('status')).toBeNull();
    expect(window.localStorage.getItem('dismissedNotificationBanner')).toBe('["v1"]');
    view.unmount();

    signedIn(banner('v2'));
    await mount();
    expect(await screen.findByRole('status', {}, { timeout: SLOW_WAIT_MS })).toBeTruthy();
  });

  it('copies the session id from the about dialog and marks it for 1500 ms', async () => {
    const write = vi.spyOn(ShellWrapper, 'writeClipboardText').mockResolvedValue();
    signedIn();
    await mount();
    await go(setIsAboutModalOpen(true));
    const dialog = await screen.findByTestId('about-dialog', {}, { timeout: SLOW_WAIT_MS });
    expect(dialog.textContent).toContain('Device IDN/A');
    await user.click(screen.getByLabelText('Copy to clipboard'));
    expect(write).toHaveBeenCalledWith('sess-1');
    expect(await screen.findByText('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(screen.queryByText('Copied')).toBeNull();
  });

  it.each([
    ['no picture', {}, 'A', null],
    ['a picture', { profilePictureUrl: 'https://img.example.test/ada.png' }, '', 'https://img.example.test/ada.png'],
    ['only an e-mail', { firstName: null, email: 'zed@example.test' }, 'Z', null],
  ])('draws the menu avatar at once for a user with %s', async (_name, profile, initial, picture) => {
    // The menu's scroll area measures itself; jsdom has no observer.
    stubResizeObserver();
    signedIn({}, profile as Partial<UserProfile>);
    await mount();
    await user.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    const avatar = await screen.findByTestId('user-avatar', {}, { timeout: SLOW_WAIT_MS });
    expect(avatar.textContent).toBe(initial);
    expect(avatar.querySelector('img')?.getAttribute('src') ?? null).toBe(picture);
    if (picture) {
      // A picture that cannot load gives way to the initial.
      act(() => void avatar.querySelector('img')!.dispatchEvent(new Event('error')));
      expect(avatar.textContent).toBe('A');
    }
  });
});
