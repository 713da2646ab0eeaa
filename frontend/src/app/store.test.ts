import { afterEach, describe, expect, it, vi } from 'vitest';
import { createInitialState, createStore } from './store';
import { navigateTo } from './navigation';
import { STORAGE_KEYS } from '../clients/storage';
import { SIGN_OUT_TYPE } from '../features/signIn';
import { fetchProjectData, setAppPreview, setDeploymentStatus, setSelectedProjectId } from '../features/projects';
import { setIsAddChartModalOpen, setLayoutMode } from '../features/editors';
import { setIsSidebarOpen, setOnboardingDontShowAgain, setShowOnboardingModal } from '../features/frame';
import { setThemePreference } from './themeSlice';
import { resetZoom, setZoomLevel, zoomIn, zoomOut } from '../features/zoom';
import { getBackendURL, saveBackendConnectionInfo } from './appSlice';
import { DataApiClient } from '../clients/dataApiClient';

afterEach(() => vi.unstubAllGlobals());

// Storage that refuses: reading the property throws, as a web view with
// storage switched off does.
function refuseStorage(): () => void {
  const own = Object.getOwnPropertyDescriptor(window, 'localStorage');
  Object.defineProperty(window, 'localStorage', {
    configurable: true,
    get() {
      throw new Error('denied');
    },
  });
  return () =>
    own
      ? Object.defineProperty(window, 'localStorage', own)
      : delete (window as { localStorage?: unknown }).localStorage;
}

describe('the store', () => {
  it('has every root key', () => {
    expect(Object.keys(createInitialState()).sort()).toEqual(
      [
        'app',
        'auth',
        'bannerCache',
        'conversation',
        'dataView',
        'editors',
        'frame',
        'newProject',
        'project',
        'queryApi',
        'reference',
        'routing',
        'teams',
        'theme',
        'zoom',
      ].sort(),
    );
  });

  it.each([
    ['2', 2],
    ['0.6', 0.6],
    ['1.4abc', 1.4],
    ['2.2', 1],
    ['0.4', 1],
    ['big', 1],
    [null, 1],
  ])('starts at zoom %j -> %d', (stored, level) => {
    if (stored !== null) window.localStorage.setItem(STORAGE_KEYS.zoomLevel, stored);
    expect(createInitialState().zoom.level).toBe(level);
  });

  it.each([
    [
      { theme_preference: 'dark', layout_mode: 'vertical', 'velmora-studio-onboarding-dont-show': 'true' },
      ['dark', 'vertical', true],
    ],
    [
      { theme_preference: 'sepia', layout_mode: 'diagonal', 'velmora-studio-onboarding-dont-show': 'yes' },
      ['system', 'horizontal', false],
    ],
  ])('reads the stored preferences %j', (stored, [theme, layout, dontShow]) => {
    for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
    const { theme: themeState, editors, frame } = createInitialState();
    expect([themeState.themePreference, editors.layoutMode, frame.onboardingDontShowAgain]).toEqual([
      theme,
      layout,
      dontShow,
    ]);
  });

  it('falls back to the defaults when storage cannot be read', () => {
    const restore = refuseStorage();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const state = createInitialState();
    restore();
    expect([state.zoom.level, state.theme.themePreference]).toEqual([1, 'system']);
    expect(warn).toHaveBeenCalledWith('Failed to retrieve persisted zoom level:', expect.any(Error));
  });
});

describe('zoom', () => {
  it('steps within its bounds in plain floating point, storing each level', () => {
    const store = createStore();
    const levels: number[] = [];
    for (let i = 0; i < 6; i++) {
      store.dispatch(zoomIn());
      levels.push(store.getState().zoom.level);
    }
    expect(levels.slice(4)).toEqual([1.9999999999999998, 2]);
    expect(window.localStorage.getItem(STORAGE_KEYS.zoomLevel)).toBe('2');
    store.dispatch(resetZoom());
    store.dispatch(zoomOut());
    store.dispatch(zoomOut());
    expect(store.getState().zoom.level).toBe(0.6000000000000001);
    store.dispatch(zoomOut());
    store.dispatch(zoomOut());
    expect(store.getState().zoom.level).toBe(0.6);
    store.dispatch(setZoomLevel(7));
    expect(window.localStorage.getItem(STORAGE_KEYS.zoomLevel)).toBe('2');
  });

  it('keeps zooming when storage refuses the write', () => {
    const store = createStore();
    const restore = refuseStorage();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    store.dispatch(zoomIn());
    restore();
    expect(store.getState().zoom.level).toBe(1.2);
    expect(warn).toHaveBeenCalledWith('Failed to persist zoom level:', expect.any(Error));
  });
});

