// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMessengerHost, VENDOR_SCRIPT_ID } from './host';

const APP = 'app://localhost';
const SCRIPT = 'https://vendor.test/sdk.js';

let parent: { postMessage: ReturnType<typeof vi.fn> };
let win: EventTarget & { document: Document; parent: unknown; open: unknown; Featurebase?: unknown };
let vendorCalls: unknown[][];
let stop: () => void;

const from = (data: unknown, { origin = APP, source = parent as unknown } = {}) =>
  win.dispatchEvent(new MessageEvent('message', { data, origin, source: source as Window }));
const script = () => document.getElementById(VENDOR_SCRIPT_ID) as HTMLScriptElement;
const posted = () => parent.postMessage.mock.calls.map(([message, target]) => [message, target]);
const boot = { type: 'boot', options: { appId: 'id', name: 'Ada' } };

beforeEach(() => {
  parent = { postMessage: vi.fn() };
  win = Object.assign(new EventTarget(), { document, parent, open: window.open });
  vendorCalls = [];
  stop = startMessengerHost(win as unknown as Window, SCRIPT);
  // The vendor's script, once loaded, replaces the queue with its function.
  win.Featurebase = (...args: unknown[]) => vendorCalls.push(args);
});
afterEach(() => {
  stop();
  script()?.remove();
  document.documentElement.style.colorScheme = '';
});

describe('the messenger host page', () => {
  it('loads the vendor script once, asynchronously, and says so to its parent', () => {
    expect(script().src).toBe(SCRIPT);
    expect(script().async).toBe(true);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const again = startMessengerHost(win as unknown as Window, SCRIPT);
    expect(log).toHaveBeenCalledWith('Featurebase script already loaded, skipping initialization');
    again();
    script().onload!(new Event('load'));
    expect(posted()).toEqual([[{ type: 'loaded' }, '*']]);
  });

  it('reports a failed load', () => {
    script().onerror!(new Event('error'));
    expect(posted()).toEqual([[{ type: 'load-failed', error: `could not load ${SCRIPT}` }, '*']]);
  });

  it.each([
    ['a frame other than the parent', { source: window }],
    ['no source', { source: null }],
  ])('ignores the boot from %s', (_name, options) => {
    from(boot, options);
    from({ type: 'show' });
    expect(vendorCalls).toEqual([]);
  });

  it('takes commands only after the boot and only from the origin that booted it', () => {
    from({ type: 'show' });
    from(boot);
    from({ type: 'boot', options: { appId: 'other', name: 'Eve' } });
    from({ type: 'show' }, { origin: 'https://evil.test' });
    from({ type: 'setTheme', theme: 'dark' });
    from({ type: 'show' });
    from({ type: 'nonsense' });
    expect(vendorCalls.map(([command]) => command)).toEqual(['boot', 'setTheme', 'show']);
    expect(vendorCalls[0]![1]).toMatchObject({ appId: 'id', name: 'Ada', language: 'en', hideDefaultLauncher: true });
    expect(document.documentElement.classList.contains('messenger-open')).toBe(true);

    (vendorCalls[0]![1] as { onHide: () => void }).onHide();
    expect(document.documentElement.classList.contains('messenger-open')).toBe(false);
    expect(posted()).toEqual([[{ type: 'hidden' }, APP]]);
  });

  it("takes the app's colour scheme as its page's own, once booted", () => {
    from({ type: 'setTheme', theme: 'dark' });
    expect(document.documentElement.style.colorScheme).toBe('');
    from(boot);
    for (const theme of ['dark', 'light'] as const) {
      from({ type: 'setTheme', theme });
      expect(document.documentElement.style.colorScheme).toBe(theme);
    }
  });

  it('hands the links the vendor opens to the app, only after the boot, and only to the app', () => {
    (win.open as (url: string) => void)('https://before-boot.test/');
    from(boot);
    (win.open as (url: string) => void)('https://help.test/a');
    const link = Object.assign(document.createElement('a'), { href: 'https://help.test/b', target: '_blank' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    expect(posted()).toEqual([
      [{ type: 'open-url', url: 'https://help.test/a' }, APP],
      [{ type: 'open-url', url: 'https://help.test/b' }, APP],
    ]);
  });
});
