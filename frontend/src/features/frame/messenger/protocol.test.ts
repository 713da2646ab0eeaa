import { describe, expect, it } from 'vitest';
import { isWebUrl, messengerUserName, originOf, parseFromHost, parseToHost } from './protocol';

describe('messenger protocol', () => {
  it.each([
    ['app://messenger.localhost', 'app://messenger.localhost'],
    ['APP://Messenger.LocalHost/', 'app://messenger.localhost'],
    ['http://127.0.0.1:4000/messenger-host.html', 'http://127.0.0.1:4000'],
    ['not a url', ''],
  ])('origin of %s is %s', (url, origin) => expect(originOf(url)).toBe(origin));

  it.each([
    [{ type: 'loaded' }, { type: 'loaded' }],
    [
      { type: 'load-failed', error: 'x' },
      { type: 'load-failed', error: 'x' },
    ],
    [
      { type: 'open-url', url: 'https://a.test' },
      { type: 'open-url', url: 'https://a.test' },
    ],
    [{ type: 'open-url' }, null],
    [{ type: 'boot' }, null],
    ['loaded', null],
    [null, null],
  ])('from the host: %o', (data, expected) => expect(parseFromHost(data)).toEqual(expected));

  it.each([
    [{ type: 'show' }, { type: 'show' }],
    [
      { type: 'setTheme', theme: 'dark' },
      { type: 'setTheme', theme: 'dark' },
    ],
    [{ type: 'setTheme', theme: 'neon' }, null],
    [
      { type: 'boot', options: { appId: 'a', name: 'n', language: 'fr', extra: 1 } },
      { type: 'boot', options: { appId: 'a', name: 'n', language: 'en', hideDefaultLauncher: true } },
    ],
    [{ type: 'open-url', url: 'https://a.test' }, null],
  ])('to the host: %o', (data, expected) => expect(parseToHost(data)).toEqual(expected));

  it.each([
    ['https://help.test/a', true],
    ['http://help.test/a', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['app://localhost/index.html', false],
    ['nonsense', false],
  ])('opens %s: %s', (url, allowed) => expect(isWebUrl(url)).toBe(allowed));

  it.each([
    [{ firstName: 'Ada', lastName: 'Lovelace', email: 'a@x.test' }, 'Ada Lovelace'],
    [{ firstName: 'Ada', lastName: null, email: 'a@x.test' }, 'a@x.test'],
  ])('user name of %o', (user, expected) => expect(messengerUserName(user)).toBe(expected));
});
