// Boot: the three values from the native side, analytics, the store, then
// the UI replaces the static loader.

import './styles.css';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { analytics } from './clients/analytics';
import { config } from './config';
import { errorMessage } from './errors';
import { AuthSessionInitializer } from './pages/session';
import { ShellWrapper } from './shell/ShellWrapper';
import { AppRoot } from './startup/AppRoot';
import { createInitialState, createStore } from './store';

async function boot(): Promise<void> {
  const backendSessionID = await ShellWrapper.invoke('get_backend_session_id');
  const deviceId = await ShellWrapper.invoke('get_device_id');
  const appVersion = await ShellWrapper.getAppVersion();

  analytics().init({ apiKey: config.analyticsApiKey, deviceId, appVersion, appSessionId: backendSessionID });

  const initialState = createInitialState();
  initialState.app = { ...initialState.app, backendSessionID, deviceId, appVersion };
  const store = createStore(initialState);

  createRoot(document.getElementById('root')!).render(
    <Provider store={store}>
      <AuthSessionInitializer />
      <AppRoot />
    </Provider>,
  );
}

// A boot value that cannot be had leaves nothing to mount: say so in the
// loader instead of leaving it pulsing.
function showBootFailure(error: unknown): void {
  console.error('Failed to start:', error);
  const label = document.getElementById('loader-status');
  if (label) {
    label.textContent = `Failed to start: ${errorMessage(error)}`;
    label.classList.add('loader-failed');
  }
}

boot().catch(showBootFailure);
