import { useAppSelector } from '../../app/hooks';
import { useGetProjectsListQuery } from '../projects';

// The selected project's name; the project list's record stands in until
// the project's own has loaded.
export function useProjectName(projectId: string | null): string | null {
  const project = useAppSelector((s) => s.project.selectedProject.value);
  const listed = ((useGetProjectsListQuery().data ?? []) as unknown as { project_id: string; name?: string }[]).find(
    (p) => p.project_id === projectId,
  );
  return (project?.name as string | undefined) ?? listed?.name ?? null;
}
