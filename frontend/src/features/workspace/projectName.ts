import { useAppSelector } from '../../app/hooks';
import { DRAFT_NAME, useGetProjectsListQuery } from '../projects';

// The selected project's name; the project list's record stands in until
// the project's own has loaded.
export function useProjectName(projectId: string | null): string | null {
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const listed = ((useGetProjectsListQuery().data ?? []) as unknown as { project_id: string; name?: string }[]).find(
    (p) => p.project_id === projectId,
  );
  return (project?.name as string | undefined) ?? listed?.name ?? null;
}

// The project page's title: the project's name, or, once its record has
// been read (or could not be) without one, the name the project list gives
// a nameless project. Null while the record is still being read: a name
// may be on its way (the service names a new project as it starts
// generating it), and a stand-in word would be mistaken for it.
export function useProjectTitle(projectId: string | null): string | null {
  const name = useProjectName(projectId);
  const status = useAppSelector((s) => s.project.selectedProject.status);
  if (name) return name;
  return status === 'idle' || status === 'loading' ? null : DRAFT_NAME;
}
