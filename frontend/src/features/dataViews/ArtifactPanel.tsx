// The right side of a data view: the selected artifact's preview, code,
// generated description, credentials and the preview server's logs.

import { Button, Flex, Select, Tabs, Text } from '@radix-ui/themes';
import { CodeEditor } from '../../ui/codeEditor/CodeEditor';
import { CopyButton } from '../../ui/CopyButton';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { dataViewsApi } from '../projects';
import { useAppSelector } from '../../app/hooks';
import { getColorScheme } from '../../app/themeSlice';
import type { ChatArtifact } from '../chat';
import { CredentialsForm } from './CredentialsForm';
import { missingCredentials } from './credentials';
import { DataPreview } from './DataPreview';

export type PanelTab = 'preview' | 'code' | 'description' | 'credentials' | 'logs';

export const LOGS_REFRESH_MS = 2000;

export interface ArtifactPanelProps {
  dataViewId: string;
  artifacts: readonly ChatArtifact[];
  selected: ChatArtifact | null;
  appArtifactId: string | null;
  onSelect: (artifactId: string) => void;
  tab: PanelTab;
  onTab: (tab: PanelTab) => void;
  preview: { port: number | null; reachable: boolean; epoch: number };
  configured: readonly string[];
  savingCredentials: boolean;
  credentialsError?: string | null;
  onSaveCredentials: (values: Record<string, string>) => void;
  onRefresh: () => void;
  onExecuteArtifact: (artifactId: string) => void;
}

function Empty({ title, text }: { title: string; text?: string }) {
  return (
    <Flex direction="column" align="center" justify="center" gap="2" className="panel-empty">
      <Text weight="bold">{title}</Text>
      {text && (
        <Text color="gray" size="2">
          {text}
        </Text>
      )}
    </Flex>
  );
}

function DescriptionSections({ spec }: { spec: string }) {
  const sections = spec.split(/\n{2,}/).filter((s) => s.trim() !== '');
  const copy = (text: string) =>
    ShellWrapper.writeClipboardText(text).catch((error: unknown) => console.error('Failed to copy:', error));
  return (
    <Flex direction="column" gap="3">
      <Flex justify="end">
        <CopyButton text={spec} label="Copy all" />
      </Flex>
      {sections.map((section, i) => (
        <Flex key={i} gap="2" justify="between" className="spec-section">
          <pre className="spec-text">{section}</pre>
          <Button size="1" variant="ghost" aria-label={`Copy section ${i + 1}`} onClick={() => void copy(section)}>
            Copy
          </Button>
        </Flex>
      ))}
    </Flex>
  );
}

function Logs({ dataViewId }: { dataViewId: string }) {
  const logs = dataViewsApi.endpoints.getDataViewPreviewLogs.useQuery(
    { dataViewId },
    { pollingInterval: LOGS_REFRESH_MS, refetchOnMountOrArgChange: true },
  );
  if (logs.isLoading) return <Text color="gray">Loading logs...</Text>;
  const text = (logs.data as { logs?: unknown } | undefined)?.logs;
  if (typeof text !== 'string' || text === '') return <Text color="gray">No logs available</Text>;
  return <pre className="preview-logs">{text}</pre>;
}

