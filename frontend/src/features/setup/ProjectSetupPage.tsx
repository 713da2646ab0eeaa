// Project setup: one data file and an optional aim become an outline of an
// app, which the user edits and sends for generation.

import '../../ui/toolkitStyles';
import './setup.css';
import { Button, Callout, Flex, Heading, IconButton, Skeleton, Text, TextArea, Tooltip } from '@radix-ui/themes';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { failureSentence } from '../../clients/requestError';
import { DragDropZone } from '../../ui/DragDropZone';
import { formatBytes, formatCount, MAX_UPLOAD_BYTES } from '../../ui/fileFormats';
import { LoadingIndicator } from '../../ui/LoadingIndicator';
import { useShellFileDrop } from '../../ui/useShellFileDrop';
import { projectsApi, setSelectedProjectId } from '../projects';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { navigateTo } from '../../app/navigation';
import { getOnboardingDontShowAgain, setShowOnboardingModal } from '../frame';
import { checkDataFile, READ_FAILED, summarizeDataFile, tooLarge, type FileFacts, type FileSummary } from './dataFile';
import { finalizeOutline, readOutline, type ProjectOutline } from '../../ui/outline';
import { OutlineEditor } from './OutlineEditor';

export const SAMPLE_DATASET_URL = '/sample-dataset.csv';
export const SAMPLE_FILE_NAME = 'velmora-studio-sample-dataset.csv';
const ACCEPTED = ['.csv', '.parquet'] as const;
const CONTEXT_TEXT =
  'Velmora Studio will process your data and derive interesting charts no matter what, but if you have a specific aim or set of questions you would like to answer, please include them.';

const CONTEXT_MIN_PX = 112;
const CONTEXT_MAX_PX = 192;

type Step = 1 | 2 | 3;
const STEP_TITLES: Record<Step, string> = { 1: 'Upload data', 2: 'Set context & goals', 3: 'Outline' };

interface Selected {
  file: File;
  summary: FileSummary | null;
}

const EMPTY_OUTLINE: ProjectOutline = readOutline({});

// What the step says when the project could not be made, or its outline or
// its application not started.
const STAGES = {
  project: 'creating the project',
  outline: 'generating the outline',
  app: 'generating the application',
} as const;

const startFailureText = (stage: keyof typeof STAGES, error: unknown) => failureSentence(STAGES[stage], error);

function countText(value: number | null): string {
  return value === null ? 'Unknown' : formatCount(value);
}

