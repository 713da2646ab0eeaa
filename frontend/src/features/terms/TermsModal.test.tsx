import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInStore, settle, signedInStore, useMemoryService } from '../../../test/renderPage';
import { ShellWrapper } from '../../shell/ShellWrapper';
import TermsModal from './TermsModal';
import { TERMS_FILES } from './termsContent';
import { useTermsOpen } from './useTermsOpen';

let user: ReturnType<typeof userEvent.setup>;
beforeEach(() => {
  // Its pauses between events run on the fake clock while a test holds one.
  user = userEvent.setup({ advanceTimers: (ms) => void (vi.isFakeTimers() && vi.advanceTimersByTime(ms)) });
});

const service = useMemoryService();

function Gate({ loadText }: { loadText: (path: string) => Promise<string> }) {
  return <TermsModal open={useTermsOpen()} loadText={loadText} />;
}

const DOCUMENT = [
  '# Terms',
  '[site](example.com) [mail](mailto:legal@example.com) [script](javascript:alert(1)) [chat](irc://irc.example.net/x)',
  '<img src=x onerror="window.pwned=1">',
].join('\n\n');

let accepted: boolean;

beforeEach(() => {
  service.store.close();
  service.store = signedInStore('VELMORA_CLOUD');
  service.analytics.variants = { 'enable-eula': { value: 'on' } };
  accepted = false;
  service.api.route('GET', '/ai-studio/eula/status', () => ({ body: { user_has_accepted: accepted } }));
  service.api.route('POST', '/ai-studio/eula/accept', () => {
    accepted = true;
    return { body: { version: '2.1' } };
  });
});

const texts = (files: Record<string, string | Error>) =>
  vi.fn(async (path: string) => {
    const text = files[path];
    if (text instanceof Error || text === undefined) throw text ?? new Error('missing');
    return text;
  });

