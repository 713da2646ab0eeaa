// One data view: the conversation that builds it on the left, the artifact
// it produced on the right. The page keeps the view's preview server running
// while it is open.

import '../../ui/toolkitStyles';
import './dataViews.css';
import { Flex, Text } from '@radix-ui/themes';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isNetworkFailure } from '../../clients/networkFailure';
import { requestErrorText } from '../../clients/requestError';
import { dataViewsApi } from '../projects';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getSelectedArtifact, setSelectedArtifact } from '../projects';
import { readArtifacts } from '../chat';
import { ArtifactPanel, type PanelTab } from './ArtifactPanel';
import { Conversation } from './Conversation';
import { credentialKey } from './credentials';
import { followPreview, knockAt, portOf } from './previewProbe';

function credentialsFailure(error: unknown): string {
  const reason = requestErrorText(error, '');
  return reason === '' || isNetworkFailure(reason)
    ? 'Failed to save credentials. Please try again.'
    : `Failed to save credentials: ${reason}`;
}

export interface DataViewDetailPageProps {
  knock?: (port: number) => Promise<void>;
}

function configuredNames(answer: unknown): string[] {
  const properties = (answer as { properties?: unknown } | undefined)?.properties;
  return Array.isArray(properties) ? properties.filter((p): p is string => typeof p === 'string') : [];
}

// Each data view has a page of its own: what an answer for the view the
// user left does (a credentials save that ends, its "Saving...") stays with
// that view.
export default function DataViewDetailPage({ knock = knockAt }: DataViewDetailPageProps) {
  const dataViewId = useAppSelector((s) => s.routing.path[0] ?? '');
  return <DataViewDetail key={dataViewId} dataViewId={dataViewId} knock={knock} />;
}

