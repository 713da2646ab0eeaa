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

function Collapsible({ title, children }: { title: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="collapsible">
      <button type="button" aria-expanded={open} className="collapsible-title" onClick={() => setOpen(!open)}>
        <Heading as="h3" size="3">
          {title}
        </Heading>
      </button>
      {open && children}
    </section>
  );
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
                <Collapsible title="Component Errors">
                  {failing.map((f) => (
                    <Flex key={f.component_key} direction="column" className="component-error">
                      <Text weight="bold">{f.component_key || 'app'}</Text>
                      <pre className="plain-text">{f.error_message}</pre>
                    </Flex>
                  ))}
                </Collapsible>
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
