// The end-user licence agreement a cloud user accepts before using the app.
// It cannot be dismissed; accepting records it with the service, whose next
// status answer closes it.

import '../../ui/toolkitStyles';
import './terms.css';
import { Button, Dialog, Flex, Tabs, Text } from '@radix-ui/themes';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { track } from '../../clients/analytics';
import { requestErrorText } from '../../clients/requestError';
import { Markdown } from '../../ui/Markdown';
import { openLink } from '../../ui/openExternal';
import { settingsApi } from '../signIn';
import { loadAsset, TERMS_FILES, type LoadText, type TermsDocument } from './termsContent';
import { isOpenableLink, termsUrlTransform } from './termsRules';

const LOAD_FAILED = 'Failed to load EULA content. Please try again.';

function TermsLink({ href, children }: { href?: string; children?: ReactNode }) {
  if (!isOpenableLink(href)) return <span className="terms-link-text">{children}</span>;
  return (
    <a
      href={href}
      onClick={(event) => {
        event.preventDefault();
        void openLink(href);
      }}
    >
      {children}
    </a>
  );
}

const COMPONENTS: Components = { a: ({ href, children }) => <TermsLink href={href}>{children}</TermsLink> };

type Texts = Record<TermsDocument, string | null>;

export interface TermsModalProps {
  open: boolean;
  loadText?: LoadText;
}

export default function TermsModal({ open, loadText = loadAsset }: TermsModalProps) {
  const [texts, setTexts] = useState<Texts>({ terms: null, addendum: null });
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<TermsDocument>('terms');
  const [error, setError] = useState<string | null>(null);
  const [accept, acceptState] = settingsApi.endpoints.acceptEula.useMutation();

  // A text once loaded is kept when a later load of it fails: what counts is
  // whether both are known, not which fetch of the last round failed, so the
  // texts show (and may be accepted) as soon as each has loaded once.
  const load = useCallback(async () => {
    setLoading(true);
    const results = await Promise.allSettled([loadText(TERMS_FILES.terms), loadText(TERMS_FILES.addendum)]);
    const [terms, addendum] = results.map((r) => (r.status === 'fulfilled' ? r.value : null));
    setTexts((before) => ({ terms: terms ?? before.terms, addendum: addendum ?? before.addendum }));
    setLoading(false);
  }, [loadText]);
  const bothShown = texts.terms !== null && texts.addendum !== null;

  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  const onAccept = async () => {
    setError(null);
    try {
      const answer = await accept().unwrap();
      track('eula_accepted', { version: answer?.version });
    } catch (failure) {
      setError(requestErrorText(failure, 'Failed to accept the EULA. Please try again.'));
    }
  };

  const block = (event: Event) => event.preventDefault();
  const body = (document: TermsDocument) => {
    const text = texts[document];
    if (loading && !bothShown) return <Text color="gray">Loading...</Text>;
    if (bothShown && text !== null)
      return (
        <Markdown urlTransform={termsUrlTransform} components={COMPONENTS}>
          {text}
        </Markdown>
      );
    return (
      <Flex direction="column" gap="3" align="start">
        <Text color="red">{LOAD_FAILED}</Text>
        {text === null && (
          <Button variant="soft" onClick={() => void load()}>
            Retry
          </Button>
        )}
      </Flex>
    );
  };

  return (
    <Dialog.Root open={open}>
      <Dialog.Content
        maxWidth="760px"
        className="terms-modal"
        data-testid="terms-modal"
        aria-describedby={undefined}
        onEscapeKeyDown={block}
        onPointerDownOutside={block}
        onInteractOutside={block}
      >
        <Dialog.Title>End User License Agreement</Dialog.Title>
        <Tabs.Root value={tab} onValueChange={(value) => setTab(value as TermsDocument)}>
          <Tabs.List>
            <Tabs.Trigger value="terms">Terms of Use</Tabs.Trigger>
            <Tabs.Trigger value="addendum">Data Processing Addendum</Tabs.Trigger>
          </Tabs.List>
          {(['terms', 'addendum'] as const).map((document) => (
            // Both stay mounted, so each keeps its own scroll position.
            <Tabs.Content key={document} value={document} forceMount hidden={tab !== document}>
              <div className="terms-text" data-testid={`terms-text-${document}`}>
                {body(document)}
              </div>
            </Tabs.Content>
          ))}
        </Tabs.Root>
        {error !== null && (
          <Text as="p" color="red" size="2" role="alert" mt="3">
            {error}
          </Text>
        )}
        <Flex justify="end" mt="4">
          <Button disabled={!bothShown || acceptState.isLoading} onClick={() => void onAccept()}>
            {acceptState.isLoading ? 'Accepting...' : 'Accept'}
          </Button>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
