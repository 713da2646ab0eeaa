// The data view's conversation with the assistant: the messages, the
// approval of the Python it wants to run, the artifacts it made, and the
// input, whose text is redacted before it is sent.

import { AlertDialog, Box, Button, Callout, Flex, IconButton, Text, TextArea, Tooltip } from '@radix-ui/themes';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { requestErrorText } from '../../clients/requestError';
import { CodeEditor } from '../../ui/codeEditor/CodeEditor';
import { DragDropZone } from '../../ui/DragDropZone';
import { useShellFileDrop } from '../../ui/useShellFileDrop';
import { formatBytes, MAX_UPLOAD_BYTES } from '../../ui/fileFormats';
import { CloseIcon } from '../../ui/icons';
import { dataViewsApi } from '../projects';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getColorScheme } from '../../app/themeSlice';
import { failedSendTold, getFailedSend, sendFailedAway, setTyping } from '../projects';
import { getUser } from '../signIn';
import {
  artifactOf,
  awaitsAnswer,
  conversationRows,
  EXECUTE_PYTHON,
  hasPendingExecution,
  shownText,
  toolCalls,
  type ChatArtifact,
  type ChatMessage,
  MessageContent,
  redactSecrets,
} from '../chat';

export const SAMPLE_DATASET_URL = '/sample-dataset.csv';
const SAMPLE_FILE_NAME = 'velmora-studio-sample-dataset.csv';
const STARTER_PROMPTS = [
  'Connect to Snowflake',
  'Connect to Databricks',
  'Connect to S3',
  'Connect to a local DuckDB database',
  'Connect to MySQL',
];
const REDACTION_NOTICE =
  'Detected and redacted potential secrets. Your sensitive information has been protected and will not be sent to the LLM.';
const REDACTION_HINT =
  'Once the assistant has created an artifact, use the Credentials tab in the right-hand panel to securely input any sensitive values.';

export interface ConversationProps {
  dataViewId: string;
  conversationId: string;
  appArtifactId: string | null;
  artifacts: readonly ChatArtifact[];
  // Whether the artifacts have been read once; until then a button's first
  // showing says nothing about whether its artifact is new.
  artifactsLoaded: boolean;
  selectedArtifactId: string | null;
  onSelectArtifact: (artifactId: string) => void;
  now?: () => Date;
}

function Dismissable({
  color,
  children,
  onDismiss,
}: {
  color: 'red' | 'amber' | 'blue';
  children: React.ReactNode;
  onDismiss: () => void;
}) {
  return (
    <Callout.Root color={color} size="1" role={color === 'red' ? 'alert' : 'status'}>
      <Flex justify="between" gap="2" align="start">
        <Box>{children}</Box>
        <IconButton size="1" variant="ghost" aria-label="Dismiss" onClick={onDismiss}>
          <CloseIcon />
        </IconButton>
      </Flex>
    </Callout.Root>
  );
}

