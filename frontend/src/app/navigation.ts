// In-app navigation: a page id, optionally followed by "/" and path segments.

import { createAction } from '@reduxjs/toolkit';

export const PAGE_IDS = [
  'project-setup',
  'projects',
  'project-details',
  'component-details',
  'suggestions',
  'data-views',
  'data-view-detail',
  'user-settings',
] as const;

export type PageId = (typeof PAGE_IDS)[number];

export const navigateTo = createAction('navigateTo', (target: string) => {
  const [app = '', ...path] = target.split('/');
  return { payload: { app, path } };
});
