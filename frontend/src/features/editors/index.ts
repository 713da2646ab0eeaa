export { componentsApi } from './componentsEndpoints';
export { LayoutEditor } from './layoutEditor/LayoutEditor';
export { PromptEditor } from './promptEditor/PromptEditor';
