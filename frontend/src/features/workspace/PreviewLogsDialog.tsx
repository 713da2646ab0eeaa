// The preview's full log and each failing component's error. The log text
// is the app's own output: shown as text in a searchable viewer, never as
// markup.

import { Button, Dialog, Flex, Heading, Text } from '@radix-ui/themes';
import { useState } from 'react';
import { requestErrorText } from '../../clients/requestError';
import { projectsApi } from '../projects';
import LogViewer from './LogViewer';
import type { PreviewFailure } from './projectRules';
import './workspace.css';

function Collapsible({
  title,
  level = 'h3',
  children,
}: {
  title: string;
  level?: 'h3' | 'h4';
  children: React.ReactNode;
}) {
  const [open, setOpen] = useState(true);
  return (
    <section className="collapsible">
      <button type="button" aria-expanded={open} className="collapsible-title" onClick={() => setOpen(!open)}>
        <Heading as={level} size={level === 'h3' ? '3' : '2'}>
          {title}
        </Heading>
      </button>
      {open && children}
    </section>
  );
}

// The failures by component, in the order they first appear; a component
// failing twice has one section with both messages.
function byComponent(failures: PreviewFailure[]): [string, string[]][] {
  const grouped = new Map<string, string[]>();
  for (const { component_key, error_message } of failures) {
    const key = component_key || 'app';
    grouped.set(key, [...(grouped.get(key) ?? []), error_message]);
  }
  return [...grouped];
}

export default function PreviewLogsDialog({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const logs = projectsApi.useGetPreviewLogsQuery({ projectId }, { refetchOnMountOrArgChange: true });
  const failures = projectsApi.useGetPreviewFailuresQuery({ projectId }, { refetchOnMountOrArgChange: true });
  const text = (logs.data as { logs?: string } | undefined)?.logs;
  const failing = (failures.data as { failures?: PreviewFailure[] } | undefined)?.failures ?? [];

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Content maxWidth="960px" className="preview-logs-dialog">
        <Dialog.Title>Preview Logs</Dialog.Title>
        <Dialog.Description size="2" color="gray">
          View full logs from your app preview and individual component errors.
        </Dialog.Description>
        <Flex direction="column" gap="3" mt="3" className="preview-logs-body">
          {logs.isLoading ? (
            <Text>Loading preview logs...</Text>
          ) : logs.error ? (
            <Text color="red">{requestErrorText(logs.error, 'Failed to fetch preview logs')}</Text>
          ) : text === undefined ? (
            <Text>No preview logs found for this project.</Text>
          ) : (
            <>
              {failing.length > 0 && (
                <section aria-label="Component Errors">
                  <Heading as="h3" size="3" mt="3" mb="1">
                    Component Errors
                  </Heading>
                  {byComponent(failing).map(([key, messages]) => (
                    <Collapsible key={key} title={key} level="h4">
                      <Flex direction="column" gap="1" className="component-error">
                        {messages.map((message, i) => (
                          <pre key={i} className="plain-text">
                            {message}
                          </pre>
                        ))}
                      </Flex>
                    </Collapsible>
                  ))}
                </section>
              )}
              <Collapsible title="Full Logs">
                {text === '' ? (
                  <Text color="gray">No logs available</Text>
                ) : (
                  <div data-testid="preview-log-viewer" className="preview-log-viewer">
                    <LogViewer text={text} maxHeight={600} />
                  </div>
                )}
              </Collapsible>
            </>
          )}
        </Flex>
        <Flex justify="end" mt="4">
          <Dialog.Close>
            <Button variant="soft">Close</Button>
          </Dialog.Close>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
