// Ready-made chart prompts for the selected project, grouped by category;
// each becomes a chart of the app with one click.

import '../../ui/toolkitStyles';
import { Button, Card, Dialog, Flex, Heading, IconButton, Skeleton, Text, TextArea, Tooltip } from '@radix-ui/themes';
import { useEffect, useRef, useState } from 'react';
import { track } from '../../clients/analytics';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { navigateTo } from '../../app/navigation';
import { setIsAddChartModalOpen } from '../editors';
import { fetchProjectData, getSelectedProjectId, setSelectedComponentKey, suggestionsApi } from '../projects';
import { useAppPreviewStartup, useWorkspaceData } from '../workspace';
import {
  editedTitle,
  promptTitle,
  startSuggestionGeneration,
  suggestionRows,
  suggestionState,
  type SuggestionRecord,
} from './suggestionRules';

export const SUGGESTIONS_POLL_MS = 2000;
const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

function SuggestionCard({
  suggestion,
  gate,
  onGenerate,
  onView,
  onRemove,
}: {
  suggestion: SuggestionRecord;
  gate: ReturnType<typeof useWorkspaceData>['gate'];
  onGenerate: (prompt: string) => void;
  onView: (key: string) => void;
  onRemove: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [prompt, setPrompt] = useState(suggestion.initial_prompt);
  const state = suggestionState(suggestion);
  const label =
    state.state === 'generating'
      ? 'Generating... (30-60s)'
      : state.state === 'completed'
        ? 'View'
        : state.state === 'error'
          ? 'Try again'
          : 'Generate';
  const act = () => {
    if (state.state === 'completed') onView(state.componentKey);
    else if (state.state !== 'generating') onGenerate(suggestion.initial_prompt);
  };
  return (
    <Card className="suggestion-card" style={{ width: 350 }}>
      <Flex direction="column" gap="2">
        <Flex justify="between">
          <Text weight="bold">{promptTitle(suggestion.initial_prompt)}</Text>
          <IconButton size="1" variant="ghost" aria-label="Remove suggestion" onClick={onRemove}>
            ×
          </IconButton>
        </Flex>
        <Text size="1" color="gray" className="plain-text">
          {suggestion.initial_prompt}
        </Text>
        <Flex gap="2">
          <Tooltip content={gate.prevented ? gate.tooltip : label}>
            <Button size="1" disabled={gate.prevented || state.state === 'generating'} onClick={act}>
              {label}
            </Button>
          </Tooltip>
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
  const running = useRef(false);
  const [pollMs, setPollMs] = useState(0);
  const answer = suggestionsApi.useGetChartSuggestionsQuery(
    { projectId: projectId ?? '' },
    { skip: projectId === null, pollingInterval: pollMs, skipPollingIfUnfocused: true },
  );
  const [generateSuggestions] = suggestionsApi.useGenerateChartSuggestionsMutation();
  const [generateComponent] = suggestionsApi.useGenerateSuggestionComponentMutation();
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [failure, setFailure] = useState<string | null>(null);
  const record = answer.data as { generation?: { status?: string }; suggestions?: SuggestionRecord[] } | undefined;
  const status = record?.generation?.status;

  useEffect(() => {
    if (projectId !== null) void dispatch(fetchProjectData({ projectId }));
  }, [dispatch, projectId]);
  useEffect(() => setPollMs(status === 'running' ? SUGGESTIONS_POLL_MS : 0), [status]);
  useEffect(() => {
    if (projectId === null || !answer.isSuccess || running.current) return;
    if (status !== undefined && status !== 'not_started') return;
    running.current = true;
    void startSuggestionGeneration(async () => {
      try {
        await generateSuggestions({ projectId, categories: [] }).unwrap();
        return { ok: true };
      } catch (error) {
        return { ok: false, status: (error as { status?: number }).status, error };
      }
    }, sleep);
  }, [projectId, answer.isSuccess, status, generateSuggestions]);

  if (projectId === null) return null;
  const suggestions = record?.suggestions ?? [];
  const loading = answer.isLoading || (status === 'running' && suggestions.length === 0);
  const heading = (
    <>
      <Heading as="h1">Explore</Heading>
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
  const generate = async (suggestion: SuggestionRecord, prompt: string) => {
    setFailure(null);
    const title = promptTitle(prompt);
    track('suggestions_generate_clicked', {
      prompt_title: title,
      full_prompt: prompt,
      category: suggestion.category,
      suggestion_id: suggestion.id,
    });
    try {
      await generateComponent({ projectId, suggestionId: suggestion.id, prompt, title }).unwrap();
    } catch (error) {
      const e = error as { data?: { error?: string; detail?: string } };
      setFailure(e.data?.error ?? e.data?.detail ?? 'Failed to generate chart');
    }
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
        {suggestionRows(suggestions, hidden, loading).map((row) => (
          <Flex key={row.key} direction="column" gap="2">
            <Heading as="h2" size="3">
              {row.title}
            </Heading>
            <Flex gap="3" style={{ overflowX: 'auto' }}>
              {row.key === 'from_image' && (
                <Card style={{ width: 350 }}>
                  <Button variant="soft" onClick={() => dispatch(setIsAddChartModalOpen(true))}>
                    Start from scratch
                  </Button>
                </Card>
              )}
              {row.loading && row.key !== 'from_image'
                ? [0, 1, 2, 3].map((i) => <Skeleton key={i} width="350px" height="120px" />)
                : row.suggestions.map((s) => (
                    <SuggestionCard
                      key={s.id}
                      suggestion={s}
                      gate={workspace.gate}
                      onGenerate={(prompt) => void generate(s, prompt)}
                      onView={open}
                      onRemove={() => {
                        track('suggestions_removed', {
                          prompt_title: promptTitle(s.initial_prompt),
                          full_prompt: s.initial_prompt,
                          category: s.category,
                          suggestion_id: s.id,
                        });
                        setHidden(new Set([...hidden, s.id]));
                      }}
                    />
                  ))}
            </Flex>
          </Flex>
        ))}
      </Flex>
    </section>
  );
}