describe('the terms modal', () => {
  it('shows both texts with only safe links, cannot be dismissed, and closes once accepted', async () => {
    const open = vi.spyOn(ShellWrapper, 'openUrl').mockResolvedValue();
    const loadText = texts({ [TERMS_FILES.terms]: DOCUMENT, [TERMS_FILES.addendum]: '# Addendum' });
    renderInStore(service.store, <Gate loadText={loadText} />);
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(loadText).toHaveBeenCalledTimes(2);

    const terms = screen.getByTestId('terms-text-terms');
    expect([...terms.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['site', 'https://example.com'],
      ['mail', 'mailto:legal@example.com'],
    ]);
    expect(within(terms).getByText('script').tagName).toBe('SPAN');
    expect(within(terms).getByText('chat').tagName).toBe('SPAN');
    expect(terms.querySelector('img')).toBeNull();
    await user.click(within(terms).getByText('site'));
    expect(open).toHaveBeenCalledWith('https://example.com');

    expect(dialog.contains(document.activeElement)).toBe(true);
    await user.keyboard('{Escape}');
    await settle();
    expect(screen.getByRole('dialog')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Accept' }));
    await settle();
    expect(service.api.requestsTo('POST', '/ai-studio/eula/accept')).toHaveLength(1);
    expect(service.analytics.events).toContainEqual(
      expect.objectContaining({ name: 'eula_accepted', properties: { version: '2.1' } }),
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers Retry for the text that failed and loads both again', async () => {
    const files: Record<string, string | Error> = {
      [TERMS_FILES.terms]: '# Terms',
      [TERMS_FILES.addendum]: new Error('HTTP 404'),
    };
    const loadText = texts(files);
    renderInStore(service.store, <Gate loadText={loadText} />);
    await settle();
    const terms = screen.getByTestId('terms-text-terms');
    const addendum = screen.getByTestId('terms-text-addendum');
    expect(terms.textContent).toBe('Failed to load EULA content. Please try again.');
    // The missing text's own tab offers the retry.
    await user.click(screen.getByRole('tab', { name: /Data Processing Addendum/ }));
    files[TERMS_FILES.addendum] = '# Addendum';
    await user.click(within(addendum).getByRole('button', { name: 'Retry' }));
    await settle();
    expect(loadText).toHaveBeenCalledTimes(4);
    expect(within(addendum).getByRole('heading').textContent).toBe('Addendum');
    await user.click(screen.getByRole('tab', { name: /Terms of Use/ }));
    expect(within(terms).getByRole('heading').textContent).toBe('Terms');
  });

  // What each tab shows after each load, the loads' answers given in turn
  // (terms, addendum); Retry is pressed between loads.
  type Tab = 'text' | 'failure with Retry' | 'failure';
  it.each<[string, [boolean, boolean][], [Tab, Tab, boolean][]]>([
    [
      'the addendum, then the terms failing',
      [
        [true, false],
        [false, true],
      ],
      [
        ['failure', 'failure with Retry', false],
        ['text', 'text', true],
      ],
    ],
    [
      'both failing, then the addendum again',
      [
        [false, false],
        [true, false],
        [true, true],
      ],
      [
        ['failure with Retry', 'failure with Retry', false],
        ['failure', 'failure with Retry', false],
        ['text', 'text', true],
      ],
    ],
    ['the terms failing', [[false, true]], [['failure with Retry', 'failure', false]]],
  ])('with %s, offers Retry where a text is missing and Accept once both show', async (_, loads, shown) => {
    const answers = loads.map(([terms, addendum]): Record<string, string | Error> => ({
      [TERMS_FILES.terms]: terms ? '# Terms' : new Error('HTTP 500'),
      [TERMS_FILES.addendum]: addendum ? '# Addendum' : new Error('HTTP 500'),
    }));
    let round = 0;
    const loadText = vi.fn(async (path: string) => {
      const answer = answers[round]![path]!;
      if (answer instanceof Error) throw answer;
      return answer;
    });
    renderInStore(service.store, <Gate loadText={loadText} />);
    const tabView = (document: 'terms' | 'addendum'): Tab => {
      const tab = screen.getByTestId(`terms-text-${document}`);
      // The tab not chosen is hidden, yet kept in the page.
      if (within(tab).queryByRole('heading', { hidden: true })) return 'text';
      expect(tab.textContent).toContain('Failed to load EULA content. Please try again.');
      return within(tab).queryByRole('button', { name: 'Retry', hidden: true }) ? 'failure with Retry' : 'failure';
    };
    for (const [i, expected] of shown.entries()) {
      round = i;
      if (i > 0) {
        const retry = screen.getAllByRole('button', { name: 'Retry', hidden: true })[0]!;
        retry.click();
      }
      await settle();
      const accept = screen.getByRole('button', { name: 'Accept' });
      expect([tabView('terms'), tabView('addendum'), !accept.hasAttribute('disabled')], `load ${i + 1}`).toEqual(
        expected,
      );
    }
  });

  it('shows the reason of a refused acceptance', async () => {
    service.api.route('POST', '/ai-studio/eula/accept', () => ({
      status: 409,
      body: { detail: 'Already recorded elsewhere' },
    }));
    renderInStore(service.store, <Gate loadText={texts({ [TERMS_FILES.terms]: 'a', [TERMS_FILES.addendum]: 'b' })} />);
    await settle();
    await user.click(screen.getByRole('button', { name: 'Accept' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Already recorded elsewhere');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it.each([
    [
      'a hosting-platform user',
      () => {
        service.store.close();
        service.store = signedInStore('TESSAL_BASTION');
      },
    ],
    ['the flag off', () => (service.analytics.variants = {})],
    ['terms already accepted', () => (accepted = true)],
  ])('stays closed for %s', async (_name, arrange) => {
    service.store.close();
    service.store = signedInStore('VELMORA_CLOUD');
    arrange();
    renderInStore(service.store, <Gate loadText={texts({})} />);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
