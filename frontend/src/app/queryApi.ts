// The request cache. Its base request goes to the Python service; each
// feature injects its own endpoints, those of the backend's HTTP API with
// clients/backendCall.

import { createApi } from '@reduxjs/toolkit/query/react';
import { createDataApiBaseQuery } from '../clients/baseQuery';
import { selectRequestView } from './identity';

export const TAG_TYPES = [
  'ProjectsList',
  'DataViewsList',
  'Settings',
  'Teams',
  'EulaStatus',
  'Component',
  'ComponentsList',
  'ProjectOutline',
  'ActiveTasks',
  'PreviewFailures',
  'PreviewLogs',
  'ChartSuggestions',
  'ProjectDataViews',
  'ComponentVersions',
  'ComponentPreviewLogs',
  'TaskStatus',
  'DataView',
  'DataViewLogs',
  'DataViewPreviewStatus',
  'CredentialsList',
  'Conversations',
  'ConversationMessages',
  'FeatureFlags',
  'PublishedAppDetails',
] as const;

export const queryApi = createApi({
  reducerPath: 'queryApi',
  baseQuery: createDataApiBaseQuery(selectRequestView),
  tagTypes: TAG_TYPES,
  keepUnusedDataFor: 60,
  refetchOnFocus: false,
  refetchOnReconnect: false,
  refetchOnMountOrArgChange: false,
  invalidationBehavior: 'delayed',
  endpoints: () => ({}),
});
