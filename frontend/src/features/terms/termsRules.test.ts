import { describe, expect, it } from 'vitest';
import { isOpenableLink, termsOpen, termsUrlTransform, type TermsInputs } from './termsRules';

const open: TermsInputs = {
  flagLoaded: true,
  flagOn: true,
  userId: 'u1',
  authMethod: 'VELMORA_CLOUD',
  statusLoaded: true,
  userHasAccepted: false,
};

describe('termsOpen', () => {
  it.each<[string, Partial<TermsInputs>, boolean]>([
    ['a cloud user who has not accepted', {}, true],
    ['a user without a stored method', { authMethod: null }, true],
    ['flags still loading', { flagLoaded: false }, false],
    ['the flag off', { flagOn: false }, false],
    ['nobody signed in', { userId: null }, false],
    ['a user without an id', { userId: '' }, false],
    ['a hosting-platform user', { authMethod: 'TESSAL_BASTION' }, false],
    ['the status still loading', { statusLoaded: false, userHasAccepted: undefined }, false],
    ['a status without an answer', { userHasAccepted: undefined }, false],
    ['terms accepted', { userHasAccepted: true }, false],
  ])('%s: %s', (_name, change, expected) => {
    expect(termsOpen({ ...open, ...change })).toBe(expected);
  });
});

describe('the terms link filter', () => {
  it.each([
    ['javascript:alert(1)', '', false],
    ['JavaScript:alert(1)', '', false],
    ['data:text/html;base64,PHNjcmlwdD4=', '', false],
    ['vbscript:msgbox', '', false],
    ['example.com', 'https://example.com', true],
    ['example.com:8080/terms', 'https://example.com:8080/terms', true],
    ['www.example.com/privacy', 'https://www.example.com/privacy', true],
    ['https://example.com/a', 'https://example.com/a', true],
    ['HTTP://example.com', 'HTTP://example.com', true],
    ['mailto:legal@example.com', 'mailto:legal@example.com', true],
    // Kept as links by the filter, but the desktop refuses to open them.
    ['irc://irc.example.net/help', 'irc://irc.example.net/help', false],
    ['xmpp:help@example.net', 'xmpp:help@example.net', false],
  ])('%j becomes %j (opens: %s)', (url, transformed, opens) => {
    expect(termsUrlTransform(url)).toBe(transformed);
    expect(isOpenableLink(transformed)).toBe(opens);
  });
});
