// Shows the page of the current page id, each loaded on first use, and
// reports every page change.

import { Suspense, useEffect, type ComponentType, type LazyExoticComponent } from 'react';
import { track } from '../clients/analytics';
import { useAppSelector } from './hooks';
import { PAGE_IDS, type PageId } from './navigation';
import { ComponentDetailPage } from '../features/componentDetail';
import { AddChartModal, SuggestionsPage } from '../features/suggestions';
import { getSelectedProjectId } from '../features/projects';
import { ProjectDetailPage, useStopPreviewOfPreviousProject } from '../features/workspace';
import { getRouting } from '../features/frame';
import { ProjectsPage } from '../features/projects';
import { ProjectSetupPage } from '../features/setup';
import { DataViewDetailPage, DataViewsPage } from '../features/dataViews';
import { UserSettingsPage } from '../features/userSettings';

export const PAGES: Record<PageId, LazyExoticComponent<ComponentType>> = {
  'project-setup': ProjectSetupPage,
  projects: ProjectsPage,
  'project-details': ProjectDetailPage,
  'component-details': ComponentDetailPage,
  suggestions: SuggestionsPage,
  'data-views': DataViewsPage,
  'data-view-detail': DataViewDetailPage,
  'user-settings': UserSettingsPage,
};

function isPageId(id: string): id is PageId {
  return (PAGE_IDS as readonly string[]).includes(id);
}

export function PageRouter() {
  const { app, path } = useAppSelector(getRouting);
  const joined = path.join('/');
  const projectId = useAppSelector(getSelectedProjectId);
  useStopPreviewOfPreviousProject();

  useEffect(() => {
    track('page_view', joined === '' ? { page: app } : { page: app, path: joined });
  }, [app, joined]);

  let Page = PAGES.projects;
  if (isPageId(app)) Page = PAGES[app];
  else console.error('no active location, rendering projects page');

  return (
    <>
      <Suspense fallback={<div className="page-spinner" role="progressbar" aria-label="Loading page" />}>
        <Page />
      </Suspense>
      {projectId !== null && <AddChartModal />}
    </>
  );
}