export function ArtifactPanel(props: ArtifactPanelProps) {
  const { dataViewId, artifacts, selected, appArtifactId, tab, onTab, preview } = props;
  const dark = useAppSelector((s) => getColorScheme(s) === 'dark');
  const live = artifacts.filter((a) => !a.superseded_by);
  const credentials = selected?.credentials ?? [];
  const missing = missingCredentials(credentials, props.configured);

  const previewBody = () => {
    if (!selected) return <Empty title="Your data preview will appear here" />;
    if (missing.length > 0) {
      return (
        <Flex direction="column" align="center" justify="center" gap="2" className="panel-empty">
          <Text weight="bold">Credentials Required</Text>
          <Text color="gray" size="2">
            This data source requires credentials to run.
          </Text>
          <Button onClick={() => onTab('credentials')}>Configure Credentials</Button>
        </Flex>
      );
    }
    if (preview.port !== null && preview.reachable) {
      return (
        <DataPreview
          port={preview.port}
          artifactId={selected.id}
          epoch={preview.epoch}
          colorScheme={dark ? 'dark' : 'light'}
          onExecuteArtifact={props.onExecuteArtifact}
        />
      );
    }
    const known = preview.port !== null;
    return (
      <Flex direction="column" align="center" justify="center" gap="2" className="panel-empty">
        <Text weight="bold">{known ? 'Connecting to server...' : 'Starting preview...'}</Text>
        <Text color="gray" size="2">
          {known ? 'Waiting for the preview server to be ready.' : 'Initializing the preview server.'}
        </Text>
        <Button variant="soft" onClick={() => onTab('logs')}>
          View Logs
        </Button>
      </Flex>
    );
  };

  return (
    <Flex direction="column" className="artifact-panel" data-testid="artifact-panel">
      <Tabs.Root value={tab} onValueChange={(value) => onTab(value as PanelTab)} className="artifact-tabs">
        <Flex justify="between" align="center" gap="3" wrap="wrap" className="artifact-toolbar">
          <Tabs.List>
            <Tabs.Trigger value="preview">Preview</Tabs.Trigger>
            <Tabs.Trigger value="code">Code</Tabs.Trigger>
            <Tabs.Trigger value="description">Description</Tabs.Trigger>
            <Tabs.Trigger value="credentials">Credentials</Tabs.Trigger>
            <Tabs.Trigger value="logs">Logs</Tabs.Trigger>
          </Tabs.List>
          {live.length > 0 && (
            <Flex gap="2" align="center">
              <Select.Root value={selected?.id ?? ''} onValueChange={props.onSelect}>
                <Select.Trigger aria-label="Artifact" placeholder="Select an artifact" />
                <Select.Content>
                  {live.map((a) => (
                    <Select.Item key={a.id} value={a.id}>
                      {a.name || 'Data View Artifact'}
                      {a.id === appArtifactId ? ' (Currently used by app)' : ''}
                    </Select.Item>
                  ))}
                </Select.Content>
              </Select.Root>
              <Button size="2" variant="soft" disabled={!selected} onClick={props.onRefresh}>
                Refresh data source
              </Button>
            </Flex>
          )}
        </Flex>
        <Tabs.Content value="preview" className="artifact-tab">
          {previewBody()}
        </Tabs.Content>
        <Tabs.Content value="code" className="artifact-tab">
          {selected?.code ? (
            <CodeEditor value={selected.code} language="python" readOnly dark={dark} label="Artifact code" />
          ) : (
            <Empty title="Your generated code will appear here" />
          )}
        </Tabs.Content>
        <Tabs.Content value="description" className="artifact-tab">
          {selected?.spec ? (
            <DescriptionSections spec={selected.spec} />
          ) : (
            <Empty title="Your description will appear here" />
          )}
        </Tabs.Content>
        <Tabs.Content value="credentials" className="artifact-tab">
          {credentials.length === 0 ? (
            <Empty
              title="No credentials required"
              text="This data source can run without any additional credentials."
            />
          ) : (
            <Flex direction="column" gap="3">
              <Text size="2" color="gray">
                Credentials are used to run the data preview and will not be passed to the LLM.
              </Text>
              <CredentialsForm
                dataViewId={dataViewId}
                credentials={credentials}
                configured={props.configured}
                saving={props.savingCredentials}
                error={props.credentialsError ?? null}
                onSave={props.onSaveCredentials}
              />
            </Flex>
          )}
        </Tabs.Content>
        <Tabs.Content value="logs" className="artifact-tab">
          {tab === 'logs' && <Logs dataViewId={dataViewId} />}
        </Tabs.Content>
      </Tabs.Root>
    </Flex>
  );
}
