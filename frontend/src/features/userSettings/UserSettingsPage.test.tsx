import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScriptedAnswer } from '../../../test/fakes/fakeDataApi';
import { useRequestGate } from '../../../test/fakes/requestGate';
import { renderInStore, settle, signedInStore, useMemoryService } from '../../../test/renderPage';
import { TEST_USER } from '../../../test/signedInState';
import { setAuthenticated, settingsApi, signOut } from '../signIn';
import UserSettingsPage from './UserSettingsPage';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();
const gate = useRequestGate(service);
let stored: Record<string, unknown>;

function useSettings(initial: Record<string, unknown>) {
  stored = { ...initial };
  service.api.route('GET', '/ai-studio/settings', () => ({ body: stored }));
  service.api.route('PATCH', '/ai-studio/settings', (request) => {
    Object.assign(stored, JSON.parse(request.body));
    return { body: stored };
  });
}

const patches = () => service.api.requestsTo('PATCH', '/ai-studio/settings').map((r) => JSON.parse(r.body));
const contextBox = () => screen.getByLabelText('Context (Markdown)') as HTMLTextAreaElement;
// The box emptied, then the text typed key by key, or pasted at once.
const type = async (text: string) => {
  await user.clear(contextBox());
  await user.type(contextBox(), text);
};
const paste = async (text: string) => {
  await user.clear(contextBox());
  await user.paste(text);
};
const contextSwitch = () => screen.getByRole('switch', { name: 'Enable Custom Context' });

async function show() {
  const view = renderInStore(service.store, <UserSettingsPage />);
  await settle();
  return view;
}

beforeEach(() => {
  service.store.close();
  service.store = signedInStore('VELMORA_CLOUD');
});

