import { Button, Flex, IconButton, Tabs, Text } from '@radix-ui/themes';
import { ExternalLink } from '../../ui/ExternalLink';
import { CheckIcon, CloseIcon, CopyIcon } from '../../ui/icons';
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { setIsDocsPanelOpen } from './referenceSlice';
import { docsSiteLink } from './docsSite';
import { useAppDispatch } from '../../app/hooks';
import {
  CHART_TYPES,
  DATA_OPERATIONS,
  KEYWORDS,
  OVERVIEW_DESCRIPTIONS,
  PROMPTS,
  STYLING,
  TAB_OPTIONS,
  TABLE_DESCRIPTIONS,
  TABLE_TYPES,
  TABS,
  optionLabel,
  type ChartExample,
  type Tab,
} from './content';
import './reference.css';

export const COPIED_MARK_MS = 2000;

const FIRST_OPTIONS = Object.fromEntries(TABS.map((tab) => [tab, TAB_OPTIONS[tab][0]!])) as Record<Tab, string>;

function KeywordList({ option }: { option: string }) {
  const keywords = KEYWORDS[option]!;
  const parts: ReactNode[] = keywords.words.map((word) => <code key={word}>{word}</code>);
  if (keywords.tail) parts.push(keywords.tail.replace(/^or /, ''));
  return (
    <>
      {parts.map((part, at) => (
        <Fragment key={at}>
          {at > 0 && (at === parts.length - 1 ? ', or ' : ', ')}
          {part}
        </Fragment>
      ))}
    </>
  );
}

function description(tab: Tab, option: string): ReactNode {
  switch (tab) {
    case 'Overview':
      return OVERVIEW_DESCRIPTIONS[option];
    case 'Charts':
      return option === 'other'
        ? 'Here are some other Velmora chart types:'
        : `Examples of creating ${option} charts for the sample manufacturing dataset.`;
    case 'Tables':
      return TABLE_DESCRIPTIONS[option];
    case 'Data':
    case 'Styling':
      if (option === 'other') {
        return tab === 'Data'
          ? "If it's possible in Python, it's possible in Studio. Here are some other data operations:"
          : 'Here are some other styling options:';
      }
      return (
        <>
          Use words like <KeywordList option={option} /> in your prompts {KEYWORDS[option]!.purpose}. Here is an example
          on the sample manufacturing dataset:
        </>
      );
  }
}

interface PromptBlockProps {
  id: string;
  text: string;
  heading?: string;
  copied: boolean;
  onCopy: (id: string, text: string) => Promise<void>;
}

function PromptBlock({ id, text, heading, copied, onCopy }: PromptBlockProps) {
  return (
    <div className="reference-block-group">
      {heading && (
        <Text as="div" size="2" weight="bold" mb="1">
          {heading}
        </Text>
      )}
      <div className="reference-block" data-testid="reference-block">
        <IconButton
          size="1"
          variant="ghost"
          className="reference-copy"
          title="Copy to clipboard"
          aria-label="Copy to clipboard"
          data-copied={copied}
          onClick={() => void onCopy(id, text)}
        >
          {copied ? <CheckIcon /> : <CopyIcon />}
        </IconButton>
        <pre>{text}</pre>
      </div>
    </div>
  );
}

