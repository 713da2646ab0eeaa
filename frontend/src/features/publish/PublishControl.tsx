// The "Publish" control of the project pages' header and its panel: the
// deployment's status, the other-platform notice, the cloud visibility, the
// published app's links and the publish button.

import { Button, Flex, Link, Popover, RadioGroup, Text, Tooltip } from '@radix-ui/themes';
import { useEffect, useMemo, useRef, useState } from 'react';
import { ShellWrapper } from '../../shell/ShellWrapper';
import { TooltipTarget } from '../../ui/TooltipTarget';
import { openLink } from '../../ui/openExternal';
import { settingsApi, useExternalLinks } from '../signIn';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { fetchProjectData, getFailedUpload, uploadFailureTold } from '../projects';
import {
  FAILURE_STATUSES,
  isInProgress,
  isPublishedOn,
  PLATFORM_NAMES,
  platformOf,
  relevantDeployment,
  statusLine,
  type AppDetails,
  type Platform,
} from './deploymentStatus';
import { publishApp } from './publishApp';
import { deploymentsOf, projectIdOf, useDeploymentStatus } from './useDeploymentStatus';

// Required, so that a page that forgets one cannot leave publishing open
// while it should be closed.
export interface PublishControlProps {
  viewingPreviousVersion: boolean;
  // Every component generated and no generation task running.
  isIdle: boolean;
  hasComponents: boolean;
}

const PUBLISHING = new Set(['UPLOADING', 'BUILDING', 'STARTING']);
const COPIED_MS = 1500;

function disabledReason(props: PublishControlProps, status: string | null): string | null {
  if (props.viewingPreviousVersion) return 'Cannot publish while viewing a previous component version';
  if (status !== null && PUBLISHING.has(status)) return 'Publishing in progress...';
  if (!props.isIdle) return 'Generating app components...';
  if (!props.hasComponents) return 'Add charts to your app before publishing';
  return null;
}

export function PublishControl({ viewingPreviousVersion, isIdle, hasComponents }: PublishControlProps) {
  useDeploymentStatus();
  useProjectRecord();
  const [open, setOpen] = useState(false);
  const status = useAppSelector((s) => s.project.deployment.status);
  const reason = disabledReason({ viewingPreviousVersion, isIdle, hasComponents }, status);
  // The panel stays open while a publish runs; only opening it needs the
  // control enabled. The wrapper keeps the tooltip on a disabled button.
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tooltip content={reason ?? ''} open={reason ? undefined : false}>
        <TooltipTarget disabled={Boolean(reason)}>
          <Popover.Trigger>
            <Button disabled={reason !== null && !open} data-testid="publish-button">
              Publish
            </Button>
          </Popover.Trigger>
        </TooltipTarget>
      </Tooltip>
      <Popover.Content width="432px" maxWidth="432px" aria-label="Publish app">
        <PublishPanel />
      </Popover.Content>
    </Popover.Root>
  );
}

// The selected project's record (with its deployments), read once per
// selection when nobody has read it yet.
function useProjectRecord(): void {
  const dispatch = useAppDispatch();
  const projectId = useAppSelector((s) => s.project.selected_project_id);
  const loaded = useAppSelector((s) => s.project.selectedProject.status);
  useEffect(() => {
    if (projectId && loaded === 'idle') void dispatch(fetchProjectData({ projectId }));
  }, [dispatch, projectId, loaded]);
}

function detailsPrivacy(answer: unknown): boolean | null {
  const app = (answer as AppDetails | undefined)?.app;
  return typeof app?.is_view_private === 'boolean' ? app.is_view_private : null;
}

