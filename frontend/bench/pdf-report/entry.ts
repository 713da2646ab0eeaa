// What the report benchmark runs.
export { buildDocument } from '../../src/features/pdfReport/documentBuilder';
export { renderPdf } from '../../src/features/pdfReport/renderPdf';
export { DEFAULT_REPORT_THEME } from '../../src/features/pdfReport/reportTheme';
export { grid, reportOf, seededRandom } from '../../src/features/pdfReport/testReport';