// The reference panel: example prompts by topic, each ready to copy.
export default function ReferencePanel({ isOpen }: { isOpen: boolean }) {
  const dispatch = useAppDispatch();
  const [tab, setTab] = useState<Tab>('Charts');
  const [selected, setSelected] = useState<Record<Tab, string>>(FIRST_OPTIONS);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const switchTab = (next: string) => {
    const chosen = next as Tab;
    setTab(chosen);
    setSelected((current) => ({ ...current, [chosen]: FIRST_OPTIONS[chosen] }));
  };

  const copy = async (id: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setCopiedId(id);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setCopiedId(null), COPIED_MARK_MS);
    } catch (error) {
      console.error('Failed to copy to clipboard:', error);
    }
  };

  const option = selected[tab];
  const block = (id: string, text: string, heading?: string) => (
    <PromptBlock key={id} id={id} text={text} heading={heading} copied={copiedId === id} onCopy={copy} />
  );

  const chartContent = (kind: string, example: ChartExample | string) => {
    if (typeof example === 'string') return <pre className="reference-other">{example}</pre>;
    return (
      <>
        {block(`${kind}-${option}-0`, example.examples[0], 'High Level 1 Line Prompt')}
        {block(`${kind}-${option}-1`, example.examples[1], 'Detailed Multi-Line Prompt')}
        {example.hints.length > 0 && (
          <>
            <Text as="div" size="2" weight="bold">
              Useful keywords:{' '}
            </Text>
            <ul className="reference-hints">
              {example.hints.map((hint) => (
                <li key={hint}>{hint}</li>
              ))}
            </ul>
          </>
        )}
      </>
    );
  };

  const pairContent = (kind: string, example: [string, string] | string) => {
    if (typeof example === 'string') return <pre className="reference-other">{example}</pre>;
    return (
      <>
        {block(`${kind}-${option}-0`, example[0], 'Prompt Snippet')}
        {block(`${kind}-${option}-1`, example[1], 'Full Example')}
      </>
    );
  };

  const overviewContent = () => {
    const prompt = PROMPTS[option]!;
    if (typeof prompt === 'string') return block(`prompts-${option}-0`, prompt);
    if (option === 'Ask A Question') {
      return prompt.map((question, at) => block(`prompts-${option}-${at}`, question));
    }
    return (
      <>
        {block(`prompts-${option}-0`, prompt[0]!, 'High Level 1 Line Prompt')}
        {block(`prompts-${option}-1`, prompt[1]!, 'Detailed Multi-Line Prompt')}
      </>
    );
  };

  const content = () => {
    switch (tab) {
      case 'Overview':
        return overviewContent();
      case 'Charts':
        return chartContent('charts', CHART_TYPES[option]!);
      case 'Tables':
        return chartContent('tables', TABLE_TYPES[option]!);
      case 'Data':
        return pairContent('dataOperations', DATA_OPERATIONS[option]!);
      case 'Styling':
        return pairContent('styling', STYLING[option]!);
    }
  };

  return (
    <aside
      className={isOpen ? 'reference-panel reference-panel-open' : 'reference-panel'}
      aria-label="Reference"
      aria-hidden={!isOpen}
      inert={!isOpen}
      data-testid="reference-panel"
    >
      <Flex justify="between" align="center" className="reference-header">
        <Text size="4" weight="bold">
          Reference
        </Text>
        <IconButton variant="ghost" aria-label="Close reference" onClick={() => dispatch(setIsDocsPanelOpen(false))}>
          <CloseIcon />
        </IconButton>
      </Flex>
      <Tabs.Root value={tab} onValueChange={switchTab} className="reference-tabs">
        <Tabs.List size="1">
          {TABS.map((name) => (
            <Tabs.Trigger key={name} value={name}>
              {name}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
      </Tabs.Root>
      <div className="reference-content">
        <Flex wrap="wrap" gap="1" mb="3">
          {TAB_OPTIONS[tab].map((name) => (
            <Button
              key={name}
              size="1"
              variant={name === option ? 'solid' : 'soft'}
              aria-pressed={name === option}
              onClick={() => setSelected((current) => ({ ...current, [tab]: name }))}
            >
              {optionLabel(name)}
            </Button>
          ))}
        </Flex>
        <Text as="p" size="2" mb="3" data-testid="reference-description">
          {description(tab, option)}
        </Text>
        {content()}
        <ExternalLink href={docsSiteLink()} className="reference-docs-link">
          View full documentation
        </ExternalLink>
      </div>
    </aside>
  );
}
