// @vitest-environment jsdom
// The team selector in the navigation bar: its entries, its loading mark, and
// what it shows while its requests answer late, out of order or fail.
import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryCorvane } from '../../../test/fakes/memoryCorvane';
import { recordAnalytics } from '../../../test/fakes/recordingAnalytics';
import { renderInStore, stubResizeObserver } from '../../../test/renderPage';
import { signedInState } from '../../../test/signedInState';
import { DataApiClient } from '../../clients/dataApiClient';
import type { FlagVariant } from '../../clients/analytics';
import { createStore, type AppStore } from '../../app/store';
import { queryApi } from '../../app/queryApi';
import { NavBar } from './NavBar';
import { NewProjectButton } from '../projects';
import { SIGN_OUT_TYPE } from '../signIn';

const TEAMS = [
  { id: 't1', external_id: 'ext-t1', name: 'Analytics', description: null, role: 'creator' },
  { id: 't2', external_id: 'ext-t2', name: 'Finance', description: null, role: 'viewer' },
];

// Requests by path, each answered at once unless the test holds that path:
// then it waits until the test releases it, with an answer of its choosing.
interface Held {
  body: string;
  release(status?: number): void;
}
let held: Record<string, Held[]>;
let holding: Set<string>;
let selected: string | null;
const posted: (string | null)[] = [];

function answer(path: string, body: string, status = 200): Response {
  if (status !== 200) return new Response('{"error":"the service failed"}', { status });
  if (path === '/auth/session') return new Response('{}');
  if (path === '/api/teams') return new Response(JSON.stringify({ teams: TEAMS, selected_team_id: selected }));
  if (path === '/api/teams/select') {
    selected = (JSON.parse(body) as { team_id: string | null }).team_id;
    return new Response(null, { status: 204 });
  }
  return new Response('{}');
}

