// The places around all pages that the project workspace fills: the preview
// frames other features may reach, and the preview's reload tracking.

export { PreviewFramesProvider as PreviewElementProvider, PreviewReloadProvider } from '../workspace';
