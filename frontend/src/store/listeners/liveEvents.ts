import { createListenerMiddleware } from '@reduxjs/toolkit';

// Carries the Python service's live-event connection: its listeners open the
// socket once the service is ready and apply each event to the store.
export const liveEvents = createListenerMiddleware();
