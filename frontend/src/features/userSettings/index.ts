import { lazy } from 'react';

export const UserSettingsPage = lazy(() => import('./UserSettingsPage'));
