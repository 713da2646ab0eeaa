import { lazy } from 'react';
// The project workspace: the app preview in its own frame and what other
// features may ask of it.
//
// Capturing from the live preview (used by the PDF export):
//   const frame = usePreviewFrame(projectId);      // null while no preview is rendered
//   await captureChart(frame, { index, width, height }) // { svg } | 'out-of-range'; rejects on error or silence
//   await gridData(frame, '<key>_table')            // { columnDefs, rowData } | 'not-found'; rejects likewise
// The SVG comes back sanitised; grid values are outside data (show as text).

export { captureChart, gridData, type ChartCapture, type PreviewFrameHandle } from './embedded/captures';
export type { GridColumn, GridRow } from './embedded/contract';
export { ANSWER_TIMEOUT_MS } from './embedded/frameChannel';
export { PreviewFramesProvider, usePreviewFrame } from './embedded/previewFrames';
export { EmbeddedApp, type EmbeddedAppProps } from './embedded/EmbeddedApp';
export { PreviewReloadProvider, usePreviewReload } from './preview/PreviewReload';
export {
  startAppPreview,
  restartAppPreview,
  stopAppPreview,
  useAppPreviewStartup,
  useStopPreviewOfPreviousProject,
} from './preview/appPreview';
export { WorkspaceSidebar } from './Sidebar';
export { PreviewPane } from './preview/PreviewPane';
export { AppErrorBanner } from './AppErrorBanner';
// The preview's full log and the components' errors, loaded when first opened.
export const PreviewLogsDialog = lazy(() => import('./PreviewLogsDialog'));

export const ProjectDetailPage = lazy(() => import('./ProjectDetailPage'));
// Export, PDF and Publish for the navigation bar of the project pages.
export const ProjectActions = lazy(() => import('./ProjectActions'));
export { useWorkspaceData } from './useWorkspaceData';
export { shouldPreventNewCharts, isProjectReady } from './projectRules';
export { NewChartGateTooltip, type NewChartGateView } from './NewChartGateTooltip';
