// Texts of byte counts and row or column counts, and the file facts of a
// dropped path.

export const MAX_UPLOAD_BYTES = 200 * 1024 * 1024;

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const COUNT_UNITS: [number, string][] = [
  [1e12, 'T'],
  [1e9, 'B'],
  [1e6, 'M'],
  [1e3, 'K'],
];

export function formatCount(count: number): string {
  for (const [size, unit] of COUNT_UNITS) if (count >= size) return `${(count / size).toFixed(1)}${unit}`;
  return String(count);
}

// The last path component of a path in either convention.
export function fileNameOfPath(path: string): string {
  const afterSlash = path.split('/').pop() ?? '';
  return afterSlash.split('\\').pop() || 'file';
}

const MIME_BY_EXTENSION: Record<string, string> = {
  csv: 'text/csv',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
};

export function mimeTypeOf(name: string): string {
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  return MIME_BY_EXTENSION[extension] ?? 'application/octet-stream';
}

// Accepted types are extensions with their dot (".csv"); none accepts all.
export function isAcceptedName(name: string, accepted: readonly string[]): boolean {
  if (accepted.length === 0) return true;
  const lower = name.toLowerCase();
  return accepted.some((extension) => lower.endsWith(extension.toLowerCase()));
}
