// The credentials a data view's code needs: where they are stored and the
// order the form asks for them in. Values never pass through here.

export interface CredentialSpec {
  key: string;
  required: boolean;
}

// The stored credential of a data view is grouped under this key.
export function credentialKey(dataViewId: string): string {
  return `dataview_${dataViewId}`.replace(/[-\s]/g, '_').toUpperCase();
}

// Addresses first, then who signs in and how, then the port, then the rest.
const KINDS: readonly (readonly string[])[] = [['host', 'url'], ['user'], ['password'], ['port']];

function kindRank(name: string): number {
  const lower = name.toLowerCase();
  const rank = KINDS.findIndex((words) => words.some((word) => lower.includes(word)));
  return rank === -1 ? KINDS.length : rank;
}

export function orderCredentials<T extends CredentialSpec>(credentials: readonly T[]): T[] {
  return [...credentials].sort(
    (a, b) =>
      Number(b.required) - Number(a.required) ||
      kindRank(a.key) - kindRank(b.key) ||
      (a.key < b.key ? -1 : a.key > b.key ? 1 : 0),
  );
}

// The required credentials that the stored credential does not list yet.
export function missingCredentials(credentials: readonly CredentialSpec[], configured: readonly string[]): string[] {
  return credentials.filter((c) => c.required && !configured.includes(c.key)).map((c) => c.key);
}
