// @vitest-environment jsdom
// jsdom gives the app's frame a window of its own without loading its page.
import { act, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { inWorkspace } from '../../../../test/framedPages';
import { renderInStore, settle, useMemoryService } from '../../../../test/renderPage';
import { setAppPreview, setSelectedProjectId } from '../../projects';
import { PreviewPane } from './PreviewPane';

const service = useMemoryService();
const PROJECT = 'p-reload';

describe('a preview server that is not listening yet when its port is known', () => {
  it('is asked for its code every 200 ms, and the app shows once it answers', async () => {
    const SERVER_UP_MS = 300;
    const asked: number[] = [];
    const start = Date.now();
    service.api.route('GET', '/_resources', () => ({ body: {} }));
    service.api.route('GET', '/_studio-hash', () => {
      asked.push(Date.now() - start);
      // Refused at once, as a port nobody listens on is.
      if (Date.now() - start < SERVER_UP_MS) throw new TypeError('Failed to fetch');
      return { body: { reloadHash: 'h1' } };
    });
    service.store.dispatch(setSelectedProjectId(PROJECT));
    service.store.dispatch(setAppPreview({ status: 'running', port: 8123, error: null }));
    renderInStore(service.store, inWorkspace(<PreviewPane projectId={PROJECT} generating={false} />));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole('status').textContent).toContain('Server is starting up...');

    await settle(100, 10);
    expect(asked).toEqual([0, 200, 400]);
    expect(screen.queryByText('Server is starting up...')).toBeNull();
    expect(screen.getByTestId('embedded-app')).toBeTruthy();
  });
});
