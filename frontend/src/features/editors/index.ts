export {
  editorsReducer,
  getIsAddChartModalOpen,
  getLayoutMode,
  setIsAddChartModalOpen,
  setLayoutMode,
} from './editorsSlice';
export { componentsApi } from './componentsEndpoints';
export { useReportSources } from './reportSources';
export { LayoutEditor } from './layoutEditor/LayoutEditor';
export { PromptEditor, usePromptDraft, useRemixPending } from './promptEditor/PromptEditor';
export { useComponentPress } from './useComponentPress';
