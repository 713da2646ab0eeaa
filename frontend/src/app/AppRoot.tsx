// The application root: theme, error boundary, zoom, and the switch that
// picks the screen from the initialisation and sign-in state.

import { Theme } from '@radix-ui/themes';
import { Suspense, useEffect, useRef } from 'react';
import { track } from '../clients/analytics';
import {
  AiProxySetupPage,
  LoginPage,
  useStudioSettingsLoading,
  useAnalyticsIdentity,
  getRequiresAiProviderSetup,
  isAuthenticated,
} from '../features/signIn';
import { useAppSelector } from './hooks';
import { getBackendURL, getInitialization, getStartupLiveness, getStartupStopped } from './appSlice';
import { AppFrame, getRouting, LoginBanner, useWindowTitle } from '../features/frame';
import { getColorScheme } from './themeSlice';
import { DataSourceBar } from '../features/dataViews';
import { PreviewFramesProvider, PreviewReloadProvider, ProjectActions, WorkspaceSidebar } from '../features/workspace';
import { OnboardingGate } from '../features/onboarding';
import { TermsModal, useTermsOpen } from '../features/terms';
import { PageRouter } from './PageRouter';
import { useResolvedColorScheme } from './theme';
import {
  BackgroundConnectionPoll,
  useHourlyUpdateCheck,
  ErrorBoundary,
  InitErrorPage,
  LoadingScreen,
  type LoadingScreenProps,
} from '../features/startup';
import { useZoomKeyboard, useZoomMenuEvents, useZoomWheel, ZoomApplier } from '../features/zoom';
import { OpenerRefusalNotice } from '../ui/OpenerRefusalNotice';

// The frame with its pages, the data-source bar in its footer, the tour over
// the project pages, and the terms dialog over everything while terms wait
// for acceptance (the messenger waits beneath it).
function SignedInApp() {
  const termsOpen = useTermsOpen();
  const { app } = useAppSelector(getRouting);
  return (
    <>
      {/* The project workspace's preview frames and reload tracking, kept across pages. */}
      <PreviewFramesProvider>
        <PreviewReloadProvider>
          <AppFrame
            termsDialogOpen={termsOpen}
            sidebar={<WorkspaceSidebar />}
            projectActions={
              <Suspense fallback={null}>
                <ProjectActions />
              </Suspense>
            }
            footer={
              <Suspense fallback={null}>
                <DataSourceBar />
              </Suspense>
            }
          >
            <PageRouter />
            {(app === 'projects' || app === 'project-details') && (
              <Suspense fallback={null}>
                <OnboardingGate />
              </Suspense>
            )}
          </AppFrame>
        </PreviewReloadProvider>
      </PreviewFramesProvider>
      {termsOpen && (
        <Suspense fallback={null}>
          <TermsModal open />
        </Suspense>
      )}
    </>
  );
}

export function RootSwitch({ loadingScreen }: { loadingScreen?: LoadingScreenProps }) {
  const initialization = useAppSelector(getInitialization);
  const authenticated = useAppSelector(isAuthenticated);
  const settingsLoading = useStudioSettingsLoading();
  const needsAiProxy = useAppSelector(getRequiresAiProviderSetup);
  const starting = initialization.status === 'idle' || initialization.status === 'loading';
  // A start-up that stopped for good says why on its own screen; the wait
  // for the service that then runs out has nothing to add.
  const stopped = useAppSelector(getStartupStopped);
  // The start waits for the user's "Continue Anyway", which only the
  // start-up screen offers: no other screen may take its place meanwhile.
  const waitingForUser = useAppSelector(getStartupLiveness).waitingForUser;

  const addressKnown = useAppSelector(getBackendURL) !== null;

  let screen: React.ReactNode;
  const showsStartup =
    ((starting || stopped) && !authenticated) || (authenticated && settingsLoading) || waitingForUser;
  if (showsStartup) screen = <LoadingScreen {...loadingScreen} />;
  else if (initialization.status === 'error' && !authenticated) screen = <InitErrorPage error={initialization.error} />;
  else if (authenticated && needsAiProxy) screen = <AiProxySetupPage />;
  else if (authenticated) screen = <SignedInApp />;
  else screen = <LoginPage banner={<LoginBanner />} />;
  return (
    <>
      {/* The start-up screen polls for the service's address while it shows; after it, this does. */}
      {starting && !showsStartup && !addressKnown && (
        <BackgroundConnectionPoll intervalMs={loadingScreen?.poll?.intervalMs} />
      )}
      <Suspense fallback={null}>{screen}</Suspense>
    </>
  );
}

// Reports, once per page, how long the start took to reach a ready service.
function useInitializedReport(): void {
  const status = useAppSelector(getInitialization).status;
  const firstRenderAt = useRef(Date.now());
  const reported = useRef(false);
  useEffect(() => {
    if (status !== 'success' || reported.current) return;
    reported.current = true;
    track('app_backend_initialized', { duration_seconds: Math.round((Date.now() - firstRenderAt.current) / 1000) });
  }, [status]);
}

export function AppRoot({ loadingScreen }: { loadingScreen?: LoadingScreenProps }) {
  const colorScheme = useAppSelector(getColorScheme);
  useResolvedColorScheme();
  useHourlyUpdateCheck();
  useZoomKeyboard();
  useZoomMenuEvents();
  useZoomWheel();
  useInitializedReport();
  useAnalyticsIdentity();
  useWindowTitle();
  return (
    <Theme appearance={colorScheme}>
      <ErrorBoundary>
        <ZoomApplier />
        <RootSwitch loadingScreen={loadingScreen} />
        <OpenerRefusalNotice />
      </ErrorBoundary>
    </Theme>
  );
}
