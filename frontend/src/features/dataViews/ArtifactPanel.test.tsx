// @vitest-environment jsdom
import { Theme } from '@radix-ui/themes';
import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Provider } from 'react-redux';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, useMemoryService, stubResizeObserver } from '../../../test/renderPage';
import { ShellWrapper } from '../../shell/ShellWrapper';
import type { ChatArtifact } from '../chat';
import { ArtifactPanel, type ArtifactPanelProps, type PanelTab } from './ArtifactPanel';

const service = useMemoryService();

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  stubResizeObserver();
  user = userEvent.setup({ advanceTimers: (ms) => void vi.advanceTimersByTime(ms) });
});

const artifact: ChatArtifact = {
  id: 'a1',
  name: 'Plant data',
  code: 'df = load()',
  spec: 'Reads the lines.\n\nOne row a shift.',
};

function panel(tab: PanelTab, epoch = 0) {
  const props: ArtifactPanelProps = {
    dataViewId: 'dv1',
    artifacts: [artifact],
    selected: artifact,
    appArtifactId: null,
    onSelect: () => {},
    tab,
    onTab: () => {},
    preview: { port: 8123, reachable: true, epoch },
    configured: [],
    savingCredentials: false,
    onSaveCredentials: () => {},
    onRefresh: () => {},
    onExecuteArtifact: () => {},
  };
  return <ArtifactPanel {...props} />;
}

describe('the artifact panel', () => {
  it("shows a grid of 5 rows by 4 cells until each new frame's page has loaded", async () => {
    const view = renderInStore(service.store, panel('preview'));
    const cells = () => screen.queryByTestId('data-preview-placeholder')?.children.length ?? 0;
    expect(cells()).toBe(20);
    fireEvent.load(screen.getByTestId('embedded-app'));
    expect(cells()).toBe(0);

    // A run of the artifact mounts a fresh frame.
    view.rerender(
      <Provider store={service.store}>
        <Theme>{panel('preview', 1)}</Theme>
      </Provider>,
    );
    expect(cells()).toBe(20);
    fireEvent.load(screen.getByTestId('embedded-app'));
    expect(cells()).toBe(0);
  });

  it('says "Copied!" for 1.5 s after "Copy all" copied the whole description', async () => {
    const write = vi.spyOn(ShellWrapper, 'writeClipboardText').mockResolvedValue();
    renderInStore(service.store, panel('description'));
    await user.click(screen.getByRole('button', { name: 'Copy all' }));
    await settle(10, 2);
    expect(write).toHaveBeenCalledWith(artifact.spec);
    expect(screen.getByRole('tooltip').textContent).toBe('Copied!');
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.queryByText('Copied!')).toBeNull();
  });
});
