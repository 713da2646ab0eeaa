// The prompt of one component: edited here, saved 2 s after the last
// keystroke, submitted for regeneration, remixed, or its running update
// cancelled.

import { Button, Callout, Flex, IconButton, Text, Tooltip } from '@radix-ui/themes';
import { useEffect, useRef, type ReactNode } from 'react';
import { requestErrorText } from '../../../clients/requestError';
import { InfoIcon } from '../../../ui/icons';
import { useTextDraft, type TextDraft } from '../../../ui/useTextDraft';
import { useDataViewsSwitch, projectsApi } from '../../projects';
import { componentsApi } from '../componentsEndpoints';
import { useComponentPress } from '../useComponentPress';
import type { ComponentRecord } from '../componentsEndpoints';
import { firstLineEnd, latestPromptTask, PROMPT_TASK_TYPES, promptHint, tasksOf, typeLabel } from './promptRules';
import './promptEditor.css';

export const SAVE_DELAY_MS = 2000;

export interface PromptEditorProps {
  component: ComponentRecord & { type?: string };
  projectId: string;
  componentKey: string;
  headerActions?: ReactNode;
  collapsed?: boolean;
  viewingPreviousVersion?: boolean;
  previousPrompt?: string;
  // How the text is kept in the stored prompt (the layout wraps it).
  toPrompt?: (text: string) => string;
  fromPrompt?: (prompt: string) => string;
  saveFailure?: string;
  saveDelayMs?: number;
  // The text being edited, when the page around the editor keeps it (to
  // save it before a restore); else the editor keeps its own.
  draft?: TextDraft;
}

export const PROMPT_SAVE_FAILED = 'Failed to save component prompt. Please try again.';

const same = (text: string) => text;

// The editor's requests are shared per component, so that the page around
// it sees them too.
const sharedKey = (endpoint: string, projectId: string, componentKey: string) => ({
  fixedCacheKey: `${endpoint}${projectId}${componentKey}`,
});

// Whether a remix request of this component is under way.
export function useRemixPending(projectId: string, componentKey: string): boolean {
  const [, remix] = componentsApi.useRegenerateComponentMutation(
    sharedKey('regenerateComponent', projectId, componentKey),
  );
  return remix.isLoading;
}

export interface PromptDraftOptions {
  prompt: string;
  projectId: string;
  componentKey: string;
  toPrompt?: (text: string) => string;
  fromPrompt?: (prompt: string) => string;
  saveFailure?: string;
  saveDelayMs?: number;
}

// The prompt's text as the user edits it: kept until the service has taken
// it, saved 2 s after the last keystroke, kept with the reason when the save
// fails. Shared with the Code tab's draft.
export function usePromptDraft({
  prompt,
  projectId,
  componentKey,
  toPrompt = same,
  fromPrompt = same,
  saveFailure = 'Failed to update component prompt:',
  saveDelayMs = SAVE_DELAY_MS,
}: PromptDraftOptions): TextDraft {
  const [updatePrompt] = componentsApi.useUpdateComponentPromptMutation(
    sharedKey('updateComponentPrompt', projectId, componentKey),
  );
  return useTextDraft(
    fromPrompt(prompt),
    (text) => updatePrompt({ projectId, componentKey, prompt: toPrompt(text) }).unwrap(),
    saveDelayMs,
    { failureLog: saveFailure, failedText: PROMPT_SAVE_FAILED },
  );
}

export function PromptEditor(props: PromptEditorProps) {
  if (props.draft) return <PromptEditorView {...props} draft={props.draft} />;
  return <PromptEditorWithDraft key={`${props.projectId}/${props.componentKey}`} {...props} />;
}

function PromptEditorWithDraft(props: PromptEditorProps) {
  const draft = usePromptDraft({ ...props, prompt: props.component.prompt ?? '' });
  return <PromptEditorView {...props} draft={draft} />;
}

