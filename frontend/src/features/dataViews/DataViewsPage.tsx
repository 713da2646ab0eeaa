// The list of data views: the saved ones with their details and actions,
// and the drafts still being built in their conversation.

import '../../ui/toolkitStyles';
import './dataViews.css';
import { AlertDialog, Button, Card, Flex, Heading, Skeleton, Tabs, Text, Tooltip } from '@radix-ui/themes';
import { useState } from 'react';
import { ENABLE_DUCKDB } from '../../clients/flags';
import { projectsApi } from '../projects';
import { dataViewsApi, type DataViewRecord } from '../projects';
import { useFeatureFlag } from '../signIn';
import { useAppDispatch, useAppStore } from '../../app/hooks';
import { markPlace, navigateTo } from '../../app/navigation';
import { setSelectedProjectId, useGetProjectsListQuery } from '../projects';

export interface DataViewItem extends DataViewRecord {
  key?: string;
  name?: string;
  code?: string | null;
  connection_type?: string | null;
  created_at?: string;
  updated_at?: string;
}

export function readDataViews(answer: unknown): DataViewItem[] {
  const list = Array.isArray(answer) ? answer : (answer as { data_views?: unknown } | undefined)?.data_views;
  return Array.isArray(list) ? (list as DataViewItem[]) : [];
}

export const isSaved = (view: DataViewItem) => typeof view.code === 'string' && view.code !== '';

interface ProjectUse {
  project_id: string;
  name?: string | null;
  data_views?: unknown;
}

// The projects whose data views include this one.
export function projectsUsing(projects: readonly ProjectUse[], dataViewId: string): ProjectUse[] {
  return projects.filter(
    (p) =>
      Array.isArray(p.data_views) &&
      p.data_views.some(
        (d) => d === dataViewId || (typeof d === 'object' && d !== null && (d as { id?: unknown }).id === dataViewId),
      ),
  );
}

function when(text: string | undefined): string {
  if (!text) return '';
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : at.toLocaleString();
}

function SavedCard({ view, onDelete }: { view: DataViewItem; onDelete: () => void }) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const [open, setOpen] = useState(false);
  const projects = useGetProjectsListQuery();
  const users = projectsUsing((projects.data ?? []) as unknown as ProjectUse[], view.id);
  // Kept in the store: back on the list, a project still being made from
  // this view keeps its control off.
  const [createProject, creating] = projectsApi.endpoints.createProjectFromDataView.useMutation({
    fixedCacheKey: `createProjectFromDataView${view.id}`,
  });

  const openProject = (projectId: string) => {
    dispatch(setSelectedProjectId(projectId));
    dispatch(navigateTo('project-details'));
  };

  const newProject = async () => {
    const stillHere = markPlace(store.getState);
    try {
      const answer = (await createProject({ dataViewId: view.id }).unwrap()) as { project_id?: string; id?: string };
      const id = answer?.project_id ?? answer?.id;
      if (typeof id === 'string' && stillHere()) openProject(id);
    } catch (error) {
      console.error('Failed to create project from data view:', error);
    }
  };

  return (
    <Card className="data-view-card" data-testid="data-view-card">
      <button type="button" className="data-view-card-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Text weight="bold">{view.name}</Text>
        <Text size="1" color="gray">
          {when(view.updated_at)}
        </Text>
      </button>
      {open && (
        <Flex direction="column" gap="2" mt="3">
          {view.connection_type && (
            <Text size="2">
              Connection type: <Text weight="medium">{view.connection_type}</Text>
            </Text>
          )}
          <Text size="2">Last modified: {when(view.updated_at)}</Text>
          <Flex gap="2" wrap="wrap" align="center">
            <Text size="2">Used in projects:</Text>
            {users.length === 0 ? (
              <Text size="2" color="gray">
                0 projects
              </Text>
            ) : (
              users.map((p) => (
                <Button key={p.project_id} size="1" variant="ghost" onClick={() => openProject(p.project_id)}>
                  {p.name ?? p.project_id}
                </Button>
              ))
            )}
          </Flex>
          <Flex gap="2" mt="2" wrap="wrap">
            <Tooltip content="Use this data view to create a brand new project">
              <Button size="1" disabled={creating.isLoading} onClick={() => void newProject()}>
                Create new project
              </Button>
            </Tooltip>
            <Button size="1" variant="soft" disabled>
              Duplicate
            </Button>
            <Button size="1" variant="soft" color="red" onClick={onDelete}>
              Delete
            </Button>
            <Button size="1" variant="soft" onClick={() => dispatch(navigateTo(`data-view-detail/${view.id}`))}>
              View/Edit
            </Button>
          </Flex>
        </Flex>
      )}
    </Card>
  );
}

