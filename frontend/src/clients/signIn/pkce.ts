// The PKCE pair of a cloud sign-in: a 128-character verifier from 96 random
// bytes and its S256 challenge. Web Crypto's digest is missing outside
// secure contexts; there the hash falls back to a bundled SHA-256, loaded
// only then.

import { bytesToBase64Url } from './jwt';

export interface PkcePair {
  verifier: string;
  challenge: string;
}

const VERIFIER_BYTES = 96;

async function sha256Digest(data: Uint8Array): Promise<Uint8Array> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle && typeof subtle.digest === 'function') {
    return new Uint8Array(await subtle.digest('SHA-256', data as BufferSource));
  }
  const { sha256 } = await import('@noble/hashes/sha2.js');
  return sha256(data);
}

export async function challengeOf(verifier: string): Promise<string> {
  return bytesToBase64Url(await sha256Digest(new TextEncoder().encode(verifier)));
}

export async function createPkcePair(): Promise<PkcePair> {
  const random = new Uint8Array(VERIFIER_BYTES);
  globalThis.crypto.getRandomValues(random);
  const verifier = bytesToBase64Url(random);
  return { verifier, challenge: await challengeOf(verifier) };
}

const STATE_BYTES = 32;

// The `state` of a sign-in: 43 random characters that the authorization
// server hands back with the code, so that the local redirect server can
// tell the real redirect from a request any local process or page may send.
export function createSignInState(): string {
  const random = new Uint8Array(STATE_BYTES);
  globalThis.crypto.getRandomValues(random);
  return bytesToBase64Url(random);
}
