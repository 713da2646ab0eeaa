// Shows the page of the current page id, each loaded on first use, and
// reports every page change.

import { Suspense, useEffect, type ComponentType } from 'react';
import { lazyChunk, type LazyChunk } from '../components/lazyChunk';
import { track } from '../clients/analytics';
import { useAppSelector } from '../store/hooks';
import { PAGE_IDS, type PageId } from '../store/navigation';
import { getRouting } from '../store/slices/routing';

const placeholder = (title: string) => () =>
  import('./PlaceholderPage').then((m) => ({ default: () => <m.default title={title} /> }));

export const PAGES: Record<PageId, LazyChunk<ComponentType>> = {
  'project-setup': lazyChunk(() => import('./setup/ProjectSetupPage')),
  projects: lazyChunk(() => import('./projects/ProjectsPage')),
  'project-details': lazyChunk(() => import('./projectDetails/ProjectDetailsPage')),
  'component-details': lazyChunk(placeholder('Component details')),
  suggestions: lazyChunk(placeholder('Suggestions')),
  'data-views': lazyChunk(placeholder('Data views')),
  'data-view-detail': lazyChunk(placeholder('Data view')),
  'user-settings': lazyChunk(placeholder('User settings')),
};

// Every page's chunk, loaded.
export const loadPages = () => Promise.all(Object.values(PAGES).map((page) => page.load()));

function isPageId(id: string): id is PageId {
  return (PAGE_IDS as readonly string[]).includes(id);
}

export function PageRouter() {
  const { app, path } = useAppSelector(getRouting);
  const joined = path.join('/');

  useEffect(() => {
    track('page_view', joined === '' ? { page: app } : { page: app, path: joined });
  }, [app, joined]);

  let Page = PAGES.projects;
  if (isPageId(app)) Page = PAGES[app];
  else console.error('no active location, rendering projects page');

  return (
    <Suspense fallback={<div className="page-spinner" role="progressbar" aria-label="Loading page" />}>
      <Page />
    </Suspense>
  );
}