export default function DataViewsPage() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const list = dataViewsApi.endpoints.listDataViews.useQuery();
  const duckdb = useFeatureFlag(ENABLE_DUCKDB).value;
  // Kept in the store: back on the list, a view still being made keeps the
  // controls that make one off.
  const [create, creating] = dataViewsApi.endpoints.createDataView.useMutation({ fixedCacheKey: 'createDataView' });
  const [remove, removing] = dataViewsApi.endpoints.deleteDataView.useMutation();
  const [deleting, setDeleting] = useState<DataViewItem | null>(null);
  const views = list.isSuccess ? readDataViews(list.data) : [];
  const saved = views.filter(isSaved);
  const drafts = views.filter((v) => !isSaved(v));

  const createView = async () => {
    const now = Date.now();
    const stillHere = markPlace(store.getState);
    try {
      const view = await create({
        key: `data_view_${now}`,
        name: `New Data View (${new Date(now).toLocaleString()})`,
        use_duckdb: duckdb,
      }).unwrap();
      if (stillHere()) dispatch(navigateTo(`data-view-detail/${view.id}`));
    } catch (error) {
      console.error('Failed to create data view:', error);
    }
  };

  const savedTab = () => {
    if (list.isLoading || list.isUninitialized)
      return [0, 1, 2].map((i) => <Skeleton key={i} height="64px" data-testid="data-view-placeholder" />);
    if (list.isError) return <Text color="red">Failed to load data views. Please try again.</Text>;
    if (saved.length === 0)
      return (
        <Flex direction="column" align="center" gap="2" className="data-views-empty">
          <Text weight="bold">No data views yet</Text>
          <Text color="gray" size="2">
            Use our AI chat to connect to your data source, explore your data, and create an app.
          </Text>
          <Button onClick={() => void createView()} disabled={creating.isLoading}>
            Create your first data view
          </Button>
        </Flex>
      );
    return saved.map((view) => <SavedCard key={view.id} view={view} onDelete={() => setDeleting(view)} />);
  };

  return (
    <section className="page data-views-page" data-testid="data-views-page">
      <Flex justify="between" align="center" mb="4">
        <div>
          <Heading as="h1" size="7">
            Data Views
          </Heading>
          <Text color="gray">Explore existing data views, or create a new one.</Text>
        </div>
        <Button onClick={() => void createView()} disabled={creating.isLoading}>
          Create Data View
        </Button>
      </Flex>
      <Tabs.Root defaultValue="saved">
        <Tabs.List>
          <Tabs.Trigger value="saved">Saved data views</Tabs.Trigger>
          <Tabs.Trigger value="drafts">Draft data views</Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="saved">
          <Flex direction="column" gap="3" mt="3">
            {savedTab()}
          </Flex>
        </Tabs.Content>
        <Tabs.Content value="drafts">
          <Flex direction="column" gap="3" mt="3">
            {drafts.length === 0 ? (
              <Flex direction="column" align="center" gap="2" className="data-views-empty">
                <Text weight="bold">No draft data views</Text>
                <Text color="gray" size="2">
                  Draft data views will appear here when you start creating them.
                </Text>
              </Flex>
            ) : (
              drafts.map((view) => (
                <Card key={view.id} asChild className="data-view-card" data-testid="draft-card">
                  <button type="button" onClick={() => dispatch(navigateTo(`data-view-detail/${view.id}`))}>
                    <Text weight="bold">{view.name}</Text>
                    <Text size="1" color="gray">
                      Started on: {when(view.created_at)}
                    </Text>
                  </button>
                </Card>
              ))
            )}
          </Flex>
        </Tabs.Content>
      </Tabs.Root>
      <AlertDialog.Root open={deleting !== null} onOpenChange={(open) => !open && setDeleting(null)}>
        <AlertDialog.Content maxWidth="460px">
          <AlertDialog.Title>Delete data view</AlertDialog.Title>
          <AlertDialog.Description size="2">
            Are you sure you want to delete the {deleting?.name} data view? Any app that uses this data view will be
            affected. This action cannot be undone.
          </AlertDialog.Description>
          <Flex gap="3" mt="4" justify="end">
            <AlertDialog.Cancel>
              <Button variant="soft" color="gray">
                Cancel
              </Button>
            </AlertDialog.Cancel>
            <Button
              color="red"
              disabled={removing.isLoading}
              onClick={() => {
                if (!deleting) return;
                remove({ dataViewId: deleting.id })
                  .unwrap()
                  .catch((error: unknown) => console.error('Failed to delete data view:', error))
                  .finally(() => setDeleting(null));
              }}
            >
              {removing.isLoading ? 'Deleting...' : 'Delete'}
            </Button>
          </Flex>
        </AlertDialog.Content>
      </AlertDialog.Root>
    </section>
  );
}
