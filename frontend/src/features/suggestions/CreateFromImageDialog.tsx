// A chart made to resemble an uploaded picture: the picture is analysed into
// a suggestion as a task of the service, the user reviews the suggestion's
// prompt, and the chart is generated from it.

import { Button, Dialog, Flex, Text, TextArea } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { track } from '../../clients/analytics';
import { requestErrorText } from '../../clients/requestError';
import { DragDropZone } from '../../ui/DragDropZone';
import { projectsApi, suggestionsApi } from '../projects';
import { IMAGE_EXTENSIONS, IMAGE_LIMIT_BYTES, imageProblem, promptTitle } from './suggestionRules';
import type { SuggestionRecord } from './suggestionRules';

export const TASK_POLL_MS = 2000;

export interface CreateFromImageDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  projectId: string;
  ready: boolean;
  gatePrevented: boolean;
  onCreated: (componentKey: string) => void;
  taskPollMs?: number;
}

type Step =
  | { step: 'upload' }
  | { step: 'analyzing'; taskId: string; suggestionId: string }
  | { step: 'review'; suggestionId: string };

const LIMIT_MB = IMAGE_LIMIT_BYTES / 1024 / 1024;

export function CreateFromImageDialog(props: CreateFromImageDialogProps) {
  const { open, onOpenChange, projectId } = props;
  // Told once per opening.
  useEffect(() => {
    if (open) track('suggestions_create_from_image_modal_opened', { project_id: projectId });
  }, [open, projectId]);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      {open && <ImageDialogContent {...props} />}
    </Dialog.Root>
  );
}

