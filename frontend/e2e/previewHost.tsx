// A page of the browser tests' bundle only: the preview frame component as
// the app mounts it, with the capture interface on window for the test.
// ?port=<preview port>&component=<id>&timeout=<ms>

import { createRoot } from 'react-dom/client';
import { useEffect } from 'react';
import { captureChart, EmbeddedApp, gridData, PreviewFramesProvider, usePreviewFrame } from '../src/features/workspace';

const query = new URLSearchParams(window.location.search);
const picks: string[] = [];

function Exposed() {
  const frame = usePreviewFrame('p1');
  useEffect(() => {
    Object.assign(window, {
      __previewHost: {
        picks,
        registered: () => frame !== null,
        capture: (index: number, width = 500, height = 400) =>
          frame ? captureChart(frame, { index, width, height }) : Promise.reject(new Error('no frame')),
        grid: (id: string) => (frame ? gridData(frame, id) : Promise.reject(new Error('no frame'))),
      },
    });
  }, [frame]);
  return null;
}

createRoot(document.getElementById('root')!).render(
  <PreviewFramesProvider>
    <Exposed />
    <div style={{ height: '100vh' }}>
      <EmbeddedApp
        projectId="p1"
        port={Number(query.get('port'))}
        componentId={query.get('component') ?? 'app_preview'}
        reloadHash="h1"
        epoch={1}
        onComponentPicked={(id) => picks.push(id)}
        answerTimeoutMs={query.has('timeout') ? Number(query.get('timeout')) : undefined}
      />
    </div>
  </PreviewFramesProvider>,
);
