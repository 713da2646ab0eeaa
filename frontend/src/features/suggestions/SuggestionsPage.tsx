// Ready-made chart prompts for the selected project, grouped by category;
// each becomes a chart of the app with one click.

import '../../ui/toolkitStyles';
import { Button, Card, Dialog, Flex, Heading, IconButton, Skeleton, Text, TextArea } from '@radix-ui/themes';
import { createSelector } from '@reduxjs/toolkit';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { track } from '../../clients/analytics';
import { requestErrorText } from '../../clients/requestError';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { navigateTo } from '../../app/navigation';
import type { RootState } from '../../app/store';
import { getColorScheme } from '../../app/themeSlice';
import { componentsApi, setIsAddChartModalOpen } from '../editors';
import { fetchProjectData, getSelectedProjectId, setSelectedComponentKey, suggestionsApi } from '../projects';
import { NewChartGateTooltip, useAppPreviewStartup, useWorkspaceData } from '../workspace';
import { CreateFromImageDialog } from './CreateFromImageDialog';
import { actionLabel, ShowcaseCarousel } from './ShowcaseCarousel';
import { SHOWCASE, type ShowcaseEntry } from './showcase';
import { startSuggestionsOnce } from './startSuggestions';
import './suggestions.css';
import { editedTitle, promptTitle, suggestionRows, suggestionState, type SuggestionRecord } from './suggestionRules';

export const SUGGESTIONS_POLL_MS = 2000;
export const NO_SELECTION = 'No project or suggestion selected';
// The category the showcase entries are reported under.
export const SHOWCASE_CATEGORY = 'carousel';

// A framed picture: the card that makes a chart from an image.
const ImageIcon = () => (
  <svg width="40" height="40" viewBox="0 0 40 40" fill="none" aria-hidden="true">
    <rect x="4" y="7" width="32" height="26" rx="5" fill="var(--violet-3)" stroke="var(--violet-9)" strokeWidth="2" />
    <circle cx="27" cy="15" r="3" fill="var(--violet-8)" />
    <path d="M8 29 L16 19 L22 25 L26 21 L32 29 Z" fill="var(--violet-9)" />
  </svg>
);
const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// A chart's request is kept in the store, by project and suggestion or
// showcase entry: while it is on its way the card shows it being made (and
// it is not asked for twice), whatever a read of the record says meanwhile
// or when the page is opened again; a showcase entry then follows the chart
// its answer named.
const askKey = (projectId: string | null, id: string) => `suggestion/${projectId ?? ''}/${id}`;
const isAsking = (state: RootState, key: string) =>
  suggestionsApi.endpoints.generateSuggestionComponent.select(key)(state).isLoading;

// How long a removed card fades before it leaves its row.
const REMOVE_FADE_MS = 300;
// How far one arrow click moves a row: about one card and its gap.
const ROW_SCROLL_PX = 370;

// A row of cards that scrolls sideways, with an arrow on each side that
// shows only while there is more to see that way.
function ScrollRow({ children }: { children: ReactNode }) {
  const strip = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ left: false, right: false });
  const measure = useCallback(() => {
    const el = strip.current;
    if (!el) return;
    const left = el.scrollLeft > 0;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
    setMore((was) => (was.left === left && was.right === right ? was : { left, right }));
  }, []);
  useEffect(() => {
    measure();
    const el = strip.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  });
  const scroll = (by: number) => strip.current?.scrollBy({ left: by, behavior: 'smooth' });
  return (
    <div className="suggestion-row">
      {more.left && (
        <IconButton
          className="row-arrow left"
          size="1"
          variant="soft"
          aria-label="Scroll left"
          onClick={() => scroll(-ROW_SCROLL_PX)}
        >
          ‹
        </IconButton>
      )}
      <Flex ref={strip} gap="3" className="suggestion-strip" onScroll={measure}>
        {children}
      </Flex>
      {more.right && (
        <IconButton
          className="row-arrow right"
          size="1"
          variant="soft"
          aria-label="Scroll right"
          onClick={() => scroll(ROW_SCROLL_PX)}
        >
          ›
        </IconButton>
      )}
    </div>
  );
}