let store: AppStore;
let user: ReturnType<typeof userEvent.setup>;
let analytics: ReturnType<typeof recordAnalytics>;
let releaseFlags: (() => void) | null;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
  stubResizeObserver();
  held = {};
  holding = new Set();
  selected = 't1';
  posted.length = 0;
  releaseFlags = null;
  analytics = recordAnalytics();
  analytics.variants = { 'ff-enable-teams-ui': { value: 'on' } };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string | URL, init?: RequestInit) => {
      const path = new URL(String(url)).pathname;
      const body = String(init?.body ?? '');
      if (path === '/api/teams/select') posted.push((JSON.parse(body) as { team_id: string | null }).team_id);
      if (!holding.has(path)) return answer(path, body);
      // A read is answered as the service stood when it came, a write is
      // carried out when released (or fails then).
      const read = init?.method === undefined || init.method === 'GET' ? answer(path, body) : null;
      return new Promise<Response>((resolve) => {
        (held[path] ??= []).push({
          body,
          release: (status) => resolve(status === undefined && read ? read : answer(path, body, status)),
        });
      });
    }),
  );
  DataApiClient.setBaseUrl('http://127.0.0.1:9000');
  for (const level of ['log', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  store?.close();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(50));

async function mount({ holdFlags = false, withNewProject = false } = {}) {
  if (holdFlags) {
    const fetchVariants = analytics.fetchVariants.bind(analytics);
    vi.spyOn(analytics, 'fetchVariants').mockImplementation(
      (keys) =>
        new Promise<Record<string, FlagVariant>>((resolve) => {
          releaseFlags = () => void fetchVariants(keys).then(resolve);
        }),
    );
  }
  store = createStore(signedInState('VELMORA_CLOUD'), { corvane: memoryCorvane().client });
  renderInStore(
    store,
    withNewProject ? (
      <>
        <NavBar />
        <NewProjectButton />
      </>
    ) : (
      <NavBar />
    ),
  );
  await settle();
}

const selector = () => screen.queryByTestId('team-selector');
const loadingMark = () => screen.queryByRole('status', { name: 'Loading teams' });
const release = async (path: string, status?: number) => {
  const next = held[path]?.shift();
  if (!next) throw new Error(`nothing held for ${path}`);
  await act(async () => next.release(status));
  await settle();
};
async function choose(name: string) {
  await user.click(selector()!);
  await user.click(await screen.findByRole('menuitemradio', { name: new RegExp(`^${name}`) }));
  await settle();
}

describe('the team selector', () => {
  it('offers every team and last "All Projects", described as "View all projects"', async () => {
    await mount();
    expect(selector()!.textContent).toContain('Analytics');
    await user.click(selector()!);
    const entries = await screen.findAllByRole('menuitemradio');
    expect(entries.map((entry) => entry.textContent)).toEqual([
      'Analytics',
      'Finance',
      'All ProjectsView all projects',
    ]);
    expect(within(entries[2]!).getByText('View all projects')).toBeTruthy();
  });

  // What is pending, and how the test lets it end.
  it.each<[string, { holdFlags?: boolean; hold?: string }, () => Promise<void>]>([
    [
      'the teams flag',
      { holdFlags: true },
      async () => {
        act(() => releaseFlags!());
        await settle();
      },
    ],
    ['the session start', { hold: '/auth/session' }, () => release('/auth/session')],
    ['the list', { hold: '/api/teams' }, () => release('/api/teams')],
  ])('shows a loading mark while %s is pending', async (_name, { holdFlags, hold }, end) => {
    if (hold) holding.add(hold);
    await mount({ holdFlags });
    expect(loadingMark()).toBeTruthy();
    expect(selector()).toBeTruthy();
    await end();
    await settle();
    expect(loadingMark()).toBeNull();
    expect(selector()!.textContent).toContain('Analytics');
  });

  it('shows the choice with a loading mark while it is sent, then the choice alone', async () => {
    await mount();
    holding.add('/api/teams/select');
    await choose('Finance');
    expect(selector()!.textContent).toContain('Finance');
    expect(loadingMark()).toBeTruthy();
    await release('/api/teams/select');
    expect(loadingMark()).toBeNull();
    expect(selector()!.textContent).toContain('Finance');
    expect(selected).toBe('t2');
  });
});

describe('the team selection, answered late, out of order or failing', () => {
  it('a second choice made while the first is sent wins, sent after it', async () => {
    await mount();
    holding.add('/api/teams/select');
    await choose('Finance');
    await choose('All Projects');
    expect(selector()!.textContent).toContain('All Projects');
    // One selection on its way at a time, so the service ends with the last.
    expect(posted).toEqual(['t2']);
    await release('/api/teams/select');
    expect(selector()!.textContent).toContain('All Projects');
    expect(posted).toEqual(['t2', null]);
    await release('/api/teams/select');
    expect(selector()!.textContent).toContain('All Projects');
    expect(loadingMark()).toBeNull();
    expect(selected).toBeNull();
  });

  it('a failed choice shows the team the service kept, and says it did not change', async () => {
    await mount();
    holding.add('/api/teams/select');
    await choose('Finance');
    await release('/api/teams/select', 500);
    expect(selector()!.textContent).toContain('Analytics');
    const warning = screen.getByRole('img', { name: /^Team not changed/ });
    // The reason is there for the eye too, on hover.
    expect(warning.getAttribute('title')).toBe(warning.getAttribute('aria-label'));
    expect(loadingMark()).toBeNull();
    holding.clear();
    await choose('Finance');
    expect(screen.queryByRole('img', { name: /^Team not changed/ })).toBeNull();
    expect(selector()!.textContent).toContain('Finance');
  });

  // The selection is one for the whole app: the "New project" beside the
  // bar judges the team shown in it, not the one the service had before.
  it('a choice being sent is the selection everywhere', async () => {
    await mount({ withNewProject: true });
    const newProject = () => screen.getByRole('button', { name: 'New project' }) as HTMLButtonElement;
    expect(newProject().disabled).toBe(false);
    holding.add('/api/teams/select');
    await choose('Finance');
    expect(selector()!.textContent).toContain('Finance');
    expect(newProject().disabled).toBe(true);
    await release('/api/teams/select');
    expect(newProject().disabled).toBe(true);
  });

  // A project made while the choice is on its way is made in the team the
  // page shows, which "New project" was judged for.
  it('a project made while a choice is being sent goes to the team shown', async () => {
    analytics.variants = { ...analytics.variants, 'enable-data-views': { value: 'on' } };
    TEAMS[1]!.role = 'creator';
    try {
      await mount({ withNewProject: true });
      holding.add('/api/teams/select');
      await choose('Finance');
      await user.click(screen.getByRole('button', { name: 'New project' }));
      await settle();
      const made = vi
        .mocked(fetch)
        .mock.calls.filter(([url]) => new URL(String(url)).pathname === '/ai-studio/data-views')
        .map(([, init]) => new Headers(init?.headers).get('X-Velmora-Cloud-Team-Id'));
      expect(made).toEqual(['ext-t2']);
      await release('/api/teams/select');
    } finally {
      TEAMS[1]!.role = 'viewer';
    }
  });

  it('a choice still to be sent when the user signs out is not sent', async () => {
    await mount();
    holding.add('/api/teams/select');
    await choose('Finance');
    await choose('All Projects');
    act(() => void store.dispatch({ type: `${SIGN_OUT_TYPE}/fulfilled` }));
    await release('/api/teams/select');
    await settle();
    expect(posted).toEqual(['t2']);
  });

  it('a list read after a choice the service took, failing, does not put the old team back', async () => {
    await mount();
    holding.add('/api/teams');
    await choose('Finance');
    expect(selected).toBe('t2');
    // The list read again after the choice fails: the old list is all the
    // page has, and it is not the service's word on the choice.
    await release('/api/teams', 500);
    expect(selector()!.textContent).toContain('Finance');
  });

  it('a list read before the choice and answered after it does not put the old team back', async () => {
    await mount();
    holding.add('/api/teams');
    // Read again, as another page's change of the teams would have it.
    store.dispatch(queryApi.util.invalidateTags(['Teams']));
    await settle();
    const before = held['/api/teams']!.shift()!;
    holding.delete('/api/teams');
    await choose('Finance');
    // Answered now, it was read when Analytics was still the selection.
    await act(async () => before.release());
    await settle();
    expect(selector()!.textContent).toContain('Finance');
  });
});