function DataViewDetail({ dataViewId, knock }: { dataViewId: string; knock: (port: number) => Promise<void> }) {
  const dispatch = useAppDispatch();
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const view = dataViewsApi.endpoints.getDataView.useQuery({ dataViewId }, { skip: dataViewId === '' });
  const conversationId = typeof view.data?.conversation_id === 'string' ? view.data.conversation_id : '';
  const appArtifactId = typeof view.data?.artifact_id === 'string' ? view.data.artifact_id : null;
  const messages = dataViewsApi.endpoints.getConversationMessages.useQuery(
    { conversationId },
    { skip: conversationId === '' },
  );
  const artifactsQuery = dataViewsApi.endpoints.getConversationArtifacts.useQuery(
    { conversationId },
    { skip: conversationId === '' },
  );
  const artifacts = useMemo(() => readArtifacts(artifactsQuery.data), [artifactsQuery.data]);
  const key = credentialKey(dataViewId);
  const stored = dataViewsApi.endpoints.getCredentialByKey.useQuery({ key }, { skip: dataViewId === '' });
  const configured = useMemo(() => (stored.isError ? [] : configuredNames(stored.data)), [stored.data, stored.isError]);
  const selectedId = useAppSelector((s) => getSelectedArtifact(s, conversationId));
  const selected = artifacts.find((a) => a.id === selectedId) ?? null;
  const [tab, setTab] = useState<PanelTab>('preview');
  const [preview, setPreview] = useState<{ port: number | null; reachable: boolean; epoch: number }>({
    port: null,
    reachable: false,
    epoch: 0,
  });
  const [startPreview] = dataViewsApi.endpoints.startDataViewPreview.useMutation();
  const [stopPreview] = dataViewsApi.endpoints.stopDataViewPreview.useMutation();
  const [execute] = dataViewsApi.endpoints.executeDataViewArtifact.useMutation();
  // The view's own save, also when it was sent before the user went to
  // another view and came back: it shows as under way, or why it failed
  // (the values typed stay).
  const [saveCredentials, saveState] = dataViewsApi.endpoints.createOrUpdateCredentials.useMutation({
    fixedCacheKey: `createOrUpdateCredentials${dataViewId}`,
  });
  const credentialsError = saveState.isError ? credentialsFailure(saveState.error) : null;

  // The preview server runs while the page is open.
  useEffect(() => {
    if (dataViewId === '') return;
    let stopFollowing = () => {};
    let left = false;
    startPreview({ dataViewId })
      .unwrap()
      .then((answer) => {
        if (left) return;
        const port = portOf(answer);
        setPreview((p) => ({ ...p, port, reachable: false }));
        stopFollowing = followPreview({
          port,
          readPort: async () =>
            portOf(
              await dispatch(
                dataViewsApi.endpoints.getDataViewPreviewStatus.initiate({ dataViewId }, { forceRefetch: true }),
              ).unwrap(),
            ),
          knock,
          onPort: (found) => setPreview((p) => ({ ...p, port: found })),
          onReachable: () => setPreview((p) => ({ ...p, reachable: true })),
        });
      })
      .catch((error: unknown) => console.error('Failed to start preview:', error));
    return () => {
      left = true;
      stopFollowing();
      stopPreview({ dataViewId })
        .unwrap()
        .catch((error: unknown) => console.error('Failed to stop preview:', error));
    };
  }, [dataViewId, startPreview, stopPreview, dispatch, knock]);

  const select = useCallback(
    (artifactId: string) => {
      if (conversationId === '') return;
      dispatch(setSelectedArtifact({ conversationId, artifactId }));
      setTab('preview');
    },
    [dispatch, conversationId],
  );

  // The artifact the app uses is the starting choice.
  const hasMessages = (messages.data?.length ?? 0) > 0;
  useEffect(() => {
    if (appArtifactId && hasMessages && selectedId === null && conversationId !== '') {
      dispatch(setSelectedArtifact({ conversationId, artifactId: appArtifactId }));
    }
  }, [appArtifactId, hasMessages, selectedId, conversationId, dispatch]);

  const run = useCallback(
    async (artifactId: string, sendFeedback: boolean) => {
      try {
        await execute({ dataViewId, artifactId, sendFeedback }).unwrap();
      } catch (error) {
        console.error('Failed to execute artifact:', error);
      }
      // The run changes the artifact's validation state.
      dispatch(dataViewsApi.util.invalidateTags([{ type: 'Conversations', id: `${conversationId}/artifacts` }]));
      setPreview((p) => ({ ...p, epoch: p.epoch + 1 }));
    },
    [execute, dataViewId, dispatch, conversationId],
  );

  // The app inside the preview may ask to run an artifact again, but only
  // one of this conversation.
  const onExecuteArtifact = useCallback(
    (artifactId: string) => {
      if (!artifacts.some((a) => a.id === artifactId)) return;
      void run(artifactId, false);
    },
    [artifacts, run],
  );

  const onSaveCredentials = async (values: Record<string, string>) => {
    if (!dataViewId) {
      console.error('Data view ID is required to save credentials');
      return;
    }
    try {
      await saveCredentials({ key, value: values }).unwrap();
    } catch (error) {
      // The error is the service's answer; the values are never part of it.
      console.error('Failed to save credentials:', (error as { status?: unknown })?.status ?? 'request failed');
      return;
    }
    // The artifact runs again with them; what the page shows is left alone
    // once the user has gone to another view.
    if (alive.current) {
      setTab('preview');
      void artifactsQuery.refetch();
    }
    if (selected) void run(selected.id, true);
  };

  if (conversationId === '') {
    return (
      <Flex className="page data-view-detail" align="center" justify="center" data-testid="data-view-detail">
        <Text color="gray">Loading conversation...</Text>
      </Flex>
    );
  }

  return (
    <div className="page data-view-detail" data-testid="data-view-detail">
      <Conversation
        // What is typed, sent or shown as failed in one data view's
        // conversation stays with it when the user opens another.
        key={dataViewId}
        dataViewId={dataViewId}
        conversationId={conversationId}
        appArtifactId={appArtifactId}
        artifacts={artifacts}
        artifactsLoaded={artifactsQuery.isSuccess}
        selectedArtifactId={selectedId}
        onSelectArtifact={select}
      />
      <ArtifactPanel
        dataViewId={dataViewId}
        artifacts={artifacts}
        selected={selected}
        appArtifactId={appArtifactId}
        onSelect={select}
        tab={tab}
        onTab={setTab}
        preview={preview}
        configured={configured}
        savingCredentials={saveState.isLoading}
        credentialsError={credentialsError}
        onSaveCredentials={(values) => void onSaveCredentials(values)}
        onRefresh={() => selected && void run(selected.id, false)}
        onExecuteArtifact={onExecuteArtifact}
      />
    </div>
  );
}
