// The signed-in frame with its pages, laid out as the app's root lays it
// out (without the root's footer, tour and terms), and the workspace's
// providers that keep previews across pages.

import type { ReactElement, ReactNode } from 'react';
import { PageRouter } from '../src/app/PageRouter';
import AppFrame from '../src/features/frame/AppFrame';
import { PreviewFramesProvider, PreviewReloadProvider, WorkspaceSidebar } from '../src/features/workspace';

export const inWorkspace = (page: ReactNode): ReactElement => (
  <PreviewFramesProvider>
    <PreviewReloadProvider>{page}</PreviewReloadProvider>
  </PreviewFramesProvider>
);

export const framedPages = (projectActions?: ReactNode): ReactElement =>
  inWorkspace(
    <AppFrame sidebar={<WorkspaceSidebar />} projectActions={projectActions}>
      <PageRouter />
    </AppFrame>,
  );
