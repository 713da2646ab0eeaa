import { createListenerMiddleware } from '@reduxjs/toolkit';

// Watches the sign-in state between actions, to report a session that ended.
export const sessionExpiry = createListenerMiddleware();