export default function ProjectSetupPage() {
  const dispatch = useAppDispatch();
  const dontShowOnboarding = useAppSelector(getOnboardingDontShowAgain);
  const zoom = useAppSelector((state) => state.zoom.level);
  const [step, setStep] = useState<Step>(1);
  const [selected, setSelected] = useState<Selected | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [context, setContext] = useState('');
  const [projectId, setProjectId] = useState<string | null>(null);
  // The file the project was made from: another file chosen since (after a
  // failed outline the upload is open again) makes a project of its own.
  const [projectFile, setProjectFile] = useState<File | null>(null);
  const [taskId, setTaskId] = useState<string | null>(null);
  const [started, setStarted] = useState(false);
  // From "Done", "Skip" or "Retry" until the outline's task is known or its
  // start failed: the control that starts it is off meanwhile.
  const [starting, setStarting] = useState(false);
  const startingNow = useRef(false);
  // Why making the project or starting its outline failed, as the step shows it.
  const [startError, setStartError] = useState<string | null>(null);
  // Why the application's generation could not be started.
  const [generationError, setGenerationError] = useState<string | null>(null);
  const [outline, setOutline] = useState<ProjectOutline>(EMPTY_OUTLINE);
  const reading = useRef(0);
  // Set once the user has left the page: a flow left behind asks for
  // nothing more and changes nothing (its project stays in the list).
  const left = useRef(false);
  useEffect(() => {
    left.current = false;
    return () => {
      left.current = true;
    };
  }, []);
  const contextField = useRef<HTMLTextAreaElement>(null);

  const key = projectId ?? '';
  const [createProject] = projectsApi.useCreateProjectMutation({ fixedCacheKey: `createProject${key}` });
  const [generateOutline] = projectsApi.useGenerateAppOutlineMutation({ fixedCacheKey: `generateAppOutline${key}` });
  const [generateApp, generation] = projectsApi.useGenerateAppMutation({ fixedCacheKey: `generateApp${key}` });
  const task = projectsApi.useGetTaskStatusQuery(
    { projectId: key, taskId: taskId ?? '' },
    { skip: projectId === null || taskId === null },
  );
  const outlineQuery = projectsApi.useGetProjectOutlineQuery(
    { projectId: key },
    { skip: projectId === null || taskId === null },
  );

  // The context field grows with its text, within its limits.
  useLayoutEffect(() => {
    const field = contextField.current;
    if (!field) return;
    field.style.height = 'auto';
    field.style.height = `${Math.min(CONTEXT_MAX_PX, Math.max(CONTEXT_MIN_PX, field.scrollHeight))}px`;
  }, [context, step]);

  // Each newly loaded outline refills the editor.
  useEffect(() => {
    if (outlineQuery.data !== undefined) setOutline(readOutline(outlineQuery.data));
  }, [outlineQuery.data]);

  const takeFile = useCallback(async (file: File) => {
    const ticket = ++reading.current;
    const refusal = checkDataFile(file);
    if (refusal) {
      setSelected(null);
      setFileError(refusal);
      return;
    }
    setFileError(null);
    setSelected({ file, summary: null });
    try {
      const summary = await summarizeDataFile(file);
      if (ticket === reading.current) setSelected({ file, summary });
    } catch (error) {
      console.error('Failed to read the data file:', error);
      if (ticket !== reading.current) return;
      setSelected(null);
      setFileError(READ_FAILED);
    }
  }, []);

  // A dropped file too large to take, refused as a chosen one is, unread.
  const refuseDrop = useCallback((facts: FileFacts) => {
    reading.current++;
    setSelected(null);
    setFileError(checkDataFile(facts) ?? tooLarge());
  }, []);

  const enabled: Record<Step, boolean> = { 1: !started, 2: selected !== null, 3: selected !== null };
  // Drops replace the chosen file until outline generation has started.
  const zone = useRef<HTMLDivElement>(null);
  const drop = useShellFileDrop(zone, {
    accepted: ACCEPTED,
    enabled: enabled[1],
    onFile: (file) => void takeFile(file),
    maxBytes: MAX_UPLOAD_BYTES,
    onTooLarge: refuseDrop,
    zoom,
  });

  const trySample = async () => {
    drop.supersede();
    try {
      const response = await fetch(SAMPLE_DATASET_URL);
      if (!response.ok) {
        console.error(`Failed to load sample dataset: ${response.status}`);
        return;
      }
      const blob = await response.blob();
      await takeFile(new File([blob], SAMPLE_FILE_NAME, { type: 'text/csv' }));
    } catch (error) {
      console.error('Failed to load sample dataset:', error);
    }
  };

  const startOutline = async () => {
    if (!selected || startingNow.current) return;
    startingNow.current = true;
    setStarting(true);
    setStep(3);
    setStarted(true);
    setStartError(null);
    setGenerationError(null);
    // The task of an earlier attempt is over; the new one's comes with the answer.
    setTaskId(null);
    let stage: 'project' | 'outline' = 'project';
    try {
      let id = projectFile === selected.file ? projectId : null;
      if (id === null) {
        const created = (await createProject({ file: selected.file }).unwrap()) as { project_id: string };
        id = created.project_id;
        if (left.current) return;
        setProjectId(id);
        setProjectFile(selected.file);
      }
      stage = 'outline';
      const answer = (await generateOutline({ projectId: id, appContextPrompt: context }).unwrap()) as {
        task_id: string;
      };
      setTaskId(answer.task_id);
    } catch (error) {
      console.error('Failed to start outline generation:', error);
      setStarted(false);
      setStartError(startFailureText(stage, error));
    } finally {
      startingNow.current = false;
      setStarting(false);
    }
  };

  const startGeneration = async () => {
    if (projectId === null) return;
    setGenerationError(null);
    try {
      await generateApp({ projectId, body: { app_outline: finalizeOutline(outline) } }).unwrap();
      if (left.current) return;
      dispatch(setSelectedProjectId(projectId));
      if (!dontShowOnboarding) dispatch(setShowOnboardingModal({ show: true, allowPermanentDismissal: true }));
      dispatch(navigateTo('project-details'));
    } catch (error) {
      console.error('Failed to start app generation:', error);
      if (!left.current) setGenerationError(startFailureText('app', error));
    }
  };

  const status = task.data?.status;
  const taskMessage = typeof task.data?.message === 'string' ? task.data.message : '';
  const outlineLoading = outlineQuery.isLoading || outlineQuery.isFetching;
  // Only an outline read begun once the page had the task's status speaks
  // for it: one read while the task ran (its answer may come later still)
  // holds no outline or part of one. The completed event has the outline
  // read again.
  const outlineCurrent =
    outlineQuery.startedTimeStamp !== undefined &&
    task.startedTimeStamp !== undefined &&
    outlineQuery.startedTimeStamp >= task.startedTimeStamp;
  // Only a completed task whose outline has loaded can be generated; a task
  // that ended otherwise, or whose status or outline cannot be read, offers
  // "Retry". A status read that fails once the task is known to have
  // completed (it was on its way before the event) changes nothing.
  const ready = status === 'completed' && outlineCurrent && outlineQuery.isSuccess && !outlineLoading;
  const failed =
    startError !== null ||
    (!starting &&
      taskId !== null &&
      (status === 'error' ||
        status === 'cancelled' ||
        (task.isError && !task.isFetching && status !== 'completed') ||
        (outlineQuery.isError && outlineCurrent && !outlineLoading && status !== 'running')));
  const generating = !failed && !ready;
  const showEditor = status === 'running' || status === 'completed';

  const stepHeading = (n: Step) => (
    <Heading as="h2" size="4" className="setup-step-title" data-current={step === n || undefined}>
      {n}. {STEP_TITLES[n]}
    </Heading>
  );

  return (
    <section className="page setup-page" data-testid="project-setup-page">
      <nav className="setup-overview" aria-label="Setup steps">
        <ol>
          {([1, 2, 3] as Step[]).map((n) => (
            <li key={n}>
              <button
                type="button"
                disabled={!enabled[n]}
                aria-current={step === n ? 'step' : undefined}
                style={{ fontWeight: step === n ? 700 : 400 }}
                onClick={() => setStep(n)}
              >
                {STEP_TITLES[n]}
              </button>
            </li>
          ))}
        </ol>
      </nav>
      <div className="setup-steps">
        <div className="setup-step" data-step="upload">
          {stepHeading(1)}
          {step === 1 ? (
            <Flex direction="column" gap="3">
              {fileError ? (
                <Callout.Root color="red" role="alert">
                  <Callout.Text>{fileError}</Callout.Text>
                </Callout.Root>
              ) : null}
              {selected ? (
                <div className="setup-file" data-testid="selected-file">
                  <Flex gap="5" mb="2">
                    <Fact label="Size" value={formatBytes(selected.file.size)} />
                    <Fact label="Columns" value={selected.summary ? countText(selected.summary.columns) : null} />
                    <Fact label="Rows" value={selected.summary ? countText(selected.summary.rows) : null} />
                  </Flex>
                  <Flex gap="2" align="center">
                    <Text size="2" weight="medium">
                      {selected.file.name}
                    </Text>
                    <IconButton
                      size="1"
                      variant="ghost"
                      aria-label="Remove file"
                      disabled={started}
                      onClick={() => {
                        reading.current++;
                        drop.supersede();
                        setSelected(null);
                      }}
                    >
                      ×
                    </IconButton>
                  </Flex>
                </div>
              ) : (
                <>
                  <DragDropZone
                    accepted={ACCEPTED}
                    tabular
                    enabled={enabled[1]}
                    onFile={(file) => void takeFile(file)}
                    zoneRef={zone}
                    dropState={drop}
                  />
                  <Tooltip content="Sample manufacturing QC data">
                    <Button variant="soft" onClick={() => void trySample()} disabled={!enabled[1]}>
                      Try sample data
                    </Button>
                  </Tooltip>
                </>
              )}
              {selected ? (
                <div>
                  <Button disabled={fileError !== null} onClick={() => setStep(2)}>
                    Next
                  </Button>
                </div>
              ) : null}
            </Flex>
          ) : null}
        </div>
        <div className="setup-step" data-step="context">
          {stepHeading(2)}
          {step === 2 ? (
            <Flex direction="column" gap="3">
              <Text size="2">{CONTEXT_TEXT}</Text>
              <TextArea
                ref={contextField}
                className="setup-context"
                aria-label="Context and goals"
                placeholder="Describe the context in specific or open-ended terms."
                value={context}
                onChange={(event) => setContext(event.target.value)}
              />
              <Flex gap="2">
                <Button disabled={starting || context.trim() === ''} onClick={() => void startOutline()}>
                  Done
                </Button>
                <Button variant="soft" disabled={starting} onClick={() => void startOutline()}>
                  Skip
                </Button>
              </Flex>
            </Flex>
          ) : null}
        </div>
        <div className="setup-step" data-step="outline">
          {stepHeading(3)}
          {step === 3 ? (
            <Flex direction="column" gap="3">
              <Text size="2">
                This will outline the data app that Velmora Studio will build using the context, goals, and data you
                provided.
              </Text>
              {failed ? (
                <Callout.Root color="red" role="alert">
                  <Callout.Text>
                    {startError ??
                      (taskMessage && status === 'error'
                        ? `An error occurred while generating the outline: ${taskMessage}`
                        : 'An error occurred while generating the outline. Please try again.')}
                  </Callout.Text>
                </Callout.Root>
              ) : null}
              {showEditor ? <OutlineEditor outline={outline} onChange={setOutline} generating={generating} /> : null}
              {generationError !== null && ready ? (
                // Beside the control that was clicked, below an outline that may be long.
                <Callout.Root color="red" role="alert">
                  <Callout.Text>{generationError}</Callout.Text>
                </Callout.Root>
              ) : null}
              {started || taskId !== null || startError !== null ? (
                <Flex gap="3" align="center">
                  {failed ? (
                    <Button onClick={() => void startOutline()}>Retry</Button>
                  ) : generating ? (
                    <>
                      <Button disabled>Generating</Button>
                      <LoadingIndicator active />
                    </>
                  ) : (
                    <Button disabled={generation.isLoading} onClick={() => void startGeneration()}>
                      Generate application
                    </Button>
                  )}
                </Flex>
              ) : null}
            </Flex>
          ) : null}
        </div>
      </div>
    </section>
  );
}

function Fact({ label, value }: { label: string; value: string | null }) {
  return (
    <div>
      <Text as="div" size="1" color="gray">
        {label}
      </Text>
      {value === null ? (
        <Skeleton width="48px" height="18px" />
      ) : (
        <Text as="div" size="3" weight="medium" data-testid={`file-${label.toLowerCase()}`}>
          {value}
        </Text>
      )}
    </div>
  );
}
