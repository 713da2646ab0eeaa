import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { encodeJwt } from '../../../test/fakes/fakeIdentityProvider';
import { decodeJwtPayload } from './jwt';
import { challengeOf, createPkcePair } from './pkce';
import { detectAuthMethod, isAuthError, isTokenExpiring, retryWithBackoff, tokenExpiry } from './tokens';

afterEach(() => vi.unstubAllGlobals());

describe('tokens', () => {
  it.each([
    ['an opaque token', 'AbC-123_opaque', 'VELMORA_CLOUD'],
    ['a JWT of the platform client', encodeJwt({ azp: 'tessal' }), 'TESSAL_BASTION'],
    ['a JWT of another client', encodeJwt({ azp: 'other', sub: 'x' }), 'VELMORA_CLOUD'],
    ['a JWT without azp', encodeJwt({ sub: 'x' }), 'VELMORA_CLOUD'],
    ['three parts that do not decode', 'a.%%%.c', null],
    ['three parts whose payload is not JSON', `a.${btoa('not json')}.c`, null],
    ['two parts', 'a.b', null],
    ['nothing', '', null],
  ])('tells the method of %s', (_name, token, method) => {
    expect(detectAuthMethod(token)).toBe(method);
  });

  it('decodes base64url UTF-8 payloads without padding', () => {
    const token = encodeJwt({ name: 'Zoë Müller 🚀', exp: 1700000000 });
    expect(token.split('.')[1]).not.toMatch(/[=+/]/);
    expect(decodeJwtPayload(token)).toEqual({ name: 'Zoë Müller 🚀', exp: 1700000000 });
    expect(tokenExpiry(token)).toBe(1_700_000_000_000);
  });

  it.each([
    ['no exp claim', encodeJwt({ sub: 'x' })],
    ['an opaque token', 'opaque'],
    ['no token', null],
  ])('has no expiry with %s', (_name, token) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(tokenExpiry(token)).toBeNull();
  });

  it.each([
    [null, true],
    [1_000_000 + 180_000, true],
    [1_000_000 + 180_001, false],
  ])('expiry %j is expiring at t=1000000: %s', (expiry, expiring) => {
    vi.useFakeTimers({ now: 1_000_000 });
    expect(isTokenExpiring(expiry)).toBe(expiring);
  });

  it.each([
    [401, 'Not authenticated', true],
    [401, '', true],
    [403, 'Not authenticated', true],
    [404, 'Project not found', false],
    [400, 'Request is INVALID', false],
    [400, 'Invalid API key', false],
    [429, 'Token limit reached', false],
    [403, 'Signature has expired', false],
    [500, 'Please sign in again', false],
    [500, 'Database locked', false],
  ])('status %i with %j is an auth error: %s', (status, message, expected) => {
    expect(isAuthError(status, message)).toBe(expected);
  });

  it('retries after 1, 2 and 4 s and then gives up', async () => {
    vi.useFakeTimers({ now: 0 });
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const runs: number[] = [];
    const outcome = retryWithBackoff(async () => {
      runs.push(Date.now());
      throw new Error(`run ${runs.length}`);
    });
    const failed = expect(outcome).rejects.toThrow('run 4');
    await vi.advanceTimersByTimeAsync(7000);
    await failed;
    expect(runs).toEqual([0, 1000, 3000, 7000]);
    expect(console.log).toHaveBeenCalledWith('Attempt 1 failed. Retrying in 1000ms...', expect.any(Error));
  });
});

describe('PKCE', () => {
  const s256 = (text: string) => createHash('sha256').update(text, 'ascii').digest('base64url');

  it('makes a 128-character verifier and its S256 challenge', async () => {
    const { verifier, challenge } = await createPkcePair();
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{128}$/);
    expect(challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(challenge).toBe(s256(verifier));
    expect((await createPkcePair()).verifier).not.toBe(verifier);
  });

  it('computes the same challenge without Web Crypto digests', async () => {
    const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
    vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) });
    expect(await challengeOf(verifier)).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });
});
