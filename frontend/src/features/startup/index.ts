export { BackgroundConnectionPoll } from './BackgroundConnectionPoll';
export { ErrorBoundary } from './ErrorBoundary';
export { InitErrorPage } from './InitErrorPage';
export { LoadingScreen } from './LoadingScreen';
export type { LoadingScreenProps } from './LoadingScreen';
export { useHourlyUpdateCheck } from './updates';