export function Conversation({
  dataViewId,
  conversationId,
  appArtifactId,
  artifacts,
  artifactsLoaded,
  selectedArtifactId,
  onSelectArtifact,
  now = () => new Date(),
}: ConversationProps) {
  const dispatch = useAppDispatch();
  const dark = useAppSelector((s) => getColorScheme(s) === 'dark');
  const zoom = useAppSelector((s) => s.zoom.level);
  const typing = useAppSelector((s) => s.conversation.typingStatus[conversationId] ?? null);
  const messagesQuery = dataViewsApi.endpoints.getConversationMessages.useQuery({ conversationId });
  const messages = (messagesQuery.data ?? []) as ChatMessage[];
  const [sendMessage] = dataViewsApi.endpoints.sendMessage.useMutation();
  const [respond] = dataViewsApi.endpoints.respondToToolCall.useMutation();
  const [cancelTasks] = dataViewsApi.endpoints.cancelConversationTasks.useMutation();
  // Kept in the store by view: back on the view, a file still uploading
  // keeps the box and the upload off.
  const [upload, uploadState] = dataViewsApi.endpoints.uploadFileToDataView.useMutation({
    fixedCacheKey: `uploadFileToDataView${dataViewId}`,
  });
  const [reset, resetState] = dataViewsApi.endpoints.resetDataViewConversation.useMutation();
  const [text, setText] = useState('');
  const [sendError, setSendError] = useState<string | null>(null);
  // A send that failed while the conversation was not shown (left, or left
  // and shown again meanwhile) is told here, with what the user typed back
  // in the box.
  const failedAway = useAppSelector((s) => getFailedSend(s, conversationId));
  const userId = useAppSelector((s) => getUser(s)?.id ?? null);
  useEffect(() => {
    if (failedAway === null) return;
    const typed = failedAway.text;
    if (typed !== null) setText((current) => (current === '' ? typed : current));
    setSendError(failedAway.error);
    dispatch(failedSendTold(conversationId));
  }, [dispatch, failedAway, conversationId]);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => void (shown.current = false);
  }, []);
  const [redacted, setRedacted] = useState(false);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const [resetOpen, setResetOpen] = useState(false);
  // The tool calls whose answer is on its way, and whether an interrupt
  // is: each is sent once until its answer.
  const [answering, setAnswering] = useState<ReadonlySet<string>>(() => new Set());
  const answeringNow = useRef(new Set<string>());
  const interrupting = useRef(false);
  const end = useRef<HTMLDivElement>(null);
  const attach = useRef<HTMLInputElement>(null);

  const rows = useMemo(() => conversationRows(messages, now()), [messages, now]);
  const pendingRun = hasPendingExecution(messages);
  const busy = typing !== null;
  const inputDisabled = uploadState.isLoading || pendingRun || busy;
  // An upload that failed while the user was on another view is told back
  // on its own, as when the user stays.
  const shownUploadError =
    uploadError ??
    (uploadState.isError ? requestErrorText(uploadState.error, 'Failed to upload file. Please try again.') : null);
  const empty = rows.length === 0 && !busy;

  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [messages, typing]);

  // A newly made artifact is selected the first time its button shows;
  // those present when both the messages and the artifacts were first read
  // keep the page's own choice (the one the app uses), whichever answer
  // came first.
  const seen = useRef<Set<string> | null>(null);
  const shownArtifacts = useMemo(
    () => messages.flatMap((m) => artifactOf(m, artifacts)?.artifact.id ?? []),
    [messages, artifacts],
  );
  useEffect(() => {
    if (!messagesQuery.isSuccess || !artifactsLoaded) return;
    if (seen.current === null) {
      seen.current = new Set(shownArtifacts);
      return;
    }
    for (const id of shownArtifacts) {
      if (seen.current.has(id)) continue;
      seen.current.add(id);
      onSelectArtifact(id);
    }
  }, [shownArtifacts, messagesQuery.isSuccess, artifactsLoaded, onSelectArtifact]);

  useEffect(() => {
    if (!busy) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || interrupting.current) return;
      interrupting.current = true;
      cancelTasks({ conversationId })
        .unwrap()
        .catch((error: unknown) => console.error('Failed to interrupt conversation:', error))
        .finally(() => (interrupting.current = false));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, cancelTasks, conversationId]);

  // Only a send of the input's own text empties the input; when that send
  // fails the text goes back, so that nothing the user typed is lost (the
  // optimistic message leaves the list with the failure).
  const send = async (raw: string, fromInput: boolean) => {
    if (raw.trim() === '') return;
    const sender = userId;
    const { redactedMessage, redactionCount } = redactSecrets(raw);
    if (redactionCount > 0) setRedacted(true);
    setSendError(null);
    if (fromInput) setText('');
    dispatch(setTyping({ conversationId, isTyping: true }));
    try {
      await sendMessage({ conversationId, request: { message: redactedMessage } }).unwrap();
    } catch (error) {
      dispatch(setTyping({ conversationId, isTyping: false }));
      const reason = requestErrorText(error, 'An error occurred while sending the message.');
      if (!shown.current) {
        dispatch(sendFailedAway({ conversationId, text: fromInput ? raw : null, error: reason, userId: sender }));
        return;
      }
      if (fromInput) setText((current) => (current === '' ? raw : current));
      setSendError(reason);
    }
  };

  const tooLarge = () => setUploadError(`File size exceeds the maximum limit of ${formatBytes(MAX_UPLOAD_BYTES)}.`);
  const takeFile = async (file: File) => {
    setUploadError(null);
    if (file.size > MAX_UPLOAD_BYTES) {
      tooLarge();
      return;
    }
    try {
      await upload({ dataViewId, file, conversationId }).unwrap();
    } catch (error) {
      setUploadError(requestErrorText(error, 'Failed to upload file. Please try again.'));
    }
  };

  // Drops are taken while the empty conversation offers its drop zone; a
  // file attached or the sample taken meanwhile wins over a drop still
  // being read.
  const zone = useRef<HTMLDivElement>(null);
  const drop = useShellFileDrop(zone, {
    accepted: [],
    enabled: empty && !uploadState.isLoading,
    onFile: (file) => void takeFile(file),
    maxBytes: MAX_UPLOAD_BYTES,
    onTooLarge: tooLarge,
    zoom,
  });

  const trySample = async () => {
    drop.supersede();
    try {
      const response = await fetch(new URL(SAMPLE_DATASET_URL, window.location.href).toString());
      if (!response.ok) {
        setUploadError(`Failed to load sample dataset: ${response.status}`);
        return;
      }
      await takeFile(new File([await response.blob()], SAMPLE_FILE_NAME, { type: 'text/csv' }));
    } catch {
      setUploadError('Failed to load sample dataset.');
    }
  };

  const answer = (toolCallId: string, accepted: boolean) => {
    if (answeringNow.current.has(toolCallId)) return;
    const mark = (on: boolean) => {
      if (on) answeringNow.current.add(toolCallId);
      else answeringNow.current.delete(toolCallId);
      setAnswering(new Set(answeringNow.current));
    };
    mark(true);
    respond({ conversationId, toolCallId, request: { tool_call_id: toolCallId, accepted } })
      .unwrap()
      .catch((error: unknown) => console.error('Failed to respond to tool call:', error))
      .finally(() => mark(false));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    event.preventDefault();
    if (!inputDisabled) void send(text, true);
  };

  return (
    <Flex direction="column" className="conversation" data-testid="conversation">
      {messages.some((m) => m.role !== 'system') && (
        <Flex justify="end" p="2">
          <Button size="1" variant="ghost" color="gray" onClick={() => setResetOpen(true)}>
            Reset conversation context
          </Button>
        </Flex>
      )}
      <div className="conversation-messages" data-testid="conversation-messages">
        {empty ? (
          <Flex direction="column" gap="3" align="center" className="conversation-empty">
            <Text size="5" weight="bold">
              Choose a data source for your project
            </Text>
            <Text color="gray" align="center">
              Get started by uploading a data file or describe how you'd like to connect to your data.
            </Text>
            <DragDropZone
              accepted={[]}
              onFile={(file) => void takeFile(file)}
              enabled={!uploadState.isLoading}
              zoneRef={zone}
              dropState={drop}
            />
            <Tooltip content="Sample manufacturing QC data">
              <Button variant="soft" onClick={() => void trySample()} disabled={uploadState.isLoading}>
                Try sample data
              </Button>
            </Tooltip>
          </Flex>
        ) : (
          rows.map((row) =>
            row.kind === 'date' ? (
              <Text key={row.key} as="div" size="1" color="gray" align="center" className="conversation-date">
                {row.text}
              </Text>
            ) : (
              <MessageRow
                key={row.key}
                message={row.message}
                index={messages.indexOf(row.message)}
                messages={messages}
                artifacts={artifacts}
                appArtifactId={appArtifactId}
                selectedArtifactId={selectedArtifactId}
                onSelectArtifact={onSelectArtifact}
                onAnswer={answer}
                answering={answering}
                dark={dark}
              />
            ),
          )
        )}
        {busy && (
          <Flex gap="2" className="conversation-typing" role="status">
            <Text size="2" color="gray">
              Velmora Studio is {typing.action || 'thinking'}...
            </Text>
            <Text size="1" color="gray">
              Press Esc to interrupt
            </Text>
          </Flex>
        )}
        <div ref={end} />
      </div>
      <Flex direction="column" gap="2" p="3" className="conversation-input">
        {redacted && (
          <Dismissable color="amber" onDismiss={() => setRedacted(false)}>
            <Text as="p" size="2">
              {REDACTION_NOTICE}
            </Text>
            <Text as="p" size="1">
              {REDACTION_HINT}
            </Text>
          </Dismissable>
        )}
        {sendError !== null && (
          <Callout.Root color="red" size="1" role="alert">
            <Callout.Text>{sendError}</Callout.Text>
          </Callout.Root>
        )}
        {shownUploadError !== null && (
          <Dismissable
            color="red"
            onDismiss={() => {
              setUploadError(null);
              uploadState.reset();
            }}
          >
            <Text size="2">{shownUploadError}</Text>
          </Dismissable>
        )}
        {messages.length <= 1 && (
          <Flex gap="2" wrap="wrap">
            {STARTER_PROMPTS.map((prompt) => (
              <Button
                key={prompt}
                size="1"
                variant="outline"
                disabled={inputDisabled}
                onClick={() => void send(prompt, false)}
              >
                {prompt}
              </Button>
            ))}
          </Flex>
        )}
        <Flex gap="2" align="end">
          <input
            ref={attach}
            type="file"
            accept=".csv,.parquet"
            hidden
            data-testid="attach-input"
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = '';
              if (!file) return;
              drop.supersede();
              void takeFile(file);
            }}
          />
          <Tooltip content="Upload file">
            <IconButton
              variant="soft"
              aria-label="Upload file"
              disabled={inputDisabled}
              onClick={() => attach.current?.click()}
            >
              +
            </IconButton>
          </Tooltip>
          <TextArea
            className="conversation-textarea"
            rows={3}
            aria-label="Message"
            value={text}
            disabled={inputDisabled}
            placeholder={
              pendingRun ? 'Please respond to the Python code execution request above...' : 'Type your message...'
            }
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onKeyDown}
          />
        </Flex>
      </Flex>
      <AlertDialog.Root open={resetOpen} onOpenChange={setResetOpen}>
        <AlertDialog.Content maxWidth="440px">
          <AlertDialog.Title>Reset Conversation</AlertDialog.Title>
          <AlertDialog.Description size="2">
            Are you sure you want to reset the conversation? This will clear all messages, artifacts, and stored
            credentials.
          </AlertDialog.Description>
          <Flex gap="3" mt="4" justify="end">
            <AlertDialog.Cancel>
              <Button variant="soft" color="gray">
                Cancel
              </Button>
            </AlertDialog.Cancel>
            <Button
              color="red"
              disabled={resetState.isLoading}
              onClick={() => {
                reset({ dataViewId })
                  .unwrap()
                  .catch((error: unknown) => console.error('Error resetting conversation:', error))
                  .finally(() => setResetOpen(false));
              }}
            >
              {resetState.isLoading ? 'Resetting...' : 'Reset Conversation'}
            </Button>
          </Flex>
        </AlertDialog.Content>
      </AlertDialog.Root>
    </Flex>
  );
}

