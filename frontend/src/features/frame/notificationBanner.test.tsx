// @vitest-environment jsdom
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { NotificationBanner } from './NotificationBanner';
import {
  bannerLinkTarget,
  bannerState,
  readDismissedBanners,
  sanitizeBannerHtml,
  storeDismissedBanner,
} from './notificationBanner';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  user = userEvent.setup();
});

afterEach(() => window.localStorage.clear());

describe('sanitizeBannerHtml', () => {
  it.each([
    ['a javascript: link keeps its text, loses its href', '<a href="javascript:alert(1)">go</a>', '<a>go</a>'],
    [
      'a web link keeps href, target and rel',
      '<a href="https://x.test/" target="_blank" rel="noopener">x</a>',
      '<a href="https://x.test/" target="_blank" rel="noopener">x</a>',
    ],
    ['a script is removed whole', '<script>alert(1)</script>', ''],
    ['event handlers and styles go', '<b onclick="x()" style="color:red">b</b>', '<b>b</b>'],
    ['data attributes go', '<span data-x="1">s</span>', '<span>s</span>'],
    [
      'other tags keep their text only',
      '<div><img src="x" onerror="x()"><em>e</em> <u>u</u></div>',
      '<em>e</em> <u>u</u>',
    ],
    ['paragraphs and breaks stay', '<p>one<br>two</p>', '<p>one<br>two</p>'],
  ])('%s', (_name, html, expected) => {
    expect(sanitizeBannerHtml(html)).toBe(expected);
  });
});

describe('bannerState', () => {
  const flag = (payload: unknown, key = 'v1') => ({ key, value: 'on', payload });
  it.each([
    ['no flag', undefined, [], false],
    ['no payload', { key: 'v1', value: 'on' }, [], false],
    ['payload without texts', flag({ other: 1 }), [], false],
    ['empty variant key', flag({ message: 'm' }, ''), [], false],
    ['dismissed variant', flag({ message: 'm' }), ['v1'], false],
    ['another variant dismissed', flag({ message: 'm' }), ['v0'], true],
    ['html only', flag({ html: '<b>x</b>' }), [], true],
  ])('%s → enabled %s', (_name, variant, dismissed, enabled) => {
    expect(bannerState(variant, dismissed).isEnabled).toBe(enabled);
  });
});

describe('dismissed list', () => {
  it.each([
    ['missing', null, []],
    ['unreadable', '{oops', []],
    ['not an array', '{"a":1}', []],
    ['an array', '["a","b"]', ['a', 'b']],
  ])('reads a %s entry', (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem('dismissedNotificationBanner', stored);
    expect(readDismissedBanners()).toEqual(expected);
  });

  it('appends a key once', () => {
    storeDismissedBanner('a');
    storeDismissedBanner('a');
    storeDismissedBanner('b');
    expect(window.localStorage.getItem('dismissedNotificationBanner')).toBe('["a","b"]');
  });
});

describe('NotificationBanner', () => {
  const state = (html: string | null, message: string | null) => ({ isEnabled: true, html, message, variant: 'v1' });

  it('shows the plain message when the HTML sanitises to nothing', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(
      <NotificationBanner
        notificationState={state('<script>x()</script>', 'Plain news')}
        onDismiss={() => undefined}
      />,
    );
    expect(screen.getByRole('status').textContent).toContain('Plain news');
    expect(warn).toHaveBeenCalledWith('NotificationBanner: HTML sanitization resulted in empty content.');
  });

  it('renders nothing with neither text', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { container } = render(
      <NotificationBanner notificationState={state(null, null)} onDismiss={() => undefined} />,
    );
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['example.test/news', 'https://example.test/news'],
    ['https://example.test/a', 'https://example.test/a'],
  ])('opens the link %s through the shell as %s', async (href, opened) => {
    const open = vi.spyOn(ShellWrapper, 'openUrl').mockResolvedValue();
    render(
      <NotificationBanner notificationState={state(`<a href="${href}">more</a>`, null)} onDismiss={() => undefined} />,
    );
    await user.click(screen.getByText('more'));
    expect(open).toHaveBeenCalledWith(opened);
  });

  it('calls back on dismiss', async () => {
    const onDismiss = vi.fn();
    render(<NotificationBanner notificationState={state(null, 'm')} onDismiss={onDismiss} />);
    await user.click(screen.getByLabelText('Dismiss notification'));
    expect(onDismiss).toHaveBeenCalledOnce();
  });

  it.each([
    ['mailto:a@example.test', 'mailto:a@example.test'],
    ['www.example.test', 'https://www.example.test'],
  ])('link target of %s is %s', (href, expected) => expect(bannerLinkTarget(href)).toBe(expected));
});
