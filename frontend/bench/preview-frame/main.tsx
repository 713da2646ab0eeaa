// The preview frame from the moment the preview is known to be ready (its
// port, health and code hash are in) to the app's first paint inside the
// frame. The app page (served by the bench script on its own origin) tells
// its paint time, on the shared wall clock, by a message to this page.

import { createRoot } from 'react-dom/client';
import { EmbeddedApp, PreviewFramesProvider } from '../../src/features/workspace';

declare const __PREVIEW_PORT__: number;

const now = () => performance.timeOrigin + performance.now();

function run(): Promise<{ readyToPaint: number; readyToLoad: number }> {
  return new Promise((done) => {
    let loadedAt = 0;
    let ready = 0;
    window.addEventListener('message', (event) => {
      const data = event.data as { bench?: string; at?: number };
      if (data?.bench === 'painted' && typeof data.at === 'number') {
        done({ readyToPaint: data.at - ready, readyToLoad: loadedAt - ready });
      }
    });
    ready = now();
    createRoot(document.getElementById('root')!).render(
      <PreviewFramesProvider>
        <div style={{ height: '100vh' }} onLoadCapture={() => (loadedAt = now())}>
          <EmbeddedApp projectId="bench" port={__PREVIEW_PORT__} componentId="app_preview" reloadHash="h1" epoch={1} />
        </div>
      </PreviewFramesProvider>,
    );
  });
}

(window as unknown as { benchResult: Promise<unknown> }).benchResult = run();