function ImageDialogContent({
  onOpenChange,
  projectId,
  ready,
  gatePrevented,
  onCreated,
  taskPollMs = TASK_POLL_MS,
}: CreateFromImageDialogProps) {
  const [step, setStep] = useState<Step>({ step: 'upload' });
  const [file, setFile] = useState<File | null>(null);
  const [context, setContext] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [prompt, setPrompt] = useState<string | null>(null);
  const [startAnalysis, starting] = suggestionsApi.useGenerateChartSuggestionFromImageMutation();
  const [generateComponent, generating] = suggestionsApi.useGenerateSuggestionComponentMutation();
  const analyzing = step.step === 'analyzing';
  const taskId = analyzing ? step.taskId : '';
  const task = projectsApi.useGetTaskStatusQuery(
    { projectId, taskId },
    { skip: !analyzing, pollingInterval: analyzing ? taskPollMs : 0 },
  );
  const suggestions = suggestionsApi.useGetChartSuggestionsQuery({ projectId });
  const record = suggestions.data as { suggestions?: SuggestionRecord[] } | undefined;
  const wantedId = step.step === 'upload' ? null : step.suggestionId;
  const suggestion = record?.suggestions?.find((s) => s.id === wantedId) ?? null;
  const taskStatus = analyzing ? task.data?.status : undefined;
  const { refetch: refetchSuggestions } = suggestions;

  // The task's end: on success the suggestion it made is read, on failure
  // the form comes back with the reason.
  useEffect(() => {
    if (step.step !== 'analyzing' || taskStatus === undefined) return;
    if (taskStatus === 'completed' || taskStatus === 'complete') {
      setStep({ step: 'review', suggestionId: step.suggestionId });
      void refetchSuggestions();
    } else if (taskStatus === 'error' || taskStatus === 'cancelled') {
      const message = task.data?.message;
      setError(typeof message === 'string' && message !== '' ? message : 'Image analysis failed. Please try again.');
      setStep({ step: 'upload' });
    }
  }, [step, taskStatus, task.data, refetchSuggestions]);

  // The review starts from the suggestion's own prompt once it is there.
  const originalPrompt = suggestion?.initial_prompt ?? null;
  useEffect(() => {
    if (step.step === 'review' && originalPrompt !== null) setPrompt((p) => p ?? originalPrompt);
  }, [step.step, originalPrompt]);

  const choose = (chosen: File) => {
    const problem = imageProblem(chosen);
    setError(problem);
    setFile(problem ? null : chosen);
  };
  // A dropped image too large to take, refused unread.
  const refuse = (facts: { size: number; type: string }) => {
    setError(imageProblem(facts));
    setFile(null);
  };

  const submit = async () => {
    if (!ready) return setError('Connect your data source first to create charts from images');
    if (!file) return setError('Please select an image first');
    setError(null);
    try {
      const answer = (await startAnalysis({ projectId, file, chartContextPrompt: context }).unwrap()) as {
        task_id?: string;
        component_id?: string;
      };
      track('suggestions_create_from_image_analysis_started', {
        project_id: projectId,
        suggestion_id: answer.component_id ?? 'unknown',
        has_context_prompt: context.trim() !== '',
        image_file_name: file.name,
        image_file_size: file.size,
      });
      if (!answer.task_id) throw new Error('no task');
      setStep({ step: 'analyzing', taskId: answer.task_id, suggestionId: answer.component_id ?? '' });
    } catch (failure) {
      setError(requestErrorText(failure, 'Failed to start chart generation from image. Please try again.'));
    }
  };

  const generate = async () => {
    if (step.step !== 'review' || prompt === null || gatePrevented) return;
    setError(null);
    const title = promptTitle(prompt);
    track('suggestions_create_from_image_generation_started', {
      project_id: projectId,
      suggestion_id: step.suggestionId,
      prompt_title: title,
      full_prompt: prompt,
      prompt_edited: prompt !== originalPrompt,
    });
    try {
      const answer = await generateComponent({ projectId, suggestionId: step.suggestionId, prompt, title }).unwrap();
      onOpenChange(false);
      if (answer.component?.key) onCreated(answer.component.key);
    } catch (failure) {
      setError(requestErrorText(failure, 'Failed to generate chart. Please try again.'));
    }
  };

  const reviewing = step.step === 'review' && prompt !== null;
  // Until the made suggestion has arrived the analysis is not over for the user.
  const busy = analyzing || starting.isLoading || (step.step === 'review' && prompt === null);
  return (
    <Dialog.Content maxWidth="560px" className="create-from-image">
      <Dialog.Title>Create from image</Dialog.Title>
      <Dialog.Description size="2">
        {reviewing
          ? 'Review the prompt and edit it if needed, then Velmora Studio will generate the chart.'
          : 'Upload an image and Velmora Studio will generate a similar chart.'}
      </Dialog.Description>
      {reviewing ? (
        <TextArea
          mt="3"
          rows={13}
          aria-label="Prompt"
          value={prompt}
          disabled={generating.isLoading}
          onChange={(e) => setPrompt(e.target.value)}
        />
      ) : (
        <Flex direction="column" gap="3" mt="3">
          <Text as="div" size="2" weight="medium">
            Upload Chart Image
          </Text>
          <DragDropZone
            accepted={IMAGE_EXTENSIONS}
            onFile={choose}
            onTooLarge={refuse}
            enabled={!busy}
            maxBytes={IMAGE_LIMIT_BYTES}
            title={file ? 'Drag & drop new image here' : 'Drag & drop image here'}
            hint={file ? 'or click to change' : 'or click to upload'}
            note={`Supported formats: PNG, JPEG, GIF, WebP (max ${LIMIT_MB}MB)`}
          />
          {file && (
            <Text size="2" data-testid="selected-image">
              Selected: {file.name}
            </Text>
          )}
          <label>
            <Text as="div" size="2" weight="medium" mb="1">
              Additional Information (optional)
            </Text>
            <TextArea
              rows={2}
              placeholder="Show shipment volume in this format"
              value={context}
              disabled={busy}
              onChange={(e) => setContext(e.target.value)}
            />
          </label>
        </Flex>
      )}
      {error && (
        <Text as="p" color="red" size="2" role="alert" mt="2">
          {error}
        </Text>
      )}
      <Flex justify="end" gap="2" mt="4">
        <Button variant="soft" color="gray" disabled={busy} onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        {reviewing ? (
          <Button disabled={gatePrevented || generating.isLoading} onClick={() => void generate()}>
            {generating.isLoading ? 'Generating...' : gatePrevented ? 'Layout is generating' : 'Generate'}
          </Button>
        ) : (
          <Button disabled={busy} onClick={() => void submit()}>
            {busy ? 'Analyzing image...' : ready ? 'Create from image' : 'Data source not connected'}
          </Button>
        )}
      </Flex>
    </Dialog.Content>
  );
}
