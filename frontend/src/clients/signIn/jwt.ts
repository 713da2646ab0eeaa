// JWT payloads read without verification: the tokens come from our own
// identity servers through TLS, and only their claims (expiry, method,
// profile) are needed here.

export type JwtClaims = Record<string, unknown>;

function base64UrlToBytes(text: string): Uint8Array {
  let base64 = text.replace(/-/g, '+').replace(/_/g, '/');
  base64 += '='.repeat((4 - (base64.length % 4)) % 4);
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The claims of a token of three dot-separated parts; throws when the
// payload is not base64url-encoded UTF-8 JSON of an object.
export function decodeJwtPayload(token: string): JwtClaims {
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('Invalid token: expected three parts');
  const json = new TextDecoder('utf-8', { fatal: true }).decode(base64UrlToBytes(parts[1]!));
  const claims: unknown = JSON.parse(json);
  if (claims === null || typeof claims !== 'object' || Array.isArray(claims)) {
    throw new Error('Invalid token: payload is not an object');
  }
  return claims as JwtClaims;
}

export function bytesToBase64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