interface MessageRowProps {
  message: ChatMessage;
  index: number;
  messages: readonly ChatMessage[];
  artifacts: readonly ChatArtifact[];
  appArtifactId: string | null;
  selectedArtifactId: string | null;
  onSelectArtifact: (artifactId: string) => void;
  onAnswer: (toolCallId: string, accepted: boolean) => void;
  answering: ReadonlySet<string>;
  dark: boolean;
}

function MessageRow({
  message,
  index,
  messages,
  artifacts,
  appArtifactId,
  selectedArtifactId,
  onSelectArtifact,
  onAnswer,
  answering,
  dark,
}: MessageRowProps) {
  const text = shownText(message);
  const user = message.role === 'user';
  const made = artifactOf(message, artifacts);
  const runs = toolCalls(message).filter((call) => call.name === EXECUTE_PYTHON);
  const open = awaitsAnswer(messages, index);
  return (
    <Flex
      direction="column"
      align={user ? 'end' : 'start'}
      gap="2"
      className="conversation-row"
      data-role={message.role}
    >
      {text !== '' && (
        <div className={user ? 'message-bubble message-user' : 'message-bubble message-assistant'}>
          {user ? (
            <Text size="2" className="message-user-text">
              {text}
            </Text>
          ) : (
            <MessageContent text={text} dark={dark} />
          )}
        </div>
      )}
      {runs.map((call) => (
        <details key={call.id} className="tool-call" open={open}>
          <summary>{typeof call.args?.description === 'string' ? call.args.description : 'Python code'}</summary>
          <CodeEditor
            value={typeof call.args?.code === 'string' ? call.args.code : ''}
            language="python"
            readOnly
            dark={dark}
            label="Python code to run"
          />
          {open && (
            <Flex gap="2" mt="2">
              <Button size="1" disabled={answering.has(call.id)} onClick={() => onAnswer(call.id, true)}>
                Accept &amp; Execute
              </Button>
              <Button
                size="1"
                variant="soft"
                color="gray"
                disabled={answering.has(call.id)}
                onClick={() => onAnswer(call.id, false)}
              >
                Decline
              </Button>
            </Flex>
          )}
        </details>
      ))}
      {made && (
        <Button
          variant={made.artifact.id === selectedArtifactId ? 'solid' : 'outline'}
          className="artifact-button"
          data-selected={made.artifact.id === selectedArtifactId}
          onClick={() => onSelectArtifact(made.artifact.id)}
        >
          {made.name}
          {made.artifact.id === appArtifactId && <Text size="1"> · Currently used by the app</Text>}
        </Button>
      )}
    </Flex>
  );
}
