// The reason a failed request gives, for the page to show, whichever way
// the request layers hand it over: the cache's error {status, data} whose
// data is the service's reason as text (from the backend, the JSON text of
// its {"error": ...} body), a plain request's result {error}, an Error, a
// rejection's text, or the cache's record of a thrown failure {message}.

import { isNetworkFailure } from './networkFailure';

// What the layers say when the service named no reason: the page's own
// text says more.
export const NO_REASON = 'Unknown error';

const REASON_FIELDS = ['detail', 'error', 'message'] as const;

function usable(text: unknown): text is string {
  return typeof text === 'string' && text.trim() !== '' && text !== NO_REASON;
}

function reasonInBody(body: unknown): string | null {
  if (body === null || typeof body !== 'object') return null;
  for (const field of REASON_FIELDS) {
    const text = (body as Record<string, unknown>)[field];
    if (usable(text)) return text;
  }
  return null;
}

// A body that is a JSON object tells its reason in a field, or none.
function reasonInText(text: string): string | null {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return text;
  }
  return body !== null && typeof body === 'object' ? reasonInBody(body) : text;
}

export function requestErrorText(error: unknown, fallback: string): string {
  if (usable(error)) return reasonInText(error) ?? fallback;
  if (error === null || typeof error !== 'object') return fallback;
  const { data } = error as { data?: unknown };
  if (usable(data)) return reasonInText(data) ?? fallback;
  return reasonInBody(error) ?? fallback;
}

// "An error occurred while <doing>" with the service's reason, or asking to
// try again when the request got no answer or no reason.
export function failureSentence(doing: string, error: unknown): string {
  const reason = requestErrorText(error, '');
  return reason === '' || isNetworkFailure(reason)
    ? `An error occurred while ${doing}. Please try again.`
    : `An error occurred while ${doing}: ${reason}`;
}
