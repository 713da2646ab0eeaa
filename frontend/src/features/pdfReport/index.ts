// The PDF report of a project's app: options, document, rendering, capture
// from the live preview, the dialog and its header control.
export { PdfExportControl, type PdfExportControlProps } from './PdfExportControl';
export type { PreviewCapturer } from './captureStep';
export type { ReportSources } from './useReportPreparation';
export { buildReportOptions } from './reportOptions';
export { buildDocument } from './documentBuilder';
export { renderPdf } from './renderPdf';
