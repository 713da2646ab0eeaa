// One component of the project: its prompt beside its outputs (the preview
// of that component alone, its generated description, its code, its logs) and its
// version history, with the guard on leaving an older version.

import '../../ui/toolkitStyles';
import {
  Button,
  Callout,
  Dialog,
  DropdownMenu,
  Flex,
  IconButton,
  Spinner,
  Tabs,
  Text,
  Tooltip,
} from '@radix-ui/themes';
import { Suspense, useEffect, useRef, useState } from 'react';
import { CodeEditor } from '../../ui/codeEditor/CodeEditor';
import { CopyButton } from '../../ui/CopyButton';
import { LoadingIndicator } from '../../ui/LoadingIndicator';
import { useTextDraft } from '../../ui/useTextDraft';
import { PromptEditor, useComponentPress, usePromptDraft, useRemixPending } from '../editors';
import { requestErrorText } from '../../clients/requestError';
import { componentsApi, getLayoutMode, setLayoutMode } from '../editors';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { getColorScheme } from '../../app/themeSlice';
import { navigateTo } from '../../app/navigation';
import { getSelectedProjectId, setSelectedComponentKey, setSelectedProjectId } from '../projects';
import { getPendingNavigation, setPendingNavigation } from '../frame';
import {
  AppErrorBanner,
  PreviewLogsDialog,
  PreviewPane,
  usePreviewReload,
  useAppPreviewStartup,
  useWorkspaceData,
} from '../workspace';
import { LogsTab } from './LogsTab';
import { ThemePreview } from './ThemePreview';
import { availableTabs, busyTabs, descriptionSections, resolveTab, TAB_TITLES, type TabId } from './tabs';
import { useVersions } from './useVersions';
import { editTypeLabel, guardSteps, restoreTooltip, versionAge, versionLabel, type GuardChoice } from './versions';

export const COMPONENT_POLL_MS = 3000;
export const CODE_SAVE_DELAY_MS = 2000;
export const FAILURES_REFRESH_DELAY_MS = 300;

const CODE_DRAFT_TEXTS = {
  failureLog: 'Failed to update component code:',
  failedText: 'Failed to save component code. Please try again.',
};

const TAB_INFO: Partial<Record<TabId, string>> = {
  description:
    "AI generated description of the code's behavior and details. Copy and paste parts of the Description into the prompt to change or lock down the behavior.",
  logs: 'Logs are messages emitted from the code as it runs. New logs appear when you view and interact with the Preview.',
};

function GuardDialog({
  onChoice,
  restoring,
  failure,
}: {
  onChoice: (choice: GuardChoice) => void;
  restoring: boolean;
  failure: string | null;
}) {
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onChoice('stay')}>
      <Dialog.Content maxWidth="460px">
        <Dialog.Title>Unsaved Version Preview</Dialog.Title>
        <Dialog.Description>
          You are viewing an older version of this component. Would you like to restore this version before navigating
          away, or discard and return to the latest version?
        </Dialog.Description>
        {failure && (
          <Text color="red" role="alert" size="2">
            {failure}
          </Text>
        )}
        <Flex justify="end" gap="2" mt="4">
          <Button variant="soft" color="gray" onClick={() => onChoice('stay')}>
            Stay Here
          </Button>
          <Button variant="soft" onClick={() => onChoice('discard')}>
            Discard & Continue
          </Button>
          <Button disabled={restoring} onClick={() => onChoice('restore')}>
            {restoring ? 'Restoring...' : 'Restore & Continue'}
          </Button>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}

export default function ComponentDetailPage() {
  const projectId = useAppSelector(getSelectedProjectId);
  const componentKey = useAppSelector((s) => s.project.selected_component_id);
  useAppPreviewStartup();
  // The tab the user chose outlives the component: the next one opens on it
  // too, or on its fallback where that component lacks it.
  const [tab, setTab] = useState<TabId>('preview');
  if (projectId === null || componentKey === null) return null;
  return (
    <ComponentDetail
      key={`${projectId}/${componentKey}`}
      projectId={projectId}
      componentKey={componentKey}
      tab={tab}
      onTabChange={setTab}
    />
  );
}

