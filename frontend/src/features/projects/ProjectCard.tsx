// One project of the grid: its colour strip, name, description, date and
// tags, and its options menu.

import { Badge, Card, DropdownMenu, IconButton, Text, Tooltip } from '@radix-ui/themes';
import { memo, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createdTime, displayName, gradientIndex, updatedTime, type ProjectItem } from './projectList';

// Shows the full text in a tooltip only when the clamped text is cut off.
function ClampedText({ text, className, size }: { text: string; className: string; size: '2' | '3' }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (element) setOverflows(element.scrollHeight - element.clientHeight > 1);
  }, [text]);
  const body = (
    <Text ref={ref} as="span" size={size} className={className}>
      {text}
    </Text>
  );
  return overflows ? <Tooltip content={text}>{body}</Tooltip> : body;
}

const shortDate = (time: number) =>
  new Date(time).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
const dateTime = (time: number) => new Date(time).toLocaleString();

export interface ProjectCardActions {
  onOpen: (project: ProjectItem) => void;
  onEdit: (project: ProjectItem) => void;
  onDuplicate: (project: ProjectItem) => void;
  onDelete: (project: ProjectItem) => void;
  onTagClick: (tag: string) => void;
}

export interface ProjectCardProps {
  project: ProjectItem;
  disabledReason: string | null;
  actions: ProjectCardActions;
}

// Cards that stay in the list are not drawn again while the user types.
export const ProjectCard = memo(function ProjectCard({ project, disabledReason, actions }: ProjectCardProps) {
  const onOpen = () => actions.onOpen(project);
  const onEdit = () => actions.onEdit(project);
  const onDuplicate = () => actions.onDuplicate(project);
  const onDelete = () => actions.onDelete(project);
  const onTagClick = actions.onTagClick;
  const tags = [...(project.tags ?? [])].sort();
  const disabled = disabledReason !== null;
  const open = () => {
    if (!disabled) onOpen();
  };
  const card: ReactNode = (
    <Card
      className="project-card"
      data-testid="project-card"
      data-disabled={disabled || undefined}
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-disabled={disabled || undefined}
      aria-label={displayName(project)}
      onClick={open}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          open();
        }
      }}
    >
      <div className={`project-strip project-strip-${gradientIndex(project.project_id)}`} />
      <div className="project-card-body">
        <div className="project-card-heading">
          <ClampedText text={displayName(project)} className="project-title" size="3" />
          <div onClick={(event) => event.stopPropagation()} onKeyDown={(event) => event.stopPropagation()}>
            <DropdownMenu.Root>
              <DropdownMenu.Trigger>
                <IconButton variant="ghost" size="1" aria-label="Project options">
                  ⋯
                </IconButton>
              </DropdownMenu.Trigger>
              <DropdownMenu.Content>
                <DropdownMenu.Item disabled={disabled} onSelect={onEdit}>
                  Edit Details
                </DropdownMenu.Item>
                <DropdownMenu.Item disabled={disabled} onSelect={onDuplicate}>
                  Duplicate Project
                </DropdownMenu.Item>
                <DropdownMenu.Separator />
                <DropdownMenu.Item color="red" onSelect={onDelete}>
                  Delete Project
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Root>
          </div>
        </div>
        {project.description ? (
          <ClampedText text={project.description} className="project-description" size="2" />
        ) : null}
        <div className="project-card-footer">
          <Text
            size="1"
            color="gray"
            title={`Created: ${dateTime(createdTime(project))}\nUpdated: ${dateTime(updatedTime(project))}`}
          >
            {shortDate(createdTime(project))}
          </Text>
          <div className="project-tags">
            {tags.slice(0, 3).map((tag) => (
              <Badge key={tag} asChild variant="soft" size="1">
                <button
                  type="button"
                  title={`Filter by ${tag}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    onTagClick(tag);
                  }}
                >
                  {tag}
                </button>
              </Badge>
            ))}
            {tags.length > 3 ? (
              <Badge variant="outline" size="1" title={`All tags: ${tags.join(', ')}`}>
                +{tags.length - 3}
              </Badge>
            ) : null}
          </div>
        </div>
      </div>
    </Card>
  );
  return disabled ? <Tooltip content={disabledReason}>{card}</Tooltip> : card;
});
