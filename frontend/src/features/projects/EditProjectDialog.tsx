// "Edit Project": title, description and tags of one project.

import { Badge, Button, Callout, Dialog, Flex, IconButton, Text, TextArea, TextField } from '@radix-ui/themes';
import { useEffect, useRef, useState } from 'react';
import { addTag, editUpdates, quickAddTags, TAG_MAX_LENGTH, tagSuggestions, type ProjectItem } from './projectList';

export interface EditProjectDialogProps {
  project: ProjectItem | null;
  knownTags: string[];
  onClose: () => void;
  onSave: (updates: Record<string, unknown>) => void;
  // The project's save is on its way: saving again waits for its answer.
  saving?: boolean;
  // Why the last save of this project failed; what was typed stays.
  error?: string | null;
  suggestionsHideMs?: number;
}

export function EditProjectDialog({
  project,
  knownTags,
  onClose,
  onSave,
  saving = false,
  error = null,
  suggestionsHideMs = 150,
}: EditProjectDialogProps) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [tags, setTags] = useState<string[]>([]);
  const [typed, setTyped] = useState('');
  const [showSuggestions, setShowSuggestions] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Every opening starts from the stored values.
  useEffect(() => {
    if (!project) return;
    setName(project.name ?? '');
    setDescription(project.description ?? '');
    setTags([...(project.tags ?? [])]);
    setTyped('');
    setShowSuggestions(false);
    // Only an opening resets it: a refetched list must not undo the typing.
  }, [project?.project_id]);
  useEffect(() => () => clearTimeout(hideTimer.current), []);

  const add = (text: string) => {
    const next = addTag(tags, text);
    if (next) setTags(next);
    setTyped('');
    setShowSuggestions(false);
  };
  const updates = project ? editUpdates(project, { name, description, tags }) : null;
  const suggestions = showSuggestions ? tagSuggestions(knownTags, tags, typed) : [];
  const quick = quickAddTags(knownTags, tags);

  return (
    <Dialog.Root open={project !== null} onOpenChange={(open) => (open ? undefined : onClose())}>
      <Dialog.Content
        maxWidth="520px"
        onEscapeKeyDown={(event) => {
          // Escape first hides the tag suggestions, and only then the dialog.
          if (suggestions.length === 0) return;
          event.preventDefault();
          setShowSuggestions(false);
        }}
      >
        <Dialog.Title>Edit Project</Dialog.Title>
        <Dialog.Description size="2" color="gray" className="visually-hidden">
          Change the title, description and tags of the project.
        </Dialog.Description>
        <Flex direction="column" gap="3">
          <label>
            <Text as="div" size="2" weight="medium" mb="1">
              Project Title
            </Text>
            <TextField.Root
              required
              placeholder="Enter project title"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <label>
            <Text as="div" size="2" weight="medium" mb="1">
              Project Description
            </Text>
            <TextArea
              rows={3}
              placeholder="Enter project description"
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
          </label>
          <div>
            <Text as="label" htmlFor="edit-project-tag" size="2" weight="medium">
              Tags
            </Text>
            <Flex gap="2" mt="1" className="tag-input">
              <TextField.Root
                id="edit-project-tag"
                style={{ flex: 1 }}
                maxLength={TAG_MAX_LENGTH}
                placeholder="Enter tag name"
                value={typed}
                onChange={(e) => {
                  setTyped(e.target.value);
                  setShowSuggestions(true);
                }}
                onFocus={() => {
                  clearTimeout(hideTimer.current);
                  setShowSuggestions(true);
                }}
                onBlur={() => {
                  hideTimer.current = setTimeout(() => setShowSuggestions(false), suggestionsHideMs);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    add(typed);
                  }
                }}
              />
              <Button type="button" variant="soft" onClick={() => add(typed)}>
                Add
              </Button>
              {suggestions.length > 0 ? (
                <ul className="tag-suggestions" role="listbox" aria-label="Tag suggestions">
                  {suggestions.map((tag) => (
                    <li
                      key={tag}
                      role="option"
                      aria-selected={false}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => add(tag)}
                    >
                      {tag}
                    </li>
                  ))}
                </ul>
              ) : null}
            </Flex>
            <Text as="p" size="1" color="gray" mt="1">
              Max 25 characters. Spaces converted to hyphens. All lowercase.
            </Text>
            {quick.length > 0 ? (
              <Flex gap="1" wrap="wrap" align="center" mt="2">
                <Text size="1" color="gray">
                  Quick add from existing tags:
                </Text>
                {quick.map((tag) => (
                  <Badge key={tag} asChild variant="outline">
                    <button type="button" onClick={() => add(tag)}>
                      + {tag}
                    </button>
                  </Badge>
                ))}
              </Flex>
            ) : null}
          </div>
          <div>
            <Text as="div" size="2" weight="medium" mb="1">
              Current Tags
            </Text>
            <Flex gap="1" wrap="wrap">
              {tags.length === 0 ? (
                <Text size="1" color="gray">
                  No tags yet
                </Text>
              ) : (
                [...tags].sort().map((tag) => (
                  <Badge key={tag} variant="soft">
                    {tag}
                    <IconButton
                      size="1"
                      variant="ghost"
                      aria-label={`Remove ${tag}`}
                      onClick={() => setTags(tags.filter((t) => t !== tag))}
                    >
                      ×
                    </IconButton>
                  </Badge>
                ))
              )}
            </Flex>
          </div>
        </Flex>
        {error ? (
          <Callout.Root color="red" role="alert" mt="3">
            <Callout.Text>{error}</Callout.Text>
          </Callout.Root>
        ) : null}
        <Flex gap="3" mt="4" justify="end">
          <Dialog.Close>
            <Button variant="soft" color="gray">
              Cancel
            </Button>
          </Dialog.Close>
          <Button disabled={updates === null || saving} onClick={() => updates && !saving && onSave(updates)}>
            Save Changes
          </Button>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