describe('navigation', () => {
  it('splits the target, remembers the previous page and resets after sign-out either way', () => {
    const store = createStore();
    store.dispatch(navigateTo('component-details/sales chart'));
    expect(store.getState().routing).toEqual({
      app: 'component-details',
      path: ['sales chart'],
      previousApp: 'projects',
      previousPath: [],
    });
    for (const ending of ['fulfilled', 'rejected']) {
      store.dispatch(navigateTo('user-settings'));
      store.dispatch({ type: `${SIGN_OUT_TYPE}/${ending}` });
      expect(store.getState().routing).toEqual({ app: 'projects', path: [], previousApp: null, previousPath: null });
    }
  });

  it('closes the add-chart dialog, and the onboarding dialog unless going to a project', () => {
    const store = createStore();
    const open = () => {
      store.dispatch(setIsAddChartModalOpen(true));
      store.dispatch(setShowOnboardingModal({ show: true, allowPermanentDismissal: true }));
    };
    open();
    store.dispatch(navigateTo('project-details/p1'));
    expect([store.getState().editors.isAddChartModalOpen, store.getState().frame.showOnboardingModal]).toEqual([
      false,
      true,
    ]);
    open();
    store.dispatch(navigateTo('projects'));
    expect([store.getState().editors.isAddChartModalOpen, store.getState().frame.showOnboardingModal]).toEqual([
      false,
      false,
    ]);
  });
});

describe('preferences', () => {
  it('stores theme, layout and onboarding choices at once', () => {
    const store = createStore();
    store.dispatch(setThemePreference('dark'));
    store.dispatch(setLayoutMode('vertical'));
    store.dispatch(setOnboardingDontShowAgain(false));
    expect([
      window.localStorage.getItem(STORAGE_KEYS.themePreference),
      window.localStorage.getItem(STORAGE_KEYS.layoutMode),
      window.localStorage.getItem(STORAGE_KEYS.onboardingDontShow),
    ]).toEqual(['dark', 'vertical', 'false']);
  });
});

describe('project selection', () => {
  it('resets preview, deployment and record for another project, keeps them for the same one', () => {
    const store = createStore();
    store.dispatch(setSelectedProjectId('p1'));
    store.dispatch(setAppPreview({ status: 'running', port: 8050 }));
    store.dispatch(setDeploymentStatus({ projectId: 'p1', status: 'deployed' }));
    store.dispatch(setIsSidebarOpen(false));
    store.dispatch(setSelectedProjectId('p1'));
    expect(store.getState().project.appPreview).toEqual({ status: 'running', error: null, port: 8050 });
    expect(store.getState().frame.isSidebarOpen).toBe(true);
    store.dispatch(setSelectedProjectId('p2'));
    expect(store.getState().project).toMatchObject({
      selected_project_id: 'p2',
      appPreview: { status: 'stopped', port: null },
      deployment: { status: null, error: null },
    });
  });

  it('loads the project record with the identity headers, or marks the failure', async () => {
    const store = createStore();
    store.dispatch(setSelectedProjectId('p1'));
    store.dispatch(saveBackendConnectionInfo({ host: '127.0.0.1', port: 9000 }));
    DataApiClient.setBaseUrl(getBackendURL(store.getState())!);
    const fetchMock = vi.fn<typeof fetch>(async () => new Response('{"id":"p1","name":"Sales"}'));
    vi.stubGlobal('fetch', fetchMock);
    await store.dispatch(fetchProjectData({ projectId: 'p1' }));
    expect(store.getState().project.selectedProject).toEqual({
      value: { id: 'p1', name: 'Sales' },
      status: 'complete',
    });
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:9000/ai-studio/projects/p1');
    expect((init?.headers as Record<string, string>)['X-App-Version']).toBe('0.0.1');

    fetchMock.mockImplementation(async () => new Response('{"detail":"Project not found"}', { status: 404 }));
    await store.dispatch(fetchProjectData({ projectId: 'p1' }));
    expect(store.getState().project.selectedProject).toEqual({ value: null, status: 'error' });
  });
});
