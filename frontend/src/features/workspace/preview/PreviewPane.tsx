// The preview area of the project and component pages: a placeholder while
// there is nothing to show, a loading panel while the server starts or
// reloads, else the app in its frame.

import { Box, Button, Callout, Flex, Heading, Skeleton, Spinner, Text } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { useAppDispatch, useAppSelector } from '../../../app/hooks';
import { EmbeddedApp } from '../embedded/EmbeddedApp';
import { WHOLE_APP } from '../embedded/contract';
import { previewArea } from '../projectRules';
import { restartAppPreview } from './appPreview';
import { usePreviewHealth } from './usePreviewHealth';
import { usePreviewReload } from './PreviewReload';

// Skeleton parts appear one by one, so that a short wait shows an empty
// frame. While the app is being generated, which takes minutes, the frame
// says so from the start.
export const PLACEHOLDER_STEPS_MS = [3000, 4500, 6000, 7500];

function Placeholder({ generating, stepsMs = PLACEHOLDER_STEPS_MS }: { generating: boolean; stepsMs?: number[] }) {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    const timers = stepsMs.map((ms, i) => setTimeout(() => setShown(i + 1), ms));
    return () => timers.forEach(clearTimeout);
  }, [stepsMs]);
  return (
    <Flex direction="column" gap="3" p="4" data-testid="preview-placeholder" aria-busy="true">
      {generating && (
        <Flex direction="column" gap="1" role="status">
          <Heading as="h2" size="3">
            Generating your app
          </Heading>
          <Text color="gray" size="2">
            The preview shows here once its components are ready.
          </Text>
        </Flex>
      )}
      {shown >= 1 && <Skeleton height="48px" />}
      {shown >= 2 && <Skeleton height="160px" />}
      {shown >= 3 && <Skeleton height="160px" />}
      {shown >= 4 && <Skeleton height="120px" />}
    </Flex>
  );
}

export interface PreviewPaneProps {
  projectId: string;
  componentId?: string;
  generating: boolean;
  onComponentPicked?: (componentId: string) => void;
}

export function PreviewPane({ projectId, componentId = WHOLE_APP, generating, onComponentPicked }: PreviewPaneProps) {
  const dispatch = useAppDispatch();
  const preview = useAppSelector((s) => s.project.appPreview);
  const epoch = useAppSelector((s) => s.project.previewFrameEpoch);
  const reload = usePreviewReload();
  const health = usePreviewHealth(preview.port, preview.status === 'running');
  const area = previewArea({
    port: preview.port,
    status: preview.status,
    generating,
    healthy: health.state === 'ready',
    reloading: reload.reloading,
    reloadHash: reload.hash,
  });

  return (
    <Flex direction="column" height="100%" className="preview-pane">
      {health.state === 'gave-up' && (
        <Callout.Root color="red" role="alert" mb="2">
          <Callout.Text>{health.error}</Callout.Text>
          <Button size="1" color="red" onClick={() => void dispatch(restartAppPreview({ projectId }))}>
            Restart Preview
          </Button>
        </Callout.Root>
      )}
      <Box flexGrow="1" position="relative" className="preview-area">
        {area.show === 'placeholder' && <Placeholder generating={generating} />}
        {area.show === 'loading' && (
          <Flex direction="column" align="center" justify="center" gap="2" height="100%" role="status">
            <Spinner size="3" />
            <Heading size="3">{area.title}</Heading>
            <Text color="gray" size="2" align="center">
              {area.text}
            </Text>
          </Flex>
        )}
        {area.show === 'app' && preview.port !== null && reload.hash !== null && (
          <EmbeddedApp
            projectId={projectId}
            port={preview.port}
            componentId={componentId}
            reloadHash={reload.hash}
            epoch={epoch}
            onComponentPicked={onComponentPicked}
          />
        )}
      </Box>
    </Flex>
  );
}