function ComponentDetail({
  projectId,
  componentKey,
  tab,
  onTabChange: setTab,
}: {
  projectId: string;
  componentKey: string;
  tab: TabId;
  onTabChange: (tab: TabId) => void;
}) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const layoutMode = useAppSelector(getLayoutMode);
  const dark = useAppSelector((s) => getColorScheme(s) === 'dark');
  const pending = useAppSelector(getPendingNavigation);
  const reload = usePreviewReload();
  const workspace = useWorkspaceData(projectId);
  const arg = { projectId, componentKey };
  const [polling, setPolling] = useState(COMPONENT_POLL_MS);
  const component = componentsApi.useGetComponentQuery(arg, { pollingInterval: polling, skipPollingIfUnfocused: true });
  const record = component.data?.component;
  const status = (record?.status as string | null | undefined) ?? null;
  const [updateCode] = componentsApi.useUpdateComponentCodeMutation();
  const draft = useTextDraft(
    record?.implementation_content ?? '',
    (code) => updateCode({ projectId, componentKey, code }).unwrap(),
    CODE_SAVE_DELAY_MS,
    CODE_DRAFT_TEXTS,
  );
  const promptDraft = usePromptDraft({ prompt: record?.prompt ?? '', projectId, componentKey });
  // A restore goes out after the saves of the code and the prompt typed
  // before it, which would otherwise land on the restored version.
  const versions = useVersions(projectId, componentKey, {
    before: async () => {
      await draft.flush();
      await promptDraft.flush();
    },
    after: () => {
      draft.storedReplaced();
      promptDraft.storedReplaced();
    },
  });
  const [syncCode, syncState] = componentsApi.useSyncComponentCodeMutation();
  const codeSave = useComponentPress('codeSave', projectId, componentKey);
  const remixPending = useRemixPending(projectId, componentKey);
  const [collapsed, setCollapsed] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [guardFailure, setGuardFailure] = useState<string | null>(null);
  const [logsOpen, setLogsOpen] = useState(false);

  // Polled until the component settles; a new record of another status polls again.
  useEffect(() => {
    setPolling(status === 'complete' || status === 'error' ? 0 : COMPONENT_POLL_MS);
  }, [status]);

  const busy = busyTabs({
    status,
    remixPending,
    codeSyncPending: syncState.isLoading,
    reloading: reload.reloading,
    versionPreviewPending: versions.previewPending,
  });

  // When the preview stops being busy, the failures are read again shortly after.
  const wasBusy = useRef(busy.preview);
  const previousStatus = useRef(status);
  const { refetchFailures } = workspace;
  useEffect(() => {
    const settled =
      (wasBusy.current && !busy.preview) || (previousStatus.current === 'generating' && status === 'complete');
    wasBusy.current = busy.preview;
    previousStatus.current = status;
    if (!settled) return;
    const timer = setTimeout(() => void refetchFailures(), FAILURES_REFRESH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [busy.preview, status, refetchFailures]);

  if (component.isError && !record) {
    return (
      <section className="page" aria-label="Component details">
        <Flex direction="column" align="center" gap="2" p="6">
          <Text>Failed to load component</Text>
          <Button onClick={() => void component.refetch()}>Retry</Button>
        </Flex>
      </section>
    );
  }
  if (!record) {
    return (
      <section className="page" aria-label="Component details" aria-busy="true">
        <Flex justify="center" p="6">
          <Spinner size="3" aria-label="Loading component" />
        </Flex>
      </section>
    );
  }

  const type = record.type as string | undefined;
  const viewed = versions.viewed;
  const spec = viewed ? viewed.spec : ((record.spec_content as string | null | undefined) ?? null);
  const tabs = availableTabs(type, Boolean(spec));
  const shownTab = resolveTab(tab, tabs);
  const code = viewed ? viewed.code : draft.text;
  const codeEditsAllowed = !record.disable_code_edits;
  const unsaved =
    codeEditsAllowed && !busy.regenerating && !syncState.isLoading && (draft.edited || Boolean(record.code_edits));
  const showSave = shownTab === 'code' && unsaved && !viewed;
  const filename = (record.filename as string | undefined) ?? '';

  // From the press to the sync's answer, the save it waits for included: a
  // second press would apply the code twice.
  const onSave = () =>
    codeSave.press(async () => {
      setSyncError(null);
      if (!(await draft.flush())) return;
      try {
        await syncCode(arg).unwrap();
      } catch (error) {
        setSyncError(requestErrorText(error, 'Failed to sync component code. Please try again.'));
      }
    });

  const onGuardChoice = async (choice: GuardChoice) => {
    if (!pending || !viewed) {
      dispatch(setPendingNavigation(null));
      return;
    }
    setGuardFailure(null);
    for (const step of guardSteps(choice, pending, viewed.id)) {
      if (step.type === 'drop-pending') dispatch(setPendingNavigation(null));
      // The clear takes its turn after the version's own preview request,
      // which a stalled service may never answer: going does not wait for
      // it, or the user could not leave.
      if (step.type === 'clear-version-preview') void versions.backToLatest();
      if (step.type === 'restore-version') {
        const outcome = await versions.restore();
        if (outcome === 'superseded') return;
        if (outcome === 'failed') {
          setGuardFailure('Failed to restore version. You can try again or discard changes.');
          return;
        }
      }
      // The user may have chosen to stay, or gone elsewhere, while a restore
      // waited its turn.
      if (step.type === 'go' && store.getState().frame.pendingNavigation !== pending) return;
      if (step.type === 'go') {
        dispatch(setPendingNavigation(null));
        if (step.selection.clearProject) dispatch(setSelectedProjectId(null));
        if (step.selection.clearComponent) dispatch(setSelectedComponentKey(null));
        if (step.selection.selectComponent) dispatch(setSelectedComponentKey(step.selection.selectComponent));
        dispatch(navigateTo(step.target));
      }
    }
  };

  const layoutSwitch = (
    <Flex gap="1">
      <IconButton
        size="1"
        variant={layoutMode === 'vertical' ? 'solid' : 'soft'}
        aria-label="Vertical layout (stacked)"
        onClick={() => (dispatch(setLayoutMode('vertical')), setCollapsed(false))}
      >
        ☰
      </IconButton>
      <IconButton
        size="1"
        variant={layoutMode === 'horizontal' ? 'solid' : 'soft'}
        aria-label="Horizontal layout (side-by-side)"
        onClick={() => (dispatch(setLayoutMode('horizontal')), setCollapsed(false))}
      >
        ◫
      </IconButton>
      {layoutMode === 'vertical' && (
        <IconButton
          size="1"
          variant="soft"
          aria-label={collapsed ? 'Expand prompt' : 'Collapse prompt'}
          onClick={() => setCollapsed(!collapsed)}
        >
          {collapsed ? '▾' : '▴'}
        </IconButton>
      )}
    </Flex>
  );

  const shownVersion = viewed ?? versions.newest;
  return (
    <section
      className="page component-detail"
      data-testid="page"
      aria-label="Component details"
      data-layout={layoutMode}
    >
      <Flex direction={layoutMode === 'horizontal' ? 'row' : 'column'} gap="3" p="3" height="100%">
        {!record.hide_prompt && (
          <div
            className="prompt-panel"
            style={
              layoutMode === 'horizontal' ? { width: '37%', minWidth: 300 } : { height: collapsed ? 'auto' : '30%' }
            }
          >
            <PromptEditor
              component={record}
              projectId={projectId}
              componentKey={componentKey}
              headerActions={layoutSwitch}
              collapsed={collapsed}
              viewingPreviousVersion={viewed !== null}
              previousPrompt={viewed?.prompt}
              draft={promptDraft}
            />
          </div>
        )}
        <Flex direction="column" flexGrow="1" className="outputs">
          <AppErrorBanner
            failure={workspace.failures.find((f) => f.component_key === componentKey) ?? null}
            title={componentKey}
            onViewLogs={() => setLogsOpen(true)}
          />
          {viewed && (
            <Callout.Root color="amber" role="status" mb="2">
              <Callout.Text>Viewing a previous version</Callout.Text>
              <Flex gap="2">
                <Button size="1" variant="soft" onClick={() => void versions.backToLatest()}>
                  Back to latest
                </Button>
                <Tooltip content={restoreTooltip(versions.newest?.order_number ?? viewed.order_number)}>
                  <Button size="1" disabled={versions.restoring} onClick={() => void versions.restore()}>
                    Instantly restore
                  </Button>
                </Tooltip>
              </Flex>
            </Callout.Root>
          )}
          <Tabs.Root value={shownTab} onValueChange={(v) => setTab(v as TabId)}>
            <Flex justify="between" align="center">
              <Tabs.List>
                {tabs.map((t) => (
                  <Tooltip
                    key={t}
                    content={
                      t === 'code'
                        ? codeEditsAllowed
                          ? 'Edit and customize component source code'
                          : 'View component source code (read-only)'
                        : (TAB_INFO[t] ?? TAB_TITLES[t])
                    }
                  >
                    {/* The tooltip marks its target with its own state, which
                        on the tab itself would hide which tab is shown. */}
                    <span className="tab-tooltip-target">
                      <Tabs.Trigger value={t}>
                        {TAB_TITLES[t]}
                        {busy[t] && <Spinner size="1" ml="1" />}
                        {t === 'code' && unsaved && (
                          <Tooltip content="Your changes to the code haven't been saved yet. Use the save button to update the preview and description.">
                            <span aria-label="Unsaved changes"> ●</span>
                          </Tooltip>
                        )}
                      </Tabs.Trigger>
                    </span>
                  </Tooltip>
                ))}
              </Tabs.List>
              <Flex gap="2" align="center">
                <LoadingIndicator active={busy.timing} />
                {showSave && (
                  <Button
                    size="1"
                    disabled={syncState.isLoading || busy.regenerating || codeSave.busy}
                    onClick={() => void onSave()}
                  >
                    {syncState.isLoading ? <Spinner size="1" /> : 'Save'}
                  </Button>
                )}
                {versions.versions.length > 0 && shownVersion && (
                  <DropdownMenu.Root>
                    <DropdownMenu.Trigger>
                      <Button size="1" variant="soft" aria-label="Version history">
                        {versionLabel(shownVersion.order_number)}
                      </Button>
                    </DropdownMenu.Trigger>
                    <DropdownMenu.Content>
                      <DropdownMenu.Label>VERSION HISTORY</DropdownMenu.Label>
                      {versions.versions.map((v) => (
                        <DropdownMenu.Item key={v.id} onSelect={() => void versions.choose(v)}>
                          {versionLabel(v.order_number)} · {versionAge(v.created_at, Date.now())} ·{' '}
                          {editTypeLabel(v.edit_type)}
                        </DropdownMenu.Item>
                      ))}
                    </DropdownMenu.Content>
                  </DropdownMenu.Root>
                )}
              </Flex>
            </Flex>
            <Tabs.Content value="preview" className="tab-body">
              {busy.preview ? (
                <Spinner size="3" />
              ) : type === 'theme' ? (
                <ThemePreview projectId={projectId} componentKey={componentKey} />
              ) : (
                <div style={{ height: 520 }}>
                  <PreviewPane projectId={projectId} componentId={componentKey} generating={false} />
                </div>
              )}
            </Tabs.Content>
            <Tabs.Content value="description" className="tab-body">
              {busy.description ? (
                <Spinner size="3" />
              ) : descriptionSections(spec).length === 0 ? (
                <Text color="gray">No description content available.</Text>
              ) : (
                <Flex direction="column" gap="2">
                  <Flex justify="end">
                    <CopyButton text={spec ?? ''} label="Copy all" />
                  </Flex>
                  {descriptionSections(spec).map((section, i) => (
                    <Flex key={i} gap="2" align="start" className="spec-section">
                      <pre className="plain-text">{section}</pre>
                      <CopyButton text={section} label="Copy" />
                    </Flex>
                  ))}
                </Flex>
              )}
            </Tabs.Content>
            <Tabs.Content value="code" className="tab-body">
              {busy.regenerating || status === 'patching_code' ? (
                <Flex direction="column" gap="1" aria-busy="true">
                  {Array.from({ length: 10 }, (_, i) => (
                    <div key={i} className="code-skeleton-line" style={{ marginLeft: (i % 3) * 16 }} />
                  ))}
                </Flex>
              ) : (
                <>
                  {draft.setAside !== null && !viewed && (
                    <Callout.Root color="amber" role="status" aria-label="Unsaved edits set aside" mb="2" size="1">
                      <Callout.Text>The code changed before your edits were saved; they are set aside.</Callout.Text>
                      <Flex gap="2">
                        <Button size="1" variant="soft" onClick={draft.bringBack}>
                          Bring back my edits
                        </Button>
                        <Button size="1" variant="soft" color="gray" onClick={draft.discardSetAside}>
                          Discard my edits
                        </Button>
                      </Flex>
                    </Callout.Root>
                  )}
                  <CodeEditor
                    label="Component code"
                    language="python"
                    value={code}
                    readOnly={viewed !== null || !codeEditsAllowed}
                    dark={dark}
                    onChange={draft.change}
                    onBlur={() => void draft.flush()}
                  />
                  {(draft.saveError ?? syncError) && (
                    <Text color="red" role="alert">
                      {draft.saveError ?? syncError}
                    </Text>
                  )}
                </>
              )}
            </Tabs.Content>
            <Tabs.Content value="logs" className="tab-body">
              {shownTab === 'logs' && (
                <LogsTab projectId={projectId} componentId={String(record.id ?? componentKey)} filename={filename} />
              )}
            </Tabs.Content>
          </Tabs.Root>
        </Flex>
      </Flex>
      <Suspense fallback={null}>
        {logsOpen && <PreviewLogsDialog projectId={projectId} onClose={() => setLogsOpen(false)} />}
      </Suspense>
      {pending && viewed && (
        <GuardDialog onChoice={(c) => void onGuardChoice(c)} restoring={versions.restoring} failure={guardFailure} />
      )}
    </section>
  );
}
