// The log records this component emitted, grouped by request.

import { Button, Flex, Text, Tooltip } from '@radix-ui/themes';
import { useEffect, useRef, useState } from 'react';
import { projectsApi } from '../projects';
import { ShellWrapper } from '../../shell/ShellWrapper';
import {
  componentLogGroups,
  foldMessage,
  gapBetween,
  groupHeading,
  isErrorRecord,
  recordTime,
  stripUploadPaths,
  type LogOrder,
  type LogRecord,
} from './componentLogs';

function Message({ text }: { text: string }) {
  const [expanded, setExpanded] = useState(false);
  const folded = foldMessage(text, expanded);
  const long = text.split('\n').length > 10;
  return (
    <>
      <pre className="plain-text log-message">{folded.text}</pre>
      {long && (
        <Button size="1" variant="ghost" onClick={() => setExpanded(!expanded)}>
          {expanded ? 'Show less' : 'Show more'}
        </Button>
      )}
    </>
  );
}

export function LogsTab({
  projectId,
  componentId,
  filename,
}: {
  projectId: string;
  componentId: string;
  filename: string;
}) {
  const logs = projectsApi.useGetComponentPreviewLogsQuery(
    { projectId, componentId },
    { refetchOnMountOrArgChange: true },
  );
  const [order, setOrder] = useState<LogOrder>('asc');
  const last = useRef<HTMLDivElement>(null);
  const text = (logs.data as { logs?: string } | undefined)?.logs ?? '';
  const groups = componentLogGroups(text, filename, order);
  useEffect(() => {
    last.current?.scrollIntoView?.({ block: 'start' });
    // Once, when the records first arrive.
  }, [logs.isSuccess]);

  if (logs.isError) return <Text color="red">Failed to load logs</Text>;
  if (logs.isLoading) return <Text>Loading...</Text>;
  if (groups.length === 0) return <Text color="gray">No logs available</Text>;
  const all = groups.flatMap((g) => g.records.map((r) => stripUploadPaths(r.message, projectId)));
  return (
    <Flex direction="column" gap="2" className="component-logs">
      <Flex gap="2">
        <Button size="1" variant="soft" onClick={() => void ShellWrapper.writeClipboardText(all.join('\n'))}>
          Copy all
        </Button>
        <Tooltip
          content={
            order === 'asc'
              ? 'Displaying in chronological order. Click to show newest first.'
              : 'Displaying newest logs first. Click to display in chronological order.'
          }
        >
          <Button
            size="1"
            variant="soft"
            aria-label="Log order"
            onClick={() => setOrder(order === 'asc' ? 'desc' : 'asc')}
          >
            {order === 'asc' ? 'Oldest first' : 'Newest first'}
          </Button>
        </Tooltip>
      </Flex>
      {groups.map((group, gi) => (
        <section key={group.requestId} ref={gi === groups.length - 1 ? last : undefined} className="log-group">
          <Text weight="bold" size="2">
            {groupHeading(group.records[0]!.timestamp)}
          </Text>
          {group.records.map((record: LogRecord, i) => (
            <div key={i} className="log-record" data-error={isErrorRecord(record) || undefined}>
              <Text size="1" color={isErrorRecord(record) ? 'red' : 'gray'}>
                {record.filename}:{record.lineno ?? ''} {recordTime(record.timestamp)}{' '}
                {gapBetween(group.records[i - 1], record) ?? ''}
              </Text>
              <Message text={stripUploadPaths(record.message, projectId)} />
            </div>
          ))}
        </section>
      ))}
    </Flex>
  );
}
