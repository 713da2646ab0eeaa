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

interface Place {
  routing: unknown;
  project: { selected_project_id: string | null };
}

// Where the user is now (the page with its path, and the selected project),
// for an answer that comes later: it may move the user on only while they
// are still there. Once they have gone elsewhere, a creation or update
// they started before takes them nowhere.
export function markPlace(getState: () => Place): () => boolean {
  const { routing, project } = getState();
  const selected = project.selected_project_id;
  return () => {
    const now = getState();
    return now.routing === routing && now.project.selected_project_id === selected;
  };
}
