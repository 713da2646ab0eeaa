// Registers every endpoint group with the request cache.
export { projectsApi } from './projects';
export { componentsApi } from './components';
export { suggestionsApi } from './suggestions';
export { dataViewsApi } from './dataViews';
export { settingsApi } from './settings';
