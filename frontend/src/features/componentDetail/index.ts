// Component detail and versions.
import { lazy } from 'react';

export const ComponentDetailPage = lazy(() => import('./ComponentDetailPage'));
