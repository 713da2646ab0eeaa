// The CORS answers of the loopback fakes: the page's origin may read every
// answer with credentials, and a preflight is granted whatever it asks for.

import type { IncomingMessage, ServerResponse } from 'node:http';

// Sets the fields every answer carries; `extra` adds fields of one fake.
export function withCors(
  request: IncomingMessage,
  response: ServerResponse,
  extra: Record<string, string> = { vary: 'origin, access-control-request-method, access-control-request-headers' },
): void {
  const origin = request.headers.origin;
  if (origin) response.setHeader('access-control-allow-origin', origin);
  response.setHeader('access-control-allow-credentials', 'true');
  for (const [name, value] of Object.entries(extra)) response.setHeader(name, value);
}

// Answers a preflight (OPTIONS) with `status` and returns true; false for
// any other request, which the fake goes on to answer itself.
export function answeredPreflight(request: IncomingMessage, response: ServerResponse, status: number): boolean {
  if (request.method !== 'OPTIONS') return false;
  const method = request.headers['access-control-request-method'];
  const headers = request.headers['access-control-request-headers'];
  if (method) response.setHeader('access-control-allow-methods', method);
  if (headers) response.setHeader('access-control-allow-headers', headers);
  response.writeHead(status).end();
  return true;
}
