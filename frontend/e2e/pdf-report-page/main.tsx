// The report's control and dialog alone, for the browser test: a signed-in
// store against the loopback fake service, and a preview that answers from
// a fixed set of charts and grids the way the preview frame does.

import '@radix-ui/themes/styles.css';
import { Theme } from '@radix-ui/themes';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { createStore } from '../../src/app/store';
import { DataApiClient } from '../../src/clients/dataApiClient';
import type { PreviewCapturer } from '../../src/features/pdfReport';
import { PdfExport } from '../../src/features/pdfReport/PdfExportControl';
import { useReportSources } from '../../src/features/editors';
import { memoryCorvane } from '../../test/fakes/memoryCorvane';
import { signedInState } from '../../test/signedInState';

interface PageSetup {
  dataApiUrl: string;
  charts: (string | null)[];
  // null: the grids never answer, as a preview that hangs.
  grids: Record<
    string,
    { columnDefs: { field: string; headerName?: string }[]; rowData: Record<string, unknown>[] }
  > | null;
}

const setup = (window as unknown as { __PDF_PAGE__: PageSetup }).__PDF_PAGE__;
DataApiClient.setBaseUrl(setup.dataApiUrl);
const store = createStore(signedInState('VELMORA_CLOUD'), {
  corvane: memoryCorvane().client,
  WebSocket: class {} as unknown as typeof WebSocket,
});

// A chart of null never answers, as a preview that hangs.
const capturer: PreviewCapturer = {
  captureChart: ({ index }) => {
    const svg = setup.charts[index];
    if (svg === undefined) return Promise.resolve('out-of-range');
    return svg === null ? new Promise(() => {}) : Promise.resolve({ svg });
  },
  gridData: (id) => (setup.grids ? Promise.resolve(setup.grids[id] ?? 'not-found') : new Promise(() => {})),
};

function Page() {
  return (
    <PdfExport
      projectId="p-existing"
      project={{ name: 'Plant review', description: 'Lines' }}
      capturer={capturer}
      sources={useReportSources()}
    />
  );
}

createRoot(document.getElementById('root')!).render(
  <Provider store={store}>
    <Theme>
      <Page />
    </Theme>
  </Provider>,
);
