// @vitest-environment jsdom
import { act, render } from '@testing-library/react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryCorvane } from '../../../../test/fakes/memoryCorvane';
import { ShellWrapper } from '../../../shell/ShellWrapper';
import { createInitialState, createStore, type AppStore } from '../../../app/store';
import type { UserProfile } from '../../signIn';
import { setIsFeaturebaseModalOpen } from '../frameSlice';
import { setColorScheme } from '../../../app/themeSlice';
import Messenger from './Messenger';

const ORIGIN = 'app://messenger.localhost';
const user = { id: 'u1', email: 'ada@example.test', firstName: 'Ada', lastName: 'Lovelace' } as UserProfile;

let store: AppStore;
let sent: unknown[];

function mount() {
  const view = render(
    <Provider store={store}>
      <Messenger user={user} hostOrigin={ORIGIN} appId="0123456789abcdef01234567" />
    </Provider>,
  );
  const frame = view.container.querySelector('iframe')!;
  vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((message: unknown) => void sent.push(message));
  const fromHost = (data: unknown, { origin = ORIGIN, source = frame.contentWindow as Window | null } = {}) =>
    act(() => window.dispatchEvent(new MessageEvent('message', { data, origin, source })));
  return { ...view, frame, fromHost };
}

const frameState = () => store.getState().frame;
const types = () => sent.map((m) => (m as { type: string }).type);

beforeEach(() => {
  vi.useFakeTimers();
  store = createStore(createInitialState(), { corvane: memoryCorvane().client });
  sent = [];
});
afterEach(() => vi.useRealTimers());

describe('Messenger', () => {
  it('frames our host page on its own origin, sandboxed without top navigation or pop-ups', () => {
    const { frame } = mount();
    expect(frame.getAttribute('src')).toBe(`${ORIGIN}/messenger-host.html`);
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-forms');
  });

  it.each([
    ['another origin', { origin: 'https://evil.test' }],
    ['the app itself as source', { source: window }],
    ['no source', { source: null }],
  ])('ignores "loaded" from %s', (_name, from) => {
    const { fromHost } = mount();
    fromHost({ type: 'loaded' }, from);
    expect(sent).toEqual([]);
  });

  it('boots once on "loaded" and lets the menu offer it 10000 ms later', () => {
    const { fromHost } = mount();
    fromHost({ type: 'loaded' });
    fromHost({ type: 'loaded' });
    expect(sent).toEqual([
      {
        type: 'boot',
        options: { appId: '0123456789abcdef01234567', name: 'Ada Lovelace', language: 'en', hideDefaultLauncher: true },
      },
    ]);
    act(() => vi.advanceTimersByTime(9999));
    expect(frameState().isFeaturebaseInitialized).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(frameState().isFeaturebaseInitialized).toBe(true);
    expect(sent.slice(1)).toEqual([{ type: 'setTheme', theme: 'light' }, { type: 'hide' }]);

    act(() => void store.dispatch(setColorScheme('dark')));
    act(() => void store.dispatch(setIsFeaturebaseModalOpen(true)));
    expect(sent.slice(3)).toEqual([{ type: 'setTheme', theme: 'dark' }, { type: 'show' }]);
    fromHost({ type: 'hidden' });
    expect(frameState().isFeaturebaseModalOpen).toBe(false);
  });

  it.each([
    ['https://help.example.test/a', true],
    ['http://help.example.test/a', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
  ])('opens %s through the shell: %s', (url, opened) => {
    const open = vi.spyOn(ShellWrapper, 'openUrl').mockResolvedValue();
    const { fromHost } = mount();
    fromHost({ type: 'open-url', url });
    expect(open.mock.calls).toEqual(opened ? [[url]] : []);
  });

  it('on unmount cancels the boot, says hide and shutdown, removes the frame and clears both flags', () => {
    const { fromHost, unmount, frame } = mount();
    fromHost({ type: 'loaded' });
    act(() => void store.dispatch(setIsFeaturebaseModalOpen(true)));
    unmount();
    expect(types()).toEqual(['boot', 'hide', 'shutdown']);
    expect(frame.isConnected).toBe(false);
    act(() => vi.advanceTimersByTime(20000));
    expect(frameState().isFeaturebaseInitialized).toBe(false);
    expect(frameState().isFeaturebaseModalOpen).toBe(false);
  });

  it('stays off when the vendor script cannot load', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { fromHost, container } = mount();
    fromHost({ type: 'load-failed', error: 'could not load' });
    expect(error).toHaveBeenCalledWith('Failed to load Featurebase SDK:', 'could not load');
    expect(container.querySelector('iframe')).toBeNull();
    act(() => vi.advanceTimersByTime(20000));
    expect(frameState().isFeaturebaseInitialized).toBe(false);
  });
});
