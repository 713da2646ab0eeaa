// The front end's fakes the walk's harness starts in its own process,
// bundled for node beside the service (service.vite.config.mjs).
export { startFakeIdentityProvider } from '../../../frontend/test/fakes/fakeIdentityProvider';
export { startFakePreviewServer } from '../../../frontend/test/fakes/fakePreviewServer';
