// Rejections from the native side are texts; our own failures are Error
// objects. Both become one message text.
export function errorMessage(error: unknown, fallback = 'Unknown error'): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message || fallback;
  if (error !== null && typeof error === 'object' && 'message' in error && typeof error.message === 'string') {
    return error.message || fallback;
  }
  return error === undefined || error === null ? fallback : String(error);
}
