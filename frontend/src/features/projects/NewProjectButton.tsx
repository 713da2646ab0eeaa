// The header's "New project": the same way into a new project as the
// projects page's own card, refused with the team selection's reason.

import { Button, Tooltip } from '@radix-ui/themes';
import { useTeamSelection } from '../signIn';
import { useNewProject } from './useNewProject';

export function NewProjectButton() {
  const { handleNewProject, creating, switchLoading } = useNewProject();
  const { permission } = useTeamSelection();
  const button = (
    <Button
      size="2"
      disabled={creating || switchLoading || !permission.allowed}
      onClick={() => void handleNewProject()}
    >
      {creating ? 'Creating...' : 'New project'}
    </Button>
  );
  return permission.allowed ? button : <Tooltip content={permission.reason}>{button}</Tooltip>;
}
