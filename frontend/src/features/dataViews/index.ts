export { default as DataViewsPage } from './DataViewsPage';
export { default as DataViewDetailPage } from './DataViewDetailPage';
export { DataSourceBar } from './DataSourceBar';
export { credentialKey } from './credentials';
