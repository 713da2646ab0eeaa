// The component navigation of a project: the app summary, the setup and
// components entries, the charts with their "Add" button, and the delete of
// a component.

import './workspace.css';
import { AlertDialog, Button, Flex, Heading, IconButton, Spinner, Text, Tooltip } from '@radix-ui/themes';
import { useRef, useState } from 'react';
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks';
import { setIsViewingPreviousVersion, useGuardedNavigate } from '../frame';
import { componentsApi, setIsAddChartModalOpen } from '../editors';
import { getSelectedProjectId, setSelectedComponentKey } from '../projects';
import { isInProgress, isNotGenerated, type ComponentEntry } from './projectRules';
import { NewChartGateTooltip } from './NewChartGateTooltip';
import { usePreviewReload } from './preview/PreviewReload';
import { useWorkspaceData } from './useWorkspaceData';

export const COMPONENT_DESCRIPTIONS: Record<string, string> = {
  data: "Connect and configure your app's data source",
  theme: 'Customize colors, fonts, and visual styling',
  filter_component: 'Add global filters to control data display across your app',
  data_cards: 'Create summary cards to highlight key metrics',
  data_table: 'Your data displayed in a sortable, searchable table format',
};

function Entry({
  entry,
  selected,
  failing,
  deleteDisabled,
  onOpen,
  onDelete,
}: {
  entry: ComponentEntry;
  selected: boolean;
  failing: boolean;
  deleteDisabled: boolean;
  onOpen: () => void;
  onDelete: () => void;
}) {
  const notGenerated = isNotGenerated(entry.status);
  const busy = isInProgress(entry.status);
  const description = COMPONENT_DESCRIPTIONS[entry.key];
  // Without a description the tooltip repeats the name, so it opens only
  // when the name is cut off (measured as it is about to open).
  const name = useRef<HTMLSpanElement>(null);
  const [tooltipOpen, setTooltipOpen] = useState(false);
  const cutOff = () => name.current !== null && name.current.scrollWidth > name.current.clientWidth;
  return (
    <Flex align="center" gap="1" className="sidebar-entry" data-selected={selected || undefined}>
      <Tooltip
        content={description ?? entry.name}
        open={tooltipOpen}
        onOpenChange={(open) => setTooltipOpen(open && (description !== undefined || cutOff()))}
      >
        <button
          type="button"
          className="sidebar-entry-button"
          aria-current={selected ? 'page' : undefined}
          disabled={notGenerated}
          onClick={onOpen}
        >
          {busy && <Spinner size="1" />}
          {/* The mark stands under the name, which keeps the entry's width:
              beside it, a long name would be cut to a few letters. */}
          <span className="sidebar-entry-label">
            <Text truncate ref={name}>
              {entry.name}
            </Text>
            {notGenerated && (
              <Text size="1" color="gray">
                {' '}
                (not generated)
              </Text>
            )}
          </span>
          {failing && !busy && !notGenerated && (
            <Text size="1" color="red" aria-label="Has errors">
              {' '}
              ●
            </Text>
          )}
        </button>
      </Tooltip>
      {entry.can_delete && (
        <IconButton size="1" variant="ghost" aria-label="Delete component" disabled={deleteDisabled} onClick={onDelete}>
          ×
        </IconButton>
      )}
    </Flex>
  );
}

