// Suggestions and new charts.
export { AddChartModal } from './AddChartModal';
