// Component detail and versions.
export { default as ComponentDetailPage } from './ComponentDetailPage';
