// The two licence texts are files shipped with the front end, so they load
// without the Python service.

export const TERMS_FILES = {
  terms: '/eula/terms-of-use.md',
  addendum: '/eula/data-processing-addendum.md',
} as const;

export type TermsDocument = keyof typeof TERMS_FILES;

export type LoadText = (path: string) => Promise<string>;

export const loadAsset: LoadText = async (path) => {
  const response = await fetch(new URL(path, window.location.href).toString());
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.text();
};

// The message of a failed acceptance: the answer's detail, error or text,
// else the error's own message.
export function acceptFailure(error: unknown): string {
  const fallback = 'Failed to accept the EULA. Please try again.';
  if (error === null || typeof error !== 'object') return fallback;
  const { data, message } = error as { data?: unknown; message?: unknown };
  let body: unknown = data;
  if (typeof data === 'string') {
    try {
      body = JSON.parse(data);
    } catch {
      return data === '' ? fallback : data;
    }
  }
  if (body !== null && typeof body === 'object') {
    const { detail, error: text } = body as { detail?: unknown; error?: unknown };
    if (typeof detail === 'string' && detail !== '') return detail;
    if (typeof text === 'string' && text !== '') return text;
  }
  if (typeof body === 'string' && body !== '') return body;
  return typeof message === 'string' && message !== '' ? message : fallback;
}