describe('privacy mode', () => {
  it('is on for a user who never set it, and a failed change puts it back', async () => {
    useSettings({});
    await show();
    const toggle = screen.getByRole('switch', { name: 'Enable Privacy Mode' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('Your datasets will not be used to improve the product.')).toBeTruthy();

    service.api.route('PATCH', '/ai-studio/settings', () => ({ status: 500, body: { detail: 'down' } }));
    await user.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    await settle();
    expect(patches()).toEqual([{ privacy_mode_enabled: false }]);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(console.error).toHaveBeenCalledWith('Failed to update privacy mode:', expect.anything());
  });

  it('is not offered to a hosting-platform user', async () => {
    service.store.close();
    service.store = signedInStore('TESSAL_BASTION');
    useSettings({ privacy_mode_enabled: false });
    await show();
    expect(screen.getByText('Custom Context')).toBeTruthy();
    expect(screen.queryByText('Privacy Mode')).toBeNull();
  });
});

describe('the custom context', () => {
  const on = { user_context: { enabled: true, global_context: 'old' } };

  it('saves 2 s after the last change, trimmed', async () => {
    useSettings(on);
    await show();
    await type('  new rules ');
    await act(() => vi.advanceTimersByTimeAsync(1900));
    await type('  newer rules ');
    await act(() => vi.advanceTimersByTimeAsync(1900));
    expect(patches()).toEqual([]);
    await settle(100);
    expect(patches()).toEqual([{ user_context: { enabled: true, global_context: 'newer rules' } }]);
  });

  it('saves the typed text before the switch that turns it off', async () => {
    useSettings(on);
    await show();
    await type('typed just now');
    await user.click(contextSwitch());
    await settle();
    expect(patches()).toEqual([
      { user_context: { enabled: true, global_context: 'typed just now' } },
      { user_context: { enabled: false, global_context: 'typed just now' } },
    ]);
    expect(contextSwitch().getAttribute('aria-checked')).toBe('false');
    expect(contextBox().disabled).toBe(true);
  });

  it('saves the typed text when the page is left', async () => {
    useSettings(on);
    const view = await show();
    await type('leaving now');
    view.unmount();
    await settle();
    expect(patches()).toEqual([{ user_context: { enabled: true, global_context: 'leaving now' } }]);
  });

  it('never lets an older save land after a newer one', async () => {
    useSettings(on);
    let release!: () => void;
    const held = new Promise<void>((done) => (release = done));
    let calls = 0;
    service.api.route('PATCH', '/ai-studio/settings', async (request): Promise<ScriptedAnswer> => {
      if (++calls === 1) await held;
      Object.assign(stored, JSON.parse(request.body));
      return { body: stored };
    });
    await show();
    await type('first');
    await settle(1000, 3);
    expect(patches()).toHaveLength(1);
    await type('second');
    await settle(1000, 3);
    // The newer save waits for the one still running.
    expect(patches()).toHaveLength(1);
    release();
    await settle();
    expect(patches().map((p) => p.user_context.global_context)).toEqual(['first', 'second']);
    expect(stored.user_context).toEqual({ enabled: true, global_context: 'second' });
  });

  it('puts the switch back when the flush or the switch fails, with the matching message', async () => {
    useSettings(on);
    await show();
    service.api.route('PATCH', '/ai-studio/settings', () => ({ status: 500, body: { detail: 'down' } }));
    await type('unsaved');
    await user.click(contextSwitch());
    await settle();
    expect(contextSwitch().getAttribute('aria-checked')).toBe('true');
    expect(patches()).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('Failed to update user context');

    await user.click(screen.getByRole('button', { name: 'Dismiss error notification' }));
    await settle(100);
    expect(screen.queryByRole('alert')).toBeNull();

    await user.click(contextSwitch());
    await settle();
    expect(patches()).toHaveLength(2);
    expect(contextSwitch().getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('alert').textContent).toBe('Failed to update custom context toggle');
    // Unless dismissed, a message goes after 8 s and its fade.
    await act(() => vi.advanceTimersByTimeAsync(7900));
    expect(screen.queryByRole('alert')).not.toBeNull();
    await settle(200);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // The switch turned on, text typed while its save runs, then that save
  // ends: the text's own save must store the switch as the page shows it.
  it.each([
    ['fails before the text save is due', 500, false],
    ['fails after the text save is due', 3000, false],
    ['succeeds after the text save is due', 3000, true],
  ])('sends the switch as shown when its save %s', async (_, answerAfterMs, succeeds) => {
    useSettings({ user_context: { enabled: false, global_context: 'old' } });
    let answer!: () => void;
    const held = new Promise<void>((done) => (answer = done));
    service.api.route('PATCH', '/ai-studio/settings', async (request): Promise<ScriptedAnswer> => {
      const body = JSON.parse(request.body);
      if (body.user_context.global_context === 'old') {
        await held;
        if (!succeeds) return { status: 500, body: { detail: 'down' } };
      }
      Object.assign(stored, body);
      return { body: stored };
    });
    await show();
    await user.click(contextSwitch());
    await type('typed while switching');
    await act(() => vi.advanceTimersByTimeAsync(answerAfterMs));
    answer();
    await settle(1000, 4);
    expect(contextSwitch().getAttribute('aria-checked')).toBe(String(succeeds));
    expect(patches()).toEqual([
      { user_context: { enabled: true, global_context: 'old' } },
      { user_context: { enabled: succeeds, global_context: 'typed while switching' } },
    ]);
    expect(stored.user_context).toEqual({ enabled: succeeds, global_context: 'typed while switching' });
  });

  it.each([
    [9000, '9,000 / 10,000 characters', 'normal'],
    [9001, '9,001 / 10,000 characters', 'warning'],
    [10000, '10,000 / 10,000 characters', 'error'],
  ])('counts %i characters as %s (%s)', async (length, text, level) => {
    useSettings(on);
    await show();
    await paste('x'.repeat(length));
    const counter = screen.getByTestId('context-counter');
    expect([counter.textContent, counter.getAttribute('data-level')]).toEqual([text, level]);
  });

  it('refuses the 10,001st character and an over-long paste', async () => {
    useSettings(on);
    await show();
    await paste('y'.repeat(10000));
    await user.type(contextBox(), 'y');
    expect(contextBox().value).toHaveLength(10000);
    await paste('z'.repeat(12000));
    expect(contextBox().value).toBe('');
    expect(screen.getByTestId('context-counter').textContent).toBe('0 / 10,000 characters');
  });

  it('is only editable while switched on, and waits for the settings', async () => {
    useSettings({ user_context: { enabled: false, global_context: 'kept' } });
    renderInStore(service.store, <UserSettingsPage />);
    expect(contextSwitch().hasAttribute('disabled')).toBe(true);
    await settle();
    expect(contextBox().value).toBe('kept');
    expect(contextBox().disabled).toBe(true);
    await user.click(contextSwitch());
    await settle();
    expect(patches()).toEqual([{ user_context: { enabled: true, global_context: 'kept' } }]);
    expect(contextBox().disabled).toBe(false);
  });
});

// The user changes a setting, leaves the page and comes back while its save
// is on its way: the settings read on coming back may be from before it,
// whichever answers first; the page shows what the user set, whether the
// save answers with the settings it stored or only acknowledges them.
describe('a change still on its way when the page is opened again', () => {
  const changes: [string, () => Promise<void>, () => unknown, unknown][] = [
    ['typed text', () => type('sales in euros'), () => contextBox().value, 'sales in euros'],
    [
      'privacy switch',
      () => user.click(screen.getByRole('switch', { name: 'Enable Privacy Mode' })),
      () => screen.getByRole('switch', { name: 'Enable Privacy Mode' }).getAttribute('aria-checked'),
      'false',
    ],
  ];
  const cases = changes.flatMap(([name, ...rest]) =>
    (['read', 'save'] as const).flatMap((first) =>
      (['the settings', 'an acknowledgement'] as const).map((answer) => [name, first, answer, ...rest] as const),
    ),
  );
  it.each(cases)(
    'shows the %s, the %s answered first, the save answering %s',
    async (_name, first, saveAnswer, change, shown, want) => {
      useSettings({ user_context: { enabled: true, global_context: 'old' }, privacy_mode_enabled: true });
      if (saveAnswer === 'an acknowledgement') {
        service.api.route('PATCH', '/ai-studio/settings', (request) => {
          Object.assign(stored, JSON.parse(request.body));
          return { body: { success: true } };
        });
      }
      const view = await show();
      const saves = gate.hold('PATCH', '/ai-studio/settings', { answer: 'release' });
      await change();
      view.unmount();
      const save = await saves.next();
      // Elsewhere for a while: the settings read before are let go.
      await settle();
      const reads = gate.hold('GET', '/ai-studio/settings', { times: 1 });
      renderInStore(service.store, <UserSettingsPage />);
      const read = await reads.next();
      for (const answer of first === 'read' ? [read, save] : [save, read]) {
        await answer.release();
        await settle();
      }
      expect(shown()).toBe(want);
      // The setting not changed shows as stored.
      expect(contextBox().value).toBe(want === 'sales in euros' ? want : 'old');
      expect(screen.getByRole('switch', { name: 'Enable Privacy Mode' }).getAttribute('aria-checked')).toBe(
        want === 'false' ? want : 'true',
      );
    },
  );
});

// The user signs out while a change is on its way, and another signs in:
// the change, answered then, is the first user's; the settings the second
// sees (and would save over on the next keystroke) are their own.
describe('a change still on its way when another user signs in', () => {
  it("leaves the next user's settings alone", async () => {
    useSettings({ user_context: { enabled: true, global_context: 'old' }, privacy_mode_enabled: true });
    const view = await show();
    const saves = gate.hold('PATCH', '/ai-studio/settings', { answer: 'release' });
    await type('sales in euros');
    view.unmount();
    const save = await saves.next();
    await act(() =>
      service.store.dispatch(signOut()).then(
        () => undefined,
        () => undefined,
      ),
    );
    await settle();
    stored = { user_context: { enabled: true, global_context: 'bee notes' }, privacy_mode_enabled: false };
    act(() => {
      service.store.dispatch(
        setAuthenticated({
          user: { ...TEST_USER, id: 'u2', email: 'u2@example.org' },
          tokenExpiresAt: Date.now() + 3_600_000,
        }),
      );
    });
    // The settings stay read while signed in, as the session keeps them.
    const session = service.store.dispatch(settingsApi.endpoints.getStudioSettings.initiate());
    await settle();
    await save.release();
    await settle();
    await show();
    expect(contextBox().value).toBe('bee notes');
    session.unsubscribe();
  });
});
