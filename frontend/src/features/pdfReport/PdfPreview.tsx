// The generated report shown page by page. The pdf.js worker is bundled with
// the app (the version the viewer was built for) and served from its own
// assets, so that the desktop's content policy allows it and nothing is
// fetched from elsewhere. Without text and annotation layers the pages are
// plain pictures: nothing of the document's text enters the page's DOM.

import { Text } from '@radix-ui/themes';
import { useState } from 'react';
import { Document, Page, pdfjs } from 'react-pdf';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

export const PREVIEW_WIDTH = 460;

// `file` must be the same object for the same document: the viewer suspends
// while loading and keys its cache on it, so an object made here anew would
// start the load over every time.
export default function PdfPreview({ file }: { file: { data: Uint8Array } }) {
  const [pages, setPages] = useState(0);
  return (
    <Document
      file={file}
      onLoadSuccess={({ numPages }) => setPages(numPages)}
      onLoadError={(error) => console.error('Failed to generate PDF preview:', error)}
      // A new document takes the viewer a moment, its worker a while on a
      // slow machine: the pages of the old one are gone by then.
      loading={
        <Text size="1" color="gray">
          Generating preview...
        </Text>
      }
    >
      {Array.from({ length: pages }, (_v, index) => (
        <div className="pdf-report-preview-page" key={index} data-testid="preview-page">
          <Page pageNumber={index + 1} width={PREVIEW_WIDTH} renderTextLayer={false} renderAnnotationLayer={false} />
        </div>
      ))}
    </Document>
  );
}