function PromptEditorView({
  component,
  projectId,
  componentKey,
  headerActions,
  collapsed = false,
  viewingPreviousVersion = false,
  previousPrompt = '',
  draft,
}: PromptEditorProps & { draft: TextDraft }) {
  const shared = (endpoint: string) => sharedKey(endpoint, projectId, componentKey);
  const [syncPrompt, sync] = componentsApi.useSyncComponentPromptMutation(shared('syncComponentPrompt'));
  const [regenerate, remix] = componentsApi.useRegenerateComponentMutation(shared('regenerateComponent'));
  const [cancelTask] = projectsApi.useCancelTaskMutation();
  const activeTasks = projectsApi.useGetActiveTasksQuery({ projectId });
  const dataViews = useDataViewsSwitch();
  const area = useRef<HTMLTextAreaElement>(null);
  const generation = useComponentPress('generation', projectId, componentKey);
  const cancelling = useComponentPress('cancel', projectId, componentKey);

  // A newly opened component takes the focus, the caret at the end of the
  // prompt's first line.
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const end = firstLineEnd(element.value);
    element.focus();
    element.setSelectionRange(end, end);
  }, [projectId, componentKey]);

  const tasks = tasksOf(activeTasks.data, component.id);
  const latest = latestPromptTask(tasks);
  const running = tasks.filter(
    (t) => t.status === 'running' && (PROMPT_TASK_TYPES as readonly string[]).includes(t.type),
  );
  const anyRunning = tasks.some((t) => t.status === 'running');
  const lockedData = componentKey === 'data' && dataViews.on;
  const disabled = running.length > 0 || viewingPreviousVersion || lockedData;
  const edited = draft.edited || component.prompt_edits === true;

  // Both go out once every save of the text has ended, and not at all when
  // the text could not be saved: they would build on the prompt before it.
  // A press counts from the click to the request's answer, here or in
  // another view of the component: pressing again meanwhile generates
  // nothing twice.
  const submit = () =>
    generation.press(async () => {
      if (!(await draft.flush())) return;
      await syncPrompt({ projectId, componentKey })
        .unwrap()
        .catch((error: unknown) => console.error('Failed to sync prompt:', error));
    });
  const remixNow = () =>
    generation.press(async () => {
      if (!(await draft.flush())) return;
      await regenerate({ projectId, componentKey, source: 'prompt' })
        .unwrap()
        .catch((error: unknown) => console.error('Failed to regenerate component:', error));
    });
  const asking = generation.busy || sync.isLoading || remix.isLoading;
  const cancel = async () => {
    for (const task of running) {
      await cancelTask({ projectId, taskId: task.task_id })
        .unwrap()
        .catch((error: unknown) => console.error('Failed to cancel the task:', error));
    }
  };

  const error = sync.isError
    ? requestErrorText(sync.error, 'Failed to sync prompt')
    : remix.isError
      ? requestErrorText(remix.error, 'Failed to regenerate component')
      : latest?.status === 'error'
        ? (latest.message ?? '')
        : '';

  const controls = viewingPreviousVersion ? null : running.length > 0 ? (
    <Button
      size="1"
      color="red"
      variant="soft"
      disabled={cancelling.busy}
      onClick={() => void cancelling.press(cancel)}
    >
      {latest?.type === 'component_regenerate' ? 'Cancel the component remix' : 'Cancel the component update'}
    </Button>
  ) : edited ? (
    <Button size="1" disabled={anyRunning || lockedData || asking} onClick={() => void submit()}>
      Submit edited prompt for generation
    </Button>
  ) : (
    <Button size="1" variant="soft" disabled={anyRunning || lockedData || asking} onClick={() => void remixNow()}>
      Remix the component using the current prompt
    </Button>
  );

  return (
    <div className="prompt-editor" data-collapsed={collapsed || undefined} data-testid="prompt-editor">
      <Flex justify="between" align="center" mb="2">
        <Flex gap="2" align="center">
          <Text size="2" weight="bold">
            {viewingPreviousVersion ? 'Prompt (Read-only)' : 'Editable Prompt'}
          </Text>
          <Tooltip content={promptHint(component.type, componentKey)}>
            <IconButton size="1" variant="ghost" radius="full" aria-label="About this prompt">
              <InfoIcon />
            </IconButton>
          </Tooltip>
        </Flex>
        {headerActions}
      </Flex>
      {error !== '' ? (
        <Callout.Root color="red" role="alert" size="1" mb="2">
          <Callout.Text>{error}</Callout.Text>
        </Callout.Root>
      ) : null}
      {draft.setAside !== null && !viewingPreviousVersion ? (
        <Callout.Root color="amber" role="status" aria-label="Unsaved prompt edits set aside" size="1" mb="2">
          <Callout.Text>The prompt changed before your edits were saved; they are set aside.</Callout.Text>
          <Flex gap="2">
            <Button size="1" variant="soft" onClick={draft.bringBack}>
              Bring back my edits
            </Button>
            <Button size="1" variant="soft" color="gray" onClick={draft.discardSetAside}>
              Discard my edits
            </Button>
          </Flex>
        </Callout.Root>
      ) : null}
      {draft.saveError !== null && !viewingPreviousVersion ? (
        <Callout.Root color="red" role="alert" size="1" mb="2" aria-label="Prompt not saved">
          <Callout.Text>{draft.saveError}</Callout.Text>
        </Callout.Root>
      ) : null}
      {collapsed ? null : (
        <>
          <textarea
            ref={area}
            className="prompt-editor-text"
            aria-label={`${typeLabel(component.type)} outline editor`}
            placeholder="Add additional instructions or context for the component."
            value={viewingPreviousVersion ? previousPrompt : draft.text}
            readOnly={viewingPreviousVersion}
            disabled={disabled}
            onChange={(event) => draft.change(event.target.value)}
          />
          <Flex justify="end" mt="2">
            {controls}
          </Flex>
        </>
      )}
    </div>
  );
}
