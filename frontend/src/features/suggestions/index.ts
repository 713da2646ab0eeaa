// Suggestions and new charts.
import { lazy } from 'react';

export { AddChartModal } from './AddChartModal';

export const SuggestionsPage = lazy(() => import('./SuggestionsPage'));