export function WorkspaceSidebar() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const navigate = useGuardedNavigate();
  const projectId = useAppSelector(getSelectedProjectId);
  const selectedKey = useAppSelector((s) => s.project.selected_component_id);
  const app = useAppSelector((s) => s.routing.app);
  const data = useWorkspaceData(projectId);
  const reload = usePreviewReload();
  const [deleting, setDeleting] = useState<ComponentEntry | null>(null);
  // Per component asked about: the question about another one, while a
  // delete is on its way, is ready to be answered; asked again about the one
  // being deleted, it shows that delete under way.
  const [deleteComponent, deletion] = componentsApi.useDeleteComponentMutation({
    fixedCacheKey: `deleteComponent${projectId ?? ''}/${deleting?.key ?? ''}`,
  });
  if (projectId === null) return null;

  const failing = new Set(data.failures.map((f) => f.component_key));
  const open = (key: string) => {
    if (navigate(`component-details/${key}`, { componentKey: key })) dispatch(setSelectedComponentKey(key));
  };
  const isChart = (entry: ComponentEntry) => (data.list?.charts ?? []).some((c) => c.key === entry.key);
  const entry = (e: ComponentEntry) => (
    <Entry
      key={e.key}
      entry={e}
      selected={app === 'component-details' && selectedKey === e.key}
      failing={failing.has(e.key)}
      deleteDisabled={isChart(e) && data.gate.prevented}
      onOpen={() => open(e.key)}
      onDelete={() => setDeleting(e)}
    />
  );
  const setup = [data.list?.theme].filter((e): e is ComponentEntry => Boolean(e));
  const parts = [data.list?.filter_component, data.list?.data_cards, data.list?.data_table].filter(
    (e): e is ComponentEntry => Boolean(e),
  );
  const kind = deleting && isChart(deleting) ? 'chart' : 'component';

  const confirmDelete = async () => {
    const doomed = deleting;
    if (!doomed) return;
    reload.startReload();
    try {
      await deleteComponent({ projectId, componentKey: doomed.key }).unwrap();
      // Only where it is still shown: the user may have gone to another
      // component or project while the delete was on its way.
      const now = store.getState().project;
      if (now.selected_project_id === projectId && now.selected_component_id === doomed.key) {
        // Any older version of it that was viewed went with it: nothing is
        // left for the guard to keep.
        dispatch(setIsViewingPreviousVersion(false));
        dispatch(setSelectedComponentKey(null));
        navigate('project-details');
      }
      setDeleting((open) => (open === doomed ? null : open));
    } catch (error) {
      console.error('Failed to delete component:', error);
      reload.endReload();
    }
  };

  return (
    <nav aria-label="Components" className="workspace-sidebar">
      <Tooltip content="Preview your app as users will see it">
        <button
          type="button"
          className="sidebar-entry-button"
          aria-current={app === 'project-details' ? 'page' : undefined}
          onClick={() => {
            if (navigate('project-details')) dispatch(setSelectedComponentKey(null));
          }}
        >
          App Summary
          {data.hasAppErrors && (
            <Text size="1" color="red" aria-label="Has errors">
              {' '}
              ●
            </Text>
          )}
        </button>
      </Tooltip>
      <Heading as="h3" size="2" mt="3">
        Setup
      </Heading>
      {setup.map(entry)}
      <Heading as="h3" size="2" mt="3">
        Components
      </Heading>
      {parts.map(entry)}
      <Flex justify="between" align="center" mt="3">
        <Heading as="h3" size="2">
          Charts
        </Heading>
        <NewChartGateTooltip gate={data.gate} hint="Add a chart">
          <Button
            size="1"
            variant="soft"
            disabled={data.gate.prevented}
            onClick={() => dispatch(setIsAddChartModalOpen(true))}
          >
            Add
          </Button>
        </NewChartGateTooltip>
      </Flex>
      {(data.list?.charts ?? []).map(entry)}

      <AlertDialog.Root open={deleting !== null} onOpenChange={(o) => !o && setDeleting(null)}>
        <AlertDialog.Content maxWidth="420px">
          <AlertDialog.Title>{kind === 'chart' ? 'Delete Chart' : 'Delete Component'}</AlertDialog.Title>
          <AlertDialog.Description>
            Are you sure you want to delete the {deleting?.name} {kind}? This action cannot be undone.
          </AlertDialog.Description>
          <Flex justify="end" gap="2" mt="4">
            <AlertDialog.Cancel>
              <Button variant="soft" color="gray">
                Cancel
              </Button>
            </AlertDialog.Cancel>
            <Button color="red" disabled={deletion.isLoading} onClick={() => void confirmDelete()}>
              {deletion.isLoading ? 'Deleting...' : 'Delete'}
            </Button>
          </Flex>
        </AlertDialog.Content>
      </AlertDialog.Root>
    </nav>
  );
}
