import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../test/fakes/fakeBridge';
import { createCorvaneHttpClient } from './corvaneHttpClient';

let fake: FakeShellControl;
const fetchMock = vi.fn<typeof fetch>();

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge(window as unknown as Record<string, unknown>);
  fake.setAnswer('get_corvane_http_port', { resolve: 8123 });
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

const answer = (status: number, body: string, statusText = '') =>
  Promise.resolve(new Response(body === '' && status === 204 ? null : body, { status, statusText }));

describe('port lookup', () => {
  it('tries ten times, 100 ms apart, and reports the last failure', async () => {
    fake.setAnswer('get_corvane_http_port', { reject: 'HTTP port not yet initialized' });
    const client = createCorvaneHttpClient();
    const lookup = client.getPort();
    const outcome = expect(lookup).rejects.toThrow(
      'Failed to get Corvane HTTP port after 10 attempts: HTTP port not yet initialized',
    );
    await vi.advanceTimersByTimeAsync(899);
    expect(fake.callsOf('get_corvane_http_port')).toHaveLength(9);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(fake.callsOf('get_corvane_http_port')).toHaveLength(10);
  });

  it('keeps the first port it got for the life of the client', async () => {
    fake.setAnswer('get_corvane_http_port', {
      sequence: [{ reject: 'HTTP port not yet initialized' }, { resolve: 8123 }],
      then: { resolve: 9999 },
    });
    const client = createCorvaneHttpClient();
    const first = client.getPort();
    await vi.advanceTimersByTimeAsync(100);
    expect(await first).toBe(8123);
    expect(await client.baseUrl()).toBe('http://127.0.0.1:8123');
    expect(fake.callsOf('get_corvane_http_port')).toHaveLength(2);
  });

  it('makes a failed lookup a failed health check, never a rejection', async () => {
    fake.setAnswer('get_corvane_http_port', { reject: 'HTTP port not yet initialized' });
    const healthy = createCorvaneHttpClient().isHealthy();
    await vi.advanceTimersByTimeAsync(1000);
    expect(await healthy).toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('request', () => {
  it('retries a refused connection after 200, 400, 800 and 1600 ms', async () => {
    const attemptsAt: number[] = [];
    fetchMock.mockImplementation(() => {
      attemptsAt.push(Date.now());
      return Date.now() < 2000 ? Promise.reject(new TypeError('Load failed')) : answer(200, '{"status":"success"}');
    });
    vi.setSystemTime(0);
    const request = createCorvaneHttpClient().request('GET', '/auth/refresh-token');
    await vi.advanceTimersByTimeAsync(3000);
    expect(await request).toEqual({ status: 'success' });
    expect(attemptsAt).toEqual([0, 200, 600, 1400, 3000]);
  });

  it('gives up after the fifth refused attempt and logs it', async () => {
    fetchMock.mockImplementation(() => Promise.reject(new TypeError('Failed to fetch')));
    const request = createCorvaneHttpClient().request('DELETE', '/auth/access-token');
    const outcome = expect(request).rejects.toThrow('Failed to fetch');
    await vi.advanceTimersByTimeAsync(3000);
    await outcome;
    expect(fetchMock).toHaveBeenCalledTimes(5);
    expect(console.error).toHaveBeenCalledWith('Request failed after 5 attempts:', expect.any(TypeError));
  });

  it.each([
    ['a JSON error member', 404, '{"error":"Project not found"}', 'Not Found', 'HTTP 404: Project not found'],
    ['an empty body', 500, '', 'Internal Server Error', 'HTTP 500: Internal Server Error'],
    ['a plain-text body', 502, 'upstream went away', 'Bad Gateway', 'HTTP 502: upstream went away'],
    ['JSON without an error member', 422, '{"detail":"x"}', '', 'HTTP 422: {"detail":"x"}'],
    ['an empty error member', 500, '{"error":""}', '', 'HTTP 500: {"error":""}'],
  ])('rejects at once on an error status with %s', async (_name, status, body, statusText, message) => {
    fetchMock.mockImplementation(() => answer(status, body, statusText));
    await expect(createCorvaneHttpClient().request('GET', '/x')).rejects.toThrow(message);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('Request failed:', expect.any(Error));
  });

  it('rejects a 2xx answer without a JSON body with the parser error, without retrying', async () => {
    fetchMock.mockImplementation(() => answer(200, ''));
    await expect(createCorvaneHttpClient().request('POST', '/auth/refresh-token', { token: 't' })).rejects.toThrow(
      SyntaxError,
    );
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it('sends JSON with a content type on every method, extra headers replacing it', async () => {
    fetchMock.mockImplementation(() => answer(200, '{}'));
    const client = createCorvaneHttpClient();
    await client.request('DELETE', '/auth/refresh-token');
    await client.keycloakProxy(
      { url: 'https://auth-tb.example/realms/x', params: { client_id: 'tessal' } },
      { 'content-type': 'application/json; charset=utf-8', 'X-User-Id': 'u1' },
    );
    const [first, second] = fetchMock.mock.calls;
    expect(first).toEqual([
      'http://127.0.0.1:8123/auth/refresh-token',
      { method: 'DELETE', headers: { 'Content-Type': 'application/json' } },
    ]);
    expect(second).toEqual([
      'http://127.0.0.1:8123/auth/keycloak-proxy',
      {
        method: 'POST',
        headers: { 'content-type': 'application/json; charset=utf-8', 'X-User-Id': 'u1' },
        body: '{"url":"https://auth-tb.example/realms/x","params":{"client_id":"tessal"}}',
      },
    ]);
  });

  it('fails a request whose port cannot be found without sending it', async () => {
    fake.setAnswer('get_corvane_http_port', { reject: 'HTTP port not yet initialized' });
    const request = createCorvaneHttpClient().storeAccessToken('a');
    const outcome = expect(request).rejects.toThrow(/^Failed to get Corvane HTTP port after 10 attempts/);
    await vi.advanceTimersByTimeAsync(1000);
    await outcome;
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('health', () => {
  it.each([
    [200, true],
    [204, true],
    [503, false],
  ])('status %i is healthy: %s', async (status, healthy) => {
    fetchMock.mockImplementation(() => answer(status, status === 204 ? '' : '{}'));
    expect(await createCorvaneHttpClient().isHealthy()).toBe(healthy);
  });

  it('is false when the backend cannot be reached', async () => {
    fetchMock.mockImplementation(() => Promise.reject(new TypeError('Load failed')));
    expect(await createCorvaneHttpClient().isHealthy()).toBe(false);
  });
});
