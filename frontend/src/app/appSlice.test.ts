import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeShellControl } from '../../test/fakes/fakeBridge';
import { recordAnalytics } from '../../test/fakes/recordingAnalytics';
import { DataApiClient } from '../clients/dataApiClient';
import { createStore } from './store';
import { checkForStudioUpdates, saveBackendConnectionInfo, waitForBackend } from './appSlice';

const fetchMock = vi.fn<typeof fetch>();
let fake: FakeShellControl;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('fetch', fetchMock);
  fake = installFakeBridge(window as unknown as Record<string, unknown>);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
});
afterEach(() => {
  vi.unstubAllGlobals();
  fetchMock.mockReset();
});

describe('waitForBackend', () => {
  it('waits for the stored address, then for the health check, and succeeds', async () => {
    fetchMock
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockResolvedValueOnce(new Response('not json'))
      .mockResolvedValue(new Response('{"status":"ok"}'));
    const store = createStore();
    const waiting = store.dispatch(waitForBackend());
    expect(store.getState().app.initialization.status).toBe('loading');
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetchMock).not.toHaveBeenCalled();
    store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 2000);
    expect(await waiting.unwrap()).toBe(true);
    expect(store.getState().app.initialization).toEqual({ status: 'success', error: null });
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:9000/health');
    expect(Object.keys(init!.headers as Record<string, string>)).toContain('X-Session-Id');
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it.each([
    [
      'the address never comes',
      { addressChecks: 3 },
      false,
      'Timeout exceeded while waiting for backend connection information',
    ],
    [
      'the service never answers',
      { healthTries: 2 },
      true,
      'Timeout exceeded while waiting for the backend to be ready',
    ],
  ])('fails when %s', async (_name, waits, withAddress, message) => {
    fetchMock.mockResolvedValue(new Response('{"detail":"starting"}', { status: 503 }));
    const store = createStore();
    if (withAddress) store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
    const waiting = store.dispatch(waitForBackend(waits));
    await vi.advanceTimersByTimeAsync(10_000);
    await waiting;
    expect(store.getState().app.initialization).toEqual({ status: 'error', error: message });
  });
});

describe('checkForStudioUpdates', () => {
  it('records an available version and reports it', async () => {
    const analytics = recordAnalytics();
    fake.setAnswer('plugin:updater|check', {
      resolve: { version: '0.0.61', body: 'Faster start', date: null, currentVersion: '0.0.60' },
    });
    const store = createStore();
    const checking = store.dispatch(checkForStudioUpdates());
    expect(store.getState().app.update.status).toBe('checking');
    await checking;
    expect(store.getState().app.update).toEqual({
      status: 'available',
      appVersion: '0.0.61',
      note: 'Faster start',
      error: null,
    });
    expect(analytics.events).toEqual([{ name: 'install_available', properties: { app_version: '0.0.61' } }]);
  });

  it('turns a failed check into the error status and reports it', async () => {
    const analytics = recordAnalytics();
    fake.setAnswer('plugin:updater|check', { reject: 'manifest unreachable' });
    const store = createStore();
    await store.dispatch(checkForStudioUpdates());
    expect(store.getState().app.update).toMatchObject({ status: 'error', error: 'manifest unreachable' });
    expect(analytics.events).toEqual([
      { name: 'install_lookup_failed', properties: { error_message: 'manifest unreachable' } },
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to check for updates:', 'manifest unreachable');
  });

  it('records that there is no update', async () => {
    const store = createStore();
    await store.dispatch(checkForStudioUpdates());
    expect(store.getState().app.update.status).toBe('no_update');
  });
});

describe('DataApiClient.request', () => {
  it.each([
    ['a success', new Response('{"a":1}'), { payload: { a: 1 } }],
    [
      'an error with detail',
      new Response('{"detail":"Project not found"}', { status: 404 }),
      { payload: { detail: 'Project not found' }, error: 'Project not found' },
    ],
    [
      'an error with message',
      new Response('{"message":"busy"}', { status: 503 }),
      { payload: { message: 'busy' }, error: 'busy' },
    ],
    ['an error without either', new Response('{}', { status: 500 }), { payload: {}, error: 'Unknown error' }],
  ])('answers %s without rejecting', async (_name, response, expected) => {
    fetchMock.mockResolvedValue(response);
    expect(await DataApiClient.request('/x')).toEqual(expected);
  });

  it('answers a dropped connection with its message', async () => {
    fetchMock.mockRejectedValue(new TypeError('Load failed'));
    const result = await DataApiClient.request('/x');
    expect(result).toEqual({ error: 'Load failed' });
    expect(() => DataApiClient.unwrap(result)).toThrow('Load failed');
  });
});
