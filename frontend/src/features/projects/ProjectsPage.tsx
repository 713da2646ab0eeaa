// The projects page: the user's projects with search, sort, tag and team
// filters, their editing, duplication and deletion, and the way into a new
// project. A user without projects goes straight into a new one.

import '../../ui/toolkitStyles';
import './projects.css';
import {
  AlertDialog,
  Button,
  Callout,
  Card,
  DropdownMenu,
  Flex,
  IconButton,
  Skeleton,
  Text,
  TextField,
} from '@radix-ui/themes';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ProjectCardActions } from './ProjectCard';
import { errorMessage } from '../../errors';
import { projectsApi, useGetProjectsListQuery } from './projectsEndpoints';
import { ENABLE_DATA_VIEWS } from '../../clients/flags';
import { requestErrorText } from '../../clients/requestError';
import { useFeatureFlag, useTeamSelection } from '../signIn';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { navigateTo } from '../../app/navigation';
import { setSelectedProjectId } from './projectSlice';
import { readLocal, STORAGE_KEYS, writeLocal } from '../../clients/storage';
import { EditProjectDialog } from './EditProjectDialog';
import { ProjectCard } from './ProjectCard';
import {
  cardAccess,
  displayName,
  filterProjects,
  knownTags as knownTagsOf,
  NO_TAGS,
  openTarget,
  type ProjectItem,
  type SortDirection,
  type SortField,
} from './projectList';
import { useNewProject } from './useNewProject';
import { clearNewProjectError, getNewProjectError } from './newProjectSlice';

const SORT_FIELDS: { value: SortField; label: string }[] = [
  { value: 'created', label: 'Created' },
  { value: 'updated', label: 'Updated' },
  { value: 'name', label: 'Name' },
];

function storedSortField(): SortField {
  const value = readLocal(STORAGE_KEYS.projectsSortField, 'Failed to read the projects sort field:');
  return value === 'updated' || value === 'name' || value === 'created' ? value : 'created';
}

function storedSortDirection(): SortDirection {
  const value = readLocal(STORAGE_KEYS.projectsSortDirection, 'Failed to read the projects sort direction:');
  return value === 'asc' ? 'asc' : 'desc';
}

const tagLabel = (tag: string) => (tag === NO_TAGS ? 'No Tags' : tag);

function NewProjectCard({ onClick, disabledReason }: { onClick: () => void; disabledReason?: string }) {
  return (
    <Card
      className="project-card new-project-card"
      role="button"
      tabIndex={disabledReason ? -1 : 0}
      aria-disabled={disabledReason ? true : undefined}
      title={disabledReason}
      onClick={disabledReason ? undefined : onClick}
      onKeyDown={(event) => {
        if (!disabledReason && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          onClick();
        }
      }}
    >
      <Text size="6" aria-hidden>
        +
      </Text>
      <Text size="3" weight="medium">
        New Project
      </Text>
    </Card>
  );
}

