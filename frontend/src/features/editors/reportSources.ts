// The report's sources: the component list and theme through the editors'
// own endpoints, so that the report shares their request cache.

import { useMemo } from 'react';
import { useAppDispatch } from '../../app/hooks';
import type { ReportSources } from '../pdfReport';
import { componentsApi } from './componentsEndpoints';

export function useReportSources(): ReportSources {
  const dispatch = useAppDispatch();
  return useMemo(
    () => ({
      components: async (projectId: string) =>
        (await dispatch(componentsApi.endpoints.getComponents.initiate({ projectId }))).data,
      theme: async (projectId: string) =>
        (await dispatch(componentsApi.endpoints.getTheme.initiate({ projectId }))).data,
    }),
    [dispatch],
  );
}
