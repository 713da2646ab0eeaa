// The projects list as a first-time user meets it in the frame: the
// project the setup flow made is listed when they come back to the list.

import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Suspense } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { framedPages } from '../../test/framedPages';
import { installFakeBridge } from '../../test/fakes/fakeBridge';
import { renderInStore, settle, stubResizeObserver, useMemoryService } from '../../test/renderPage';
import { navigateTo } from './navigation';

const service = useMemoryService();

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  installFakeBridge(window as unknown as Record<string, unknown>);
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms), applyAccept: false });
});

// The frame and its pages are chunks of their own.
async function untilLoaded() {
  for (let round = 0; round < 100; round++) {
    await vi.dynamicImportSettled();
    await act(() => vi.advanceTimersByTimeAsync(0));
    if (screen.queryByTestId('app-frame') && !screen.queryByLabelText('Loading page')) break;
  }
  await settle();
}

describe('the projects list of a first-time user', () => {
  it('lists the project the setup flow made, and does not send the user into a new setup', async () => {
    renderInStore(service.store, <Suspense fallback={null}>{framedPages()}</Suspense>);
    await untilLoaded();
    await untilLoaded();
    expect(service.store.getState().routing.app).toBe('project-setup');
    await user.upload(screen.getByTestId('file-input'), new File(['a,b\n1,2\n'], 'data.csv', { type: 'text/csv' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.click(screen.getByRole('button', { name: 'Skip' }));
    await settle();
    expect(service.api.studio.state.projects).toHaveLength(1);

    await act(async () => void service.store.dispatch(navigateTo('projects')));
    await untilLoaded();
    expect(service.store.getState().routing.app).toBe('projects');
    expect(screen.getAllByTestId('project-card').map((card) => card.getAttribute('aria-label'))).toEqual([
      'Draft Project',
    ]);
  });
});
