// @vitest-environment jsdom
// jsdom gives a frame a window of its own without loading its page.
import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CHANNEL, CONTRACT_VERSION } from './contract';
import { EmbeddedApp, type EmbeddedAppProps } from './EmbeddedApp';
import { PreviewFramesProvider, usePreviewFrame } from './previewFrames';

const base: EmbeddedAppProps = {
  projectId: 'p1',
  port: 8123,
  componentId: 'app_preview',
  reloadHash: 'h1',
  epoch: 1,
  pageOrigin: 'app://localhost',
};

function Probe() {
  const frame = usePreviewFrame('p1');
  return <output data-testid="registered">{frame ? frame.origin : 'none'}</output>;
}

function renderApp(props: Partial<EmbeddedAppProps> = {}) {
  const view = render(
    <PreviewFramesProvider>
      <EmbeddedApp {...base} {...props} />
      <Probe />
    </PreviewFramesProvider>,
  );
  return {
    ...view,
    frame: () => screen.getByTestId('embedded-app') as HTMLIFrameElement,
    update: (next: Partial<EmbeddedAppProps>) =>
      view.rerender(
        <PreviewFramesProvider>
          <EmbeddedApp {...base} {...props} {...next} />
          <Probe />
        </PreviewFramesProvider>,
      ),
  };
}

describe('EmbeddedApp', () => {
  it('frames the preview on its own origin, sandboxed, with the component in its name', () => {
    const { frame } = renderApp({ colorScheme: 'dark' });
    expect(frame().getAttribute('src')).toBe('http://127.0.0.1:8123/');
    expect(frame().getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-forms allow-downloads');
    expect(JSON.parse(frame().name)).toEqual({ component_id: 'app_preview', color_scheme: 'dark' });
    expect(screen.getByTestId('registered').textContent).toBe('http://127.0.0.1:8123');
  });

  it('refuses a preview on the page’s own origin', () => {
    renderApp({ pageOrigin: 'http://127.0.0.1:8123' });
    expect(screen.queryByTestId('embedded-app')).toBeNull();
    expect(screen.getByRole('alert').textContent).toContain('may not be served from');
    expect(screen.getByTestId('registered').textContent).toBe('none');
  });

  it.each([
    ['a new epoch', { epoch: 2 }, true],
    ['a new reload hash', { reloadHash: 'h2' }, true],
    ['a new port', { port: 8124 }, true],
    ['a new pick callback', { onComponentPicked: () => {} }, false],
  ])('%s replaces the frame: %s', (_case, next, replaced) => {
    const view = renderApp();
    const first = view.frame();
    view.update(next);
    expect(view.frame() !== first).toBe(replaced);
  });

  it('registers only the whole app, and unregisters when it goes', () => {
    const single = renderApp({ componentId: 'bar_chart' });
    expect(screen.getByTestId('registered').textContent).toBe('none');
    single.unmount();
    const whole = renderApp();
    expect(screen.getByTestId('registered').textContent).toBe('http://127.0.0.1:8123');
    whole.update({ port: 0 });
    expect(screen.getByTestId('registered').textContent).toBe('none');
  });

  it.each([
    ['the whole app', 'app_preview', ['sales_chart']],
    ['a single component', 'sales_chart', []],
  ])('a pick inside %s', (_case, componentId, expected) => {
    const picked = vi.fn();
    const { frame } = renderApp({ componentId, onComponentPicked: picked });
    const event = new MessageEvent('message', {
      data: { channel: CHANNEL, version: CONTRACT_VERSION, type: 'component-picked', componentId: 'sales_chart' },
      origin: 'http://127.0.0.1:8123',
    });
    Object.defineProperty(event, 'source', { value: frame().contentWindow });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(picked.mock.calls.map((call) => call[0])).toEqual(expected);
  });
});