function SuggestionCard({
  suggestion,
  requestKey,
  gate,
  onGenerate,
  onView,
  onRemove,
}: {
  suggestion: SuggestionRecord;
  requestKey: string;
  gate: ReturnType<typeof useWorkspaceData>['gate'];
  onGenerate: (prompt: string) => void;
  onView: (key: string) => void;
  onRemove: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [prompt, setPrompt] = useState(suggestion.initial_prompt);
  const asking = useAppSelector((s) => isAsking(s, requestKey));
  const state = asking ? { state: 'generating' as const, componentKey: '' } : suggestionState(suggestion);
  const label = actionLabel(state, ' (30-60s)');
  const act = () => {
    if (state.state === 'completed') onView(state.componentKey);
    else if (state.state !== 'generating') onGenerate(suggestion.initial_prompt);
  };
  // The card itself is a shortcut to generating an idle suggestion; its
  // buttons and the prompt dialog keep their own meaning.
  const clickCard = (event: MouseEvent) => {
    if (state.state !== 'idle' || gate.prevented || editing) return;
    if ((event.target as HTMLElement).closest('button, [role="dialog"]')) return;
    onGenerate(suggestion.initial_prompt);
  };
  const remove = () => {
    setRemoving(true);
    setTimeout(onRemove, REMOVE_FADE_MS);
  };
  return (
    <Card
      className={`suggestion-card${removing ? ' removing' : ''}${state.state === 'idle' ? ' idle' : ''}`}
      style={{ width: 350 }}
      onClick={clickCard}
    >
      <Flex direction="column" gap="2">
        <Flex justify="between">
          <Text weight="bold">{promptTitle(suggestion.initial_prompt)}</Text>
          <IconButton size="1" variant="ghost" aria-label="Remove suggestion" onClick={remove} disabled={removing}>
            ×
          </IconButton>
        </Flex>
        <Text size="1" color="gray" className="plain-text">
          {suggestion.initial_prompt}
        </Text>
        <Flex gap="2">
          <NewChartGateTooltip gate={gate} hint={label}>
            <Button size="1" disabled={gate.prevented || state.state === 'generating'} onClick={act}>
              {label}
            </Button>
          </NewChartGateTooltip>
          <Button
            size="1"
            variant="soft"
            onClick={() => {
              track('suggestions_prompt_viewed', {
                suggestion_id: suggestion.id,
                category: suggestion.category,
                prompt_title: promptTitle(suggestion.initial_prompt),
                full_prompt: suggestion.initial_prompt,
              });
              setEditing(true);
            }}
          >
            View prompt
          </Button>
        </Flex>
      </Flex>
      <Dialog.Root open={editing} onOpenChange={setEditing}>
        <Dialog.Content maxWidth="560px">
          <Dialog.Title>Edit Prompt</Dialog.Title>
          <TextArea rows={10} value={prompt} onChange={(e) => setPrompt(e.target.value)} aria-label="Prompt" />
          <Flex justify="end" gap="2" mt="3">
            <Dialog.Close>
              <Button variant="soft" color="gray">
                Cancel
              </Button>
            </Dialog.Close>
            <Button
              disabled={gate.prevented}
              onClick={() => {
                if (prompt !== suggestion.initial_prompt) {
                  track('suggestions_prompt_edited', {
                    suggestion_id: suggestion.id,
                    category: suggestion.category,
                    original_prompt: suggestion.initial_prompt,
                    edited_prompt: prompt,
                    prompt_title: editedTitle(suggestion.initial_prompt),
                    edit_distance: prompt.length - suggestion.initial_prompt.length,
                  });
                }
                setEditing(false);
                onGenerate(prompt);
              }}
            >
              {gate.prevented ? gate.message : 'Generate'}
            </Button>
          </Flex>
        </Dialog.Content>
      </Dialog.Root>
    </Card>
  );
}

export default function SuggestionsPage() {
  const dispatch = useAppDispatch();
  const projectId = useAppSelector(getSelectedProjectId);
  const workspace = useWorkspaceData(projectId);
  useAppPreviewStartup();
  const store = useAppStore();
  const [pollMs, setPollMs] = useState(0);
  const answer = suggestionsApi.useGetChartSuggestionsQuery(
    { projectId: projectId ?? '' },
    { skip: projectId === null, pollingInterval: pollMs, skipPollingIfUnfocused: true },
  );
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [failure, setFailure] = useState<string | null>(null);
  const [imageDialogOpen, setImageDialogOpen] = useState(false);
  // The requests of the showcase entries, in the order of the entries.
  const selectShowcaseAsks = useMemo(
    () =>
      createSelector(
        SHOWCASE.map((entry) =>
          suggestionsApi.endpoints.generateSuggestionComponent.select(askKey(projectId, entry.id)),
        ),
        (...asks) => asks,
      ),
    [projectId],
  );
  const showcaseAsks = useAppSelector(selectShowcaseAsks);
  // When the components list now shown was asked for: a chart missing from
  // a list asked for after the chart was made has been deleted since.
  const listAskedAt = useAppSelector((s) => {
    const read = componentsApi.endpoints.getComponents.select({ projectId: projectId ?? '' })(s);
    return read.status === 'fulfilled' ? (read.startedTimeStamp ?? 0) : 0;
  });
  const scheme = useAppSelector(getColorScheme);
  // The record of the selected project only: another project's stays
  // away while this one loads.
  const record = answer.currentData as
    { generation?: { status?: string }; suggestions?: SuggestionRecord[] } | undefined;
  const status = record?.generation?.status;
  // An unreadable record counts as one whose generation never started, so
  // that the start is tried (and its failure logged) when the service is
  // down.
  const readOrFailed = record !== undefined || answer.isError;

  useEffect(() => {
    if (projectId !== null) void dispatch(fetchProjectData({ projectId }));
  }, [dispatch, projectId]);
  useEffect(() => setPollMs(status === 'running' ? SUGGESTIONS_POLL_MS : 0), [status]);
  useEffect(() => {
    if (projectId === null || !readOrFailed) return;
    if (status !== undefined && status !== 'not_started') return;
    startSuggestionsOnce(store.dispatch, store.getState, projectId, sleep);
  }, [projectId, readOrFailed, status, store]);

  if (projectId === null) return null;
  const suggestions = record?.suggestions ?? [];
  // Without a record (still loading, or unreadable) the rows wait in their
  // placeholders.
  const loading = record === undefined || (status === 'running' && suggestions.length === 0);
  const heading = (
    <>
      <Flex align="center" gap="2">
        <img src="/Explore small.svg" alt="" width={28} height={28} className="explore-mark" />
        <Heading as="h1">Explore</Heading>
      </Flex>
      <Text color="gray">Select prompts below to generate visualizations and explore your data.</Text>
    </>
  );
  if (!workspace.ready) {
    return (
      <section className="page" aria-label="Explore" aria-busy="true">
        <Flex direction="column" gap="3" p="4">
          {heading}
          <Skeleton height="220px" />
          {['Make a graph...', 'View changes over time...', 'Compare side-by-side...'].map((title) => (
            <Flex key={title} direction="column" gap="2">
              <Heading as="h2" size="3">
                {title}
              </Heading>
              <Flex gap="3">
                {[0, 1, 2, 3].map((i) => (
                  <Skeleton key={i} width="350px" height="120px" />
                ))}
              </Flex>
            </Flex>
          ))}
        </Flex>
      </section>
    );
  }

  const open = (key: string) => {
    dispatch(setSelectedComponentKey(key));
    dispatch(navigateTo(`component-details/${key}`));
  };
  const view = (suggestion: Pick<SuggestionRecord, 'id' | 'category' | 'initial_prompt'>, key: string) => {
    track('suggestions_viewed', {
      suggestion_id: suggestion.id,
      category: suggestion.category,
      prompt_title: promptTitle(suggestion.initial_prompt),
      full_prompt: suggestion.initial_prompt,
    });
    open(key);
  };
  const request = async (suggestionId: string | undefined, prompt: string, fixedCacheKey: string) => {
    setFailure(null);
    // A record can come without its id: nothing is asked under an empty one.
    if (!projectId || !suggestionId) {
      setFailure(NO_SELECTION);
      return null;
    }
    const args = { projectId, suggestionId, prompt, title: promptTitle(prompt) };
    try {
      return await dispatch(
        suggestionsApi.endpoints.generateSuggestionComponent.initiate(args, { fixedCacheKey }),
      ).unwrap();
    } catch (error) {
      setFailure(requestErrorText(error, 'Failed to generate chart'));
      return null;
    }
  };
  const generate = async (suggestion: SuggestionRecord, prompt: string) => {
    const key = askKey(projectId, suggestion.id ?? '');
    // Read at the press itself: a second one may come before the render.
    if (isAsking(store.getState(), key)) return;
    track('suggestions_generate_clicked', {
      prompt_title: promptTitle(prompt),
      full_prompt: prompt,
      category: suggestion.category,
      suggestion_id: suggestion.id,
    });
    await request(suggestion.id, prompt, key);
  };

  // A showcase entry follows the record's suggestion of the same id when
  // the service lists one, else the chart its request made.
  const showcaseSuggestion = (entry: ShowcaseEntry) => ({
    id: entry.id,
    category: SHOWCASE_CATEGORY,
    initial_prompt: entry.prompt,
  });
  const showcaseAsk = (entry: ShowcaseEntry) => showcaseAsks[SHOWCASE.indexOf(entry)];
  const showcaseState = (entry: ShowcaseEntry) => {
    if (showcaseAsk(entry)?.isLoading) return { state: 'generating' as const, componentKey: '' };
    const listed = suggestions.find((s) => s.id === entry.id);
    if (listed?.components?.length) return suggestionState(listed);
    const ask = showcaseAsk(entry);
    const key = ask?.data?.component?.key;
    if (!key) return suggestionState({});
    const chart = workspace.list?.charts?.find((c) => c.key === key);
    if (!chart && listAskedAt > (ask?.fulfilledTimeStamp ?? Infinity)) return suggestionState({});
    return suggestionState({ components: [{ component_key: key, status: chart ? chart.status : 'generating' }] });
  };
  const generateShowcase = async (entry: ShowcaseEntry) => {
    const key = askKey(projectId, entry.id);
    // Read at the press itself: a second one may come before the render.
    if (isAsking(store.getState(), key)) return;
    await request(entry.id, entry.prompt, key);
  };

  return (
    <section className="page suggestions-page" aria-label="Explore">
      <Flex direction="column" gap="4" p="4">
        {heading}
        {failure && (
          <Text color="red" role="alert">
            {failure}
          </Text>
        )}
        <ShowcaseCarousel
          entries={SHOWCASE}
          scheme={scheme}
          gate={workspace.gate}
          stateOf={showcaseState}
          onGenerate={(entry) => void generateShowcase(entry)}
          onView={(entry, key) => view(showcaseSuggestion(entry), key)}
        />
        {suggestionRows(suggestions, hidden, loading).map((row) => (
          <Flex key={row.key} direction="column" gap="2">
            <Heading as="h2" size="3">
              {row.title}
            </Heading>
            <ScrollRow>
              {row.key === 'from_image' && (
                <>
                  <Card className="start-card" asChild>
                    <button type="button" onClick={() => dispatch(setIsAddChartModalOpen(true))}>
                      <img src="/Shootingstar.svg" alt="" width={40} height={40} />
                      <Text weight="bold">Start from scratch</Text>
                    </button>
                  </Card>
                  <Card className="start-card" asChild>
                    <button type="button" onClick={() => setImageDialogOpen(true)}>
                      <ImageIcon />
                      <Text weight="bold">Create from image</Text>
                    </button>
                  </Card>
                </>
              )}
              {row.loading && row.key !== 'from_image'
                ? [0, 1, 2, 3].map((i) => <Skeleton key={i} width="350px" height="120px" />)
                : row.suggestions.map((s) => (
                    <SuggestionCard
                      key={s.id}
                      suggestion={s}
                      requestKey={askKey(projectId, s.id ?? '')}
                      gate={workspace.gate}
                      onGenerate={(prompt) => void generate(s, prompt)}
                      onView={(key) => view(s, key)}
                      onRemove={() => {
                        track('suggestions_removed', {
                          prompt_title: promptTitle(s.initial_prompt),
                          full_prompt: s.initial_prompt,
                          category: s.category,
                          suggestion_id: s.id,
                        });
                        // After the fade: other cards may have left meanwhile.
                        setHidden((current) => new Set([...current, s.id]));
                      }}
                    />
                  ))}
            </ScrollRow>
          </Flex>
        ))}
      </Flex>
      <CreateFromImageDialog
        open={imageDialogOpen}
        onOpenChange={setImageDialogOpen}
        projectId={projectId}
        ready={workspace.ready}
        gatePrevented={workspace.gate.prevented}
        onCreated={open}
      />
    </section>
  );
}
