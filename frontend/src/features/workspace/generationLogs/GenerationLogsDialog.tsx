// The staff view of a project's generation history: the token summary and,
// per generation, its timeline and the texts of its runs. Every service text
// is shown as text.

import { Button, Dialog, Flex, Heading, Text } from '@radix-ui/themes';
import { useState } from 'react';
import { queryApi } from '../../../app/queryApi';
import { requestErrorText } from '../../../clients/requestError';
import { projectPath } from '../../projects';
import {
  generationTitle,
  promptSections,
  sectionView,
  summaryHeading,
  tagBlocks,
  tokenSummary,
  type GenerationLog,
} from './generationLogs';
import { TimelineChart } from './TimelineChart';

export const generationLogsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    getGenerationLogs: build.query<{ logs?: GenerationLog[] }, { projectId: string }>({
      query: ({ projectId }) => ({ path: `${projectPath(projectId)}/generation-logs` }),
    }),
  }),
});

function Prompts({ text }: { text: string }) {
  return (
    <>
      {promptSections(text).map((section, i) => (
        <details key={i}>
          <summary>
            {section.title ?? 'PROMPT'} ({section.text.length} chars)
          </summary>
          {sectionView(section) === 'tags' ? (
            tagBlocks(section.text).map((part, j) =>
              part.kind === 'tag' ? (
                <div key={j} className="tag-block">
                  <Text size="1" weight="bold">
                    {part.tag}
                  </Text>
                  <pre className="plain-text">{part.text}</pre>
                </div>
              ) : (
                <pre key={j} className="plain-text">
                  {part.text}
                </pre>
              ),
            )
          ) : sectionView(section) === 'code' ? (
            <pre className="plain-text code">
              <code>{section.text}</code>
            </pre>
          ) : (
            <pre className="plain-text">{section.text}</pre>
          )}
        </details>
      ))}
    </>
  );
}

function Generation({ log }: { log: GenerationLog }) {
  const [open, setOpen] = useState(false);
  const title = generationTitle(log);
  return (
    <section className="generation">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {title}
      </button>
      {open && (
        <Flex direction="column" gap="2">
          <TimelineChart log={log} />
          <details>
            <summary>generation_info.txt ({(log.generation_info_content ?? '').length} chars)</summary>
            <pre className="plain-text">{log.generation_info_content}</pre>
          </details>
          {log.components.map((c) => (
            <section key={c.component_key}>
              <Heading as="h4" size="2">
                {c.component_key}
              </Heading>
              {c.runs.map((run) => {
                const usage = run.run_info_data?.token_usage;
                return (
                  <div key={run.run_folder}>
                    {run.prompts_content && (
                      <details>
                        <summary>prompts.txt ({run.prompts_content.length} chars)</summary>
                        <Prompts text={run.prompts_content} />
                      </details>
                    )}
                    {usage ? (
                      <div className="token-usage">
                        <Text weight="bold">Token Usage ({run.run_info_data?.duration_seconds ?? 0}s)</Text>
                        {run.run_info_data?.session_id && (
                          <Text as="div">• Session: {run.run_info_data.session_id}</Text>
                        )}
                        <Text as="div">Prompt Tokens (Uncached): {usage.prompt_tokens ?? 0}</Text>
                        <Text as="div">Completion Tokens: {usage.completion_tokens ?? 0}</Text>
                        <Text as="div">Total Tokens: {usage.total_tokens ?? 0}</Text>
                        {(usage.prompt_tokens_details?.cached_tokens ?? 0) > 0 && (
                          <Text as="div">Cached Tokens: {usage.prompt_tokens_details?.cached_tokens}</Text>
                        )}
                        {(usage.cache_creation_input_tokens ?? 0) > 0 && (
                          <Text as="div">Cache Creation: {usage.cache_creation_input_tokens}</Text>
                        )}
                        {(usage.cache_read_input_tokens ?? 0) > 0 && (
                          <Text as="div">Cache Read: {usage.cache_read_input_tokens}</Text>
                        )}
                      </div>
                    ) : run.run_info_content ? (
                      <details>
                        <summary>run_info.txt ({run.run_info_content.length} chars)</summary>
                        <pre className="plain-text">{run.run_info_content}</pre>
                      </details>
                    ) : null}
                  </div>
                );
              })}
            </section>
          ))}
        </Flex>
      )}
    </section>
  );
}

export default function GenerationLogsDialog({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const answer = generationLogsApi.useGetGenerationLogsQuery({ projectId }, { refetchOnMountOrArgChange: true });
  const logs = answer.data?.logs ?? [];
  const summary = tokenSummary(logs);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Content maxWidth="1000px">
        <Dialog.Title>Generation Logs</Dialog.Title>
        <Dialog.Description size="2" color="gray">
          View detailed logs from your app generation history, including prompts and run information.
        </Dialog.Description>
        {answer.isLoading ? (
          <Text>Loading generation logs...</Text>
        ) : answer.error ? (
          <Text color="red">{requestErrorText(answer.error, 'Failed to fetch generation logs')}</Text>
        ) : logs.length === 0 ? (
          <Text>No generation logs found for this project.</Text>
        ) : (
          <Flex direction="column" gap="3" mt="3">
            <section>
              <Heading as="h3" size="3">
                {summaryHeading(summary)}
              </Heading>
              <Text as="div">Cache Read Tokens (sonnet-4 $0.3/M): {summary.totals.cacheRead}</Text>
              <Text as="div">Cache Creation Tokens (sonnet-4 $3.75/M): {summary.totals.cacheCreation}</Text>
              <Text as="div">Prompt Tokens (Uncached) (sonnet-4 $3/M): {summary.totals.prompt}</Text>
              <Text as="div">Completion Tokens (sonnet-4 $15/M): {summary.totals.completion}</Text>
              <Heading as="h4" size="2" mt="2">
                Token Types
              </Heading>
              <Text as="div" size="1">
                Cache Read: Tokens reused from cache, billed at a discount
              </Text>
              <Text as="div" size="1">
                Cache Creation: Prompt tokens stored in cache for future use, billed at a premium
              </Text>
              <Text as="div" size="1">
                Prompt (Uncached): New prompt tokens in this request (not from cache)
              </Text>
              <Text as="div" size="1">
                Completion: Tokens generated by the model
              </Text>
            </section>
            {logs.map((log) => (
              <Generation key={log.timestamp} log={log} />
            ))}
          </Flex>
        )}
        <Flex justify="end" mt="4">
          <Dialog.Close>
            <Button variant="soft">Close</Button>
          </Dialog.Close>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