export function PublishPanel() {
  const store = useAppStore();
  const dispatch = useAppDispatch();
  const links = useExternalLinks();
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const method = useAppSelector((s) => s.auth.authMethod);
  const deploymentState = useAppSelector((s) => s.project.deployment);
  // A publish that failed while the user was on another project is told in
  // this opening of the panel, as it would have been had the user stayed
  // (until a new publish starts here); then it has been told.
  const selectedId = useAppSelector((s) => s.project.selected_project_id);
  const [failedAway, setFailedAway] = useState(() => getFailedUpload(store.getState(), selectedId));
  useEffect(() => {
    if (failedAway === null || selectedId === null) return;
    dispatch(uploadFailureTold(selectedId));
  }, [dispatch, failedAway, selectedId]);
  const tellFailedAway = failedAway !== null && !isInProgress(deploymentState.status);
  const status = tellFailedAway ? 'BUILD_FAILED' : deploymentState.status;
  const error = tellFailedAway ? failedAway : deploymentState.error;
  const platform: Platform = platformOf(method ?? 'VELMORA_CLOUD');
  const projectId = projectIdOf(project);
  const deployment = relevantDeployment(deploymentsOf(project), platform);
  const published = isPublishedOn(deployment, platform);
  const appId = deployment?.app_id ?? null;
  const isCloud = platform === 'velmora_cloud';

  // Cloud visibility: before the first publish only the request's choice.
  const [chosenPrivate, setChosenPrivate] = useState(false);
  // The app's change, kept in the store: the panel closed and opened again
  // while it is on its way shows it still under way (the choice cannot be
  // sent twice), then what came of it.
  const metadataKey = `updatePublishedAppMetadata${appId ?? ''}`;
  const [updateMetadata, metadataState] = settingsApi.endpoints.updatePublishedAppMetadata.useMutation({
    fixedCacheKey: metadataKey,
  });
  const updating = metadataState.isLoading;
  const visibilityError = metadataState.isError;
  // Told in this opening of the panel; opened again, the app's details read
  // after the change tell it.
  const [visibilityChange, setVisibilityChange] = useState<{ isPrivate: boolean; at: Date } | null>(null);
  const details = settingsApi.endpoints.getPublishedAppDetails.useQuery(
    { app_id: appId ?? '', project_id: projectId ?? '' },
    { skip: !isCloud || !published || !appId },
  );
  const publishedPrivate = published && isCloud ? detailsPrivacy(details.data) : null;
  const isViewPrivate = published ? publishedPrivate : chosenPrivate;

  const [appUrl, setAppUrl] = useState<string | null>(null);
  const runningWell = published && status !== null && !isInProgress(status) && !FAILURE_STATUSES.has(status);
  useEffect(() => {
    setAppUrl(null);
    if (!runningWell || !deployment?.app_id) return;
    let live = true;
    links.deployment.getAppUrl({ ...deployment, app_id: deployment.app_id }).then(
      (url) => live && setAppUrl(url),
      (failure: unknown) => console.error('Failed to open app URL:', failure),
    );
    return () => {
      live = false;
    };
  }, [runningWell, deployment?.app_id, deployment?.host, links]);

  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const settingsUrl = deployment?.app_id
    ? links.deployment.getSettingsUrl({ ...deployment, app_id: deployment.app_id })
    : null;
  const openSettings = () => {
    if (settingsUrl) void openLink(settingsUrl, 'Failed to open app settings URL:');
  };

  const line = useMemo(
    () =>
      statusLine({
        platform,
        published,
        status,
        error,
        appId,
        publishedAt: deployment?.updated_at ?? deployment?.created_at ?? null,
        isViewPrivate,
        visibilityChange,
        visibilityPending: updating,
      }),
    [platform, published, status, error, appId, deployment, isViewPrivate, visibilityChange, updating],
  );

  const changeVisibility = async (value: string) => {
    const makePrivate = value === 'private';
    if (!published || !appId) {
      setChosenPrivate(makePrivate);
      return;
    }
    // Read at the press itself: a second one may come before the render.
    if (settingsApi.endpoints.updatePublishedAppMetadata.select(metadataKey)(store.getState()).isLoading) return;
    try {
      await updateMetadata({ app_id: appId, metadata: { is_view_private: makePrivate } }).unwrap();
      setVisibilityChange({ isPrivate: makePrivate, at: new Date() });
    } catch (failure) {
      console.error('Failed to update app privacy:', failure);
    }
  };

  const otherPlatform =
    deployment && deployment.platform !== platform && (deployment.platform as Platform) in PLATFORM_NAMES
      ? PLATFORM_NAMES[deployment.platform as Platform]
      : null;
  const publishing = status === 'UPLOADING' || isInProgress(status);
  const showVisibility = isCloud && (!published || (details.isSuccess && publishedPrivate !== null));

  return (
    <Flex direction="column" gap="3" data-testid="publish-panel">
      {line ? (
        <Text size="2" data-testid="publish-status">
          {line.text}
          {line.viewLogs && settingsUrl ? (
            <>
              {' · '}
              <Link href="#" onClick={(e) => (e.preventDefault(), openSettings())}>
                View logs
              </Link>
            </>
          ) : null}
        </Text>
      ) : null}
      {otherPlatform ? (
        <Text size="2" color="amber">
          {`This app was previously published on ${otherPlatform}. Publishing here will deploy on ${PLATFORM_NAMES[platform]}.`}
        </Text>
      ) : null}
      {showVisibility ? (
        <Flex direction="column" gap="1">
          <Text size="2" weight="bold">
            App visibility
          </Text>
          <RadioGroup.Root
            value={isViewPrivate ? 'private' : 'public'}
            onValueChange={(value) => void changeVisibility(value)}
            disabled={details.isFetching || updating || publishing}
            aria-label="App visibility"
          >
            <RadioGroup.Item value="public">Public - Anyone can view</RadioGroup.Item>
            <RadioGroup.Item value="private">Private - Only you can view</RadioGroup.Item>
          </RadioGroup.Root>
          {visibilityError ? (
            <Text size="1" color="red">
              There was an issue setting app visibility. Please try again.
            </Text>
          ) : null}
        </Flex>
      ) : null}
      {runningWell && appUrl ? (
        <Flex gap="2">
          <Button
            variant="soft"
            onClick={() =>
              ShellWrapper.writeClipboardText(appUrl).then(
                () => {
                  setCopied(true);
                  clearTimeout(copiedTimer.current);
                  copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
                },
                (e: unknown) => console.error('Failed to copy link to clipboard:', e),
              )
            }
          >
            {copied ? 'Copied' : 'Copy app URL'}
          </Button>
          <Button variant="soft" onClick={() => void openLink(appUrl, 'Failed to open app URL:')}>
            View published app
          </Button>
        </Flex>
      ) : null}
      <Button
        disabled={publishing}
        onClick={() => {
          setFailedAway(null);
          void publishApp(() => store.getState(), dispatch, chosenPrivate);
        }}
      >
        {published ? 'Republish app' : 'Publish app'}
      </Button>
      {runningWell ? (
        <Button variant="ghost" onClick={openSettings}>
          App settings and logs
        </Button>
      ) : null}
    </Flex>
  );
}