export default function ProjectsPage() {
  const dispatch = useAppDispatch();
  const list = useGetProjectsListQuery();
  const flags = useFeatureFlag(ENABLE_DATA_VIEWS);
  const teams = useTeamSelection();
  const { handleNewProject, creating, switchLoading } = useNewProject();
  const creationError = useAppSelector(getNewProjectError);
  const [updateProject] = projectsApi.useUpdateProjectMutation();
  const [duplicateProject] = projectsApi.useDuplicateProjectMutation();
  const [deleteProject] = projectsApi.useDeleteProjectMutation();

  const [search, setSearch] = useState('');
  const [sortField, setSortField] = useState<SortField>(storedSortField);
  const [sortDirection, setSortDirection] = useState<SortDirection>(storedSortDirection);
  const [tagFilters, setTagFilters] = useState<string[]>([]);
  const [actionError, setActionError] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  // The project whose edited details are being saved, and the one whose
  // save failed (its dialog says so and keeps what was typed).
  const [savingId, setSavingId] = useState<string | null>(null);
  const [saveFailedId, setSaveFailedId] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const autoStarted = useRef(false);
  // Whether the list was empty when the page first had it, and the user may
  // make a project. Only then is the user taken into a new project: a list
  // they emptied themselves (by deleting their last project) leaves them
  // here, and so does a creation their team refuses (its control says why).
  const openedEmpty = useRef<boolean | null>(null);

  const projects = useMemo(() => (list.data ?? []) as unknown as ProjectItem[], [list.data]);
  const known = useMemo(() => knownTagsOf(projects), [projects]);
  const shown = useMemo(
    () =>
      filterProjects(projects, {
        search,
        tags: tagFilters,
        teamsEnabled: teams.enabled,
        teamId: teams.selectedTeamId,
        sortField,
        sortDirection,
      }),
    [projects, search, tagFilters, teams.enabled, teams.selectedTeamId, sortField, sortDirection],
  );

  const loading = list.isLoading || flags.isLoading || switchLoading || teams.isLoading || creating;
  const listFailed = list.isError;

  // A user without projects is taken into a new one, once per visit.
  useEffect(() => {
    if (loading || listFailed || !list.isSuccess) return;
    openedEmpty.current ??= projects.length === 0 && teams.permission.allowed;
    if (!openedEmpty.current || autoStarted.current || projects.length > 0) return;
    autoStarted.current = true;
    void handleNewProject();
  }, [loading, listFailed, list.isSuccess, projects.length, teams.permission.allowed, handleNewProject]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        searchField.current?.focus();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const changeSortField = (field: SortField) => {
    setSortField(field);
    writeLocal(STORAGE_KEYS.projectsSortField, field, 'Failed to store the projects sort field:');
  };
  const toggleDirection = () => {
    const next = sortDirection === 'asc' ? 'desc' : 'asc';
    setSortDirection(next);
    writeLocal(STORAGE_KEYS.projectsSortDirection, next, 'Failed to store the projects sort direction:');
  };
  const addTagFilter = (tag: string) => setTagFilters((tags) => (tags.includes(tag) ? tags : [...tags, tag]));

  // A failed creation's text is the page's while it is shown: the next
  // action, or leaving the page, clears it.
  useEffect(() => () => void dispatch(clearNewProjectError()), [dispatch]);
  // The alert shows the newest failure.
  useEffect(() => {
    if (creationError !== null) setActionError(null);
  }, [creationError]);

  const act = async (run: () => Promise<unknown>, failure: string) => {
    setActionError(null);
    dispatch(clearNewProjectError());
    try {
      await run();
      return true;
    } catch (error) {
      console.error(`${failure}:`, errorMessage(error), error);
      setActionError(failure);
      return false;
    }
  };
  // One set of card actions for the page's life, so cards keep their props.
  const latest = useRef({ act, duplicateProject });
  latest.current = { act, duplicateProject };
  const cardActions = useMemo<ProjectCardActions>(
    () => ({
      onOpen: (project) => {
        dispatch(setSelectedProjectId(project.project_id));
        dispatch(navigateTo(openTarget(project)));
      },
      onEdit: (project) => {
        setSaveFailedId(null);
        setEditingId(project.project_id);
      },
      onDuplicate: (project) =>
        void latest.current.act(
          () => latest.current.duplicateProject({ projectId: project.project_id }).unwrap(),
          'Failed to duplicate project',
        ),
      onDelete: (project) => setDeletingId(project.project_id),
      onTagClick: (tag) => setTagFilters((tags) => (tags.includes(tag) ? tags : [...tags, tag])),
    }),
    [dispatch],
  );
  const editing = projects.find((p) => p.project_id === editingId) ?? null;
  const deleting = projects.find((p) => p.project_id === deletingId) ?? null;
  const createRefused = teams.permission.allowed ? undefined : teams.permission.reason;
  const newProjectCard = <NewProjectCard onClick={() => void handleNewProject()} disabledReason={createRefused} />;

  const alertText = listFailed
    ? requestErrorText(list.error, 'Failed to load projects')
    : (actionError ?? creationError);
  return (
    <section className="page projects-page" data-testid="projects-page">
      {alertText ? (
        <Callout.Root color="red" role="alert" mb="3">
          <Callout.Text>{alertText}</Callout.Text>
        </Callout.Root>
      ) : null}
      {loading ? (
        <div className="project-grid" aria-busy="true">
          {Array.from({ length: 12 }, (_, i) => (
            <Skeleton key={i} className="project-card-skeleton" data-testid="project-placeholder" />
          ))}
        </div>
      ) : listFailed ? null : projects.length === 0 ? (
        // Nothing to list (the user deleted their last project, or a new
        // one could not be made): the way into a new one stays.
        <div className="project-grid">{newProjectCard}</div>
      ) : (
        <>
          <Flex className="projects-toolbar" gap="3" wrap="wrap" align="center" mb="4">
            <TextField.Root
              ref={searchField}
              className="projects-search"
              placeholder="Search projects..."
              aria-label="Search projects"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            >
              {search !== '' ? (
                <TextField.Slot side="right">
                  <IconButton size="1" variant="ghost" aria-label="Clear search" onClick={() => setSearch('')}>
                    ×
                  </IconButton>
                </TextField.Slot>
              ) : null}
            </TextField.Root>
            <Flex gap="2" align="center">
              <Text size="2" color="gray">
                Sort:
              </Text>
              {SORT_FIELDS.map(({ value, label }) => (
                <Button
                  key={value}
                  size="1"
                  variant={sortField === value ? 'solid' : 'soft'}
                  aria-pressed={sortField === value}
                  onClick={() => changeSortField(value)}
                >
                  {label}
                </Button>
              ))}
              <IconButton
                size="1"
                variant="soft"
                title={sortDirection === 'asc' ? 'Sort ascending' : 'Sort descending'}
                aria-label={sortDirection === 'asc' ? 'Sort ascending' : 'Sort descending'}
                onClick={toggleDirection}
              >
                {sortDirection === 'asc' ? '↑' : '↓'}
              </IconButton>
            </Flex>
            <Flex gap="2" align="center" wrap="wrap">
              <Text size="2" color="gray">
                Tags:
              </Text>
              {tagFilters.map((tag) => (
                <Button
                  key={tag}
                  size="1"
                  variant="soft"
                  aria-label={`Remove ${tagLabel(tag)} filter`}
                  onClick={() => setTagFilters(tagFilters.filter((t) => t !== tag))}
                >
                  {tagLabel(tag)} ×
                </Button>
              ))}
              <DropdownMenu.Root>
                <DropdownMenu.Trigger>
                  <IconButton size="1" variant="soft" aria-label="Add tag filter">
                    +
                  </IconButton>
                </DropdownMenu.Trigger>
                <DropdownMenu.Content>
                  {[NO_TAGS, ...known]
                    .filter((tag) => !tagFilters.includes(tag))
                    .map((tag) => (
                      <DropdownMenu.Item key={tag} onSelect={() => addTagFilter(tag)}>
                        {tagLabel(tag)}
                      </DropdownMenu.Item>
                    ))}
                </DropdownMenu.Content>
              </DropdownMenu.Root>
              {tagFilters.length > 0 || search !== '' ? (
                <Button size="1" variant="ghost" onClick={() => (setTagFilters([]), setSearch(''))}>
                  Clear all filters
                </Button>
              ) : null}
            </Flex>
          </Flex>
          {shown.length > 0 ? (
            <div className="project-grid">
              {shown.map((project) => (
                <ProjectCard
                  key={project.project_id}
                  project={project}
                  disabledReason={cardAccess(project, teams.enabled, teams.selectedTeamId, teams.teams)}
                  actions={cardActions}
                />
              ))}
              {newProjectCard}
            </div>
          ) : (
            <div className="projects-empty">
              <Text as="p" size="3">
                No projects match your filters
                {tagFilters.length > 0 ? ` (tags: ${tagFilters.map(tagLabel).join(', ')})` : ''}.
              </Text>
              <div className="project-grid">{newProjectCard}</div>
            </div>
          )}
        </>
      )}
      <EditProjectDialog
        project={editing}
        knownTags={known}
        saving={editingId !== null && savingId === editingId}
        error={editingId !== null && saveFailedId === editingId ? 'Failed to update project' : null}
        onClose={() => setEditingId(null)}
        onSave={(updates) => {
          const id = editingId!;
          setSavingId(id);
          setSaveFailedId(null);
          void act(() => updateProject({ projectId: id, updates }).unwrap(), 'Failed to update project').then(
            (saved) => {
              setSavingId((current) => (current === id ? null : current));
              // The answer closes the dialog of the project it saved only:
              // the user may have moved on to another project's.
              if (saved) setEditingId((current) => (current === id ? null : current));
              else setSaveFailedId(id);
            },
          );
        }}
      />
      <AlertDialog.Root open={deleting !== null} onOpenChange={(value) => (value ? undefined : setDeletingId(null))}>
        <AlertDialog.Content maxWidth="440px">
          <AlertDialog.Title>Delete this project?</AlertDialog.Title>
          <AlertDialog.Description size="2">
            Are you sure you want to delete {deleting ? displayName(deleting) : ''}?
          </AlertDialog.Description>
          <Flex gap="3" mt="4" justify="end">
            <AlertDialog.Cancel>
              <Button variant="soft" color="gray">
                Cancel
              </Button>
            </AlertDialog.Cancel>
            <AlertDialog.Action>
              <Button
                color="red"
                onClick={() => {
                  const id = deletingId!;
                  void act(() => deleteProject({ projectId: id }).unwrap(), 'Failed to delete project');
                }}
              >
                Delete Project
              </Button>
            </AlertDialog.Action>
          </Flex>
        </AlertDialog.Content>
      </AlertDialog.Root>
    </section>
  );
}
