// Boot: the three values from the native side, analytics, the store, then
// the UI replaces the static loader.

import './styles.css';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { analytics, createRecordingAnalytics, setAnalyticsAdapter } from './clients/analytics';
import { config, testFlagVariants } from './config';
import { showBootFailure } from './bootFailure';
import { AuthSessionInitializer } from './features/signIn';
import { ShellWrapper } from './shell/ShellWrapper';
import { AppRoot } from './app/AppRoot';
import { createInitialState, createStore } from './app/store';

// Kept for the boot-failure page, once the boot has it.
let bootSessionId: string | null = null;

async function boot(): Promise<void> {
  const backendSessionID = await ShellWrapper.invoke('get_backend_session_id');
  bootSessionId = backendSessionID;
  const deviceId = await ShellWrapper.invoke('get_device_id');
  const appVersion = await ShellWrapper.getAppVersion();

  // A build without a key, and the browser tests' bundle, keep the events in
  // memory; the tests read them from the page.
  if (__VELMORA_ANALYTICS_SDK__) {
    const { createSdkAnalytics } = await import('./clients/analyticsSdk');
    setAnalyticsAdapter(createSdkAnalytics());
  } else {
    const recording = createRecordingAnalytics();
    setAnalyticsAdapter(recording);
    if (import.meta.env.MODE === 'e2e') {
      recording.variants = testFlagVariants();
      (window as unknown as Record<string, unknown>).__velmoraAnalytics = recording;
    }
  }
  // Whose the page's first events are is known only once the session
  // restore has read the stored sign-in: the SDK starts opted out, and the
  // store's analytics session turns that off unless it is a hosting
  // platform's.
  analytics().init({
    apiKey: config.analyticsApiKey,
    deviceId,
    appVersion,
    appSessionId: backendSessionID,
    optOut: true,
  });

  const initialState = createInitialState();
  initialState.app = { ...initialState.app, backendSessionID, deviceId, appVersion };
  const store = createStore(initialState);
  if (import.meta.env.MODE === 'e2e') (window as unknown as Record<string, unknown>).__velmoraStore = store;

  createRoot(document.getElementById('root')!).render(
    <Provider store={store}>
      <AuthSessionInitializer />
      <AppRoot />
    </Provider>,
  );
}

boot().catch((error: unknown) => showBootFailure(error, bootSessionId));
