// The in-memory auth store: texts that live as long as the page and are
// never persisted (the PKCE pair of a running cloud sign-in and the current
// access token).

export type AuthMemoryKey =
  'authCodeVerifier' | 'authCodeChallenge' | 'authToken' | 'userProfile' | 'authTokenExpiresAt';

export interface AuthMemory {
  set(key: AuthMemoryKey, value: string): void;
  get(key: AuthMemoryKey): string | null;
  remove(key: AuthMemoryKey): void;
  reset(): void;
}

export function createAuthMemory(): AuthMemory {
  const values = new Map<AuthMemoryKey, string>();
  return {
    set: (key, value) => void values.set(key, value),
    get: (key) => values.get(key) ?? null,
    remove: (key) => void values.delete(key),
    reset: () => values.clear(),
  };
}
