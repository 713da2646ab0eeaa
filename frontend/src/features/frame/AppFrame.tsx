import '../../ui/toolkitStyles';
import './frame.css';
import { Component, lazy, Suspense, type ReactNode } from 'react';
import { ENABLE_LIVE_CHAT } from '../../clients/flags';
import { config } from '../../config';
import { NewProjectButton } from '../projects';
import { useFeatureFlag, getUser } from '../signIn';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getRouting } from './routingSlice';
import { getIsAboutModalOpen, getIsSidebarOpen, setIsAboutModalOpen } from './frameSlice';
import { getIsDocsPanelOpen, ReferencePanel } from '../reference';
import { AboutDialog } from './AboutDialog';
import { showsBannerArea, showsFooter, showsReferencePanel, showsSidebar } from './frameRules';
import { NavBar } from './NavBar';
import { NotificationBanner } from './NotificationBanner';
import { useNotificationBanner } from './notificationBanner';
import { ZoomToast } from '../zoom';

const Messenger = lazy(() => import('./messenger/Messenger'));

// A failure inside the messenger shows nothing and leaves the frame alone.
class Swallow extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

export interface AppFrameProps {
  // Whether the end-user terms dialog is open; the messenger waits for it.
  termsDialogOpen?: boolean;
  // The current page, shown in the frame's main area.
  children?: ReactNode;
  // Shown under the pages that have a footer.
  footer?: ReactNode;
  // The project pages' sidebar, handed in so that the frame needs no page's feature.
  sidebar?: ReactNode;
  // The project pages' actions in the navigation bar, before the reference toggle.
  projectActions?: ReactNode;
}

export default function AppFrame({
  termsDialogOpen = false,
  children,
  footer,
  sidebar,
  projectActions,
}: AppFrameProps) {
  const dispatch = useAppDispatch();
  const { app } = useAppSelector(getRouting);
  const user = useAppSelector(getUser);
  const componentKey = useAppSelector((s) => s.project.selected_component_id);
  const sidebarOpen = useAppSelector(getIsSidebarOpen);
  const docsOpen = useAppSelector(getIsDocsPanelOpen);
  const aboutOpen = useAppSelector(getIsAboutModalOpen);
  const appVersion = useAppSelector((s) => s.app.appVersion);
  const sessionId = useAppSelector((s) => s.app.backendSessionID);
  const deviceId = useAppSelector((s) => s.app.deviceId);
  const liveChat = useFeatureFlag(ENABLE_LIVE_CHAT).value;
  const { notificationState, dismiss } = useNotificationBanner();
  const place = { app, selectedComponentKey: componentKey };
  const messengerWanted = user !== null && liveChat && !termsDialogOpen && config.messengerAppId !== '';

  return (
    <>
      <div className="app-frame" data-testid="app-frame">
        {showsBannerArea(app, notificationState.isEnabled) && (
          <div className="frame-banner">
            <NotificationBanner notificationState={notificationState} onDismiss={dismiss} />
          </div>
        )}
        <div className="frame-nav">
          <NavBar projectsAction={<NewProjectButton />} projectActions={projectActions} />
          {/* Just under the bar's right end, over the page for its second:
              the bar's own free space shrinks to nothing in a narrow window. */}
          <ZoomToast />
        </div>
        {showsSidebar(place) && sidebarOpen && (
          <aside className="frame-sidebar" data-testid="frame-sidebar">
            {sidebar}
          </aside>
        )}
        <main className="frame-main">{children}</main>
        {showsFooter(app) && (
          <footer className="frame-footer" data-testid="frame-footer">
            {footer}
          </footer>
        )}
      </div>
      <AboutDialog
        open={aboutOpen}
        onOpenChange={(open) => dispatch(setIsAboutModalOpen(open))}
        appVersion={appVersion || '0.0.0'}
        sessionId={sessionId}
        deviceId={deviceId}
      />
      {messengerWanted && (
        <Swallow>
          <Suspense fallback={null}>
            <Messenger key={user.id} user={user} />
          </Suspense>
        </Swallow>
      )}
      {showsReferencePanel(app) && (
        <Suspense fallback={null}>
          <ReferencePanel isOpen={docsOpen} />
        </Suspense>
      )}
    </>
  );
}
