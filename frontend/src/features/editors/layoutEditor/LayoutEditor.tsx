// The layout editor of a project's app: a popover with the graphical grid
// and header fields, or the layout described in words. Both are kept in
// the prompt of the component "layout".

import './layoutEditor.css';
import { AlertDialog, Button, Flex, Popover, SegmentedControl, Tabs, Text, Tooltip } from '@radix-ui/themes';
import { useEffect, useMemo, useRef, useState } from 'react';
import { componentsApi } from '../componentsEndpoints';
import { PromptEditor, usePromptDraft } from '../promptEditor/PromptEditor';
import { GraphicalLayout } from './GraphicalLayout';
import { HeaderFields } from './HeaderFields';
import {
  hasLayoutChanges,
  initialLayoutState,
  parseLayoutPrompt,
  placeEvery,
  plaintextOf,
  sameArrangement,
  setAllWidths,
  toStored,
  type LayoutComponents,
  wordsPrompt,
  type LayoutState,
} from './layoutModel';
import { LAYOUT_KEY, useLayoutSave, type SaveTiming } from './useLayoutSave';

interface ListedComponent {
  key: string;
  name?: string;
}

interface ComponentsAnswer {
  components?: {
    data_cards?: ListedComponent | null;
    data_table?: ListedComponent | null;
    charts?: ListedComponent[];
  };
}

// The components a layout places, their names, and every component key of
// the project (to tell a key of a component since deleted).
export function layoutComponentsOf(answer: unknown): {
  components: LayoutComponents;
  names: Record<string, string>;
  known: Set<string>;
} {
  const listed = (answer as ComponentsAnswer | undefined)?.components ?? {};
  const charts = listed.charts ?? [];
  const names: Record<string, string> = {};
  for (const entry of [listed.data_cards, listed.data_table, ...charts])
    if (entry) names[entry.key] = entry.name || entry.key;
  const known = new Set<string>();
  for (const value of Object.values(listed as Record<string, unknown>))
    for (const entry of Array.isArray(value) ? value : [value])
      if (entry && typeof (entry as ListedComponent).key === 'string') known.add((entry as ListedComponent).key);
  return {
    components: {
      dataCards: listed.data_cards?.key ?? null,
      charts: charts.map((chart) => chart.key),
      dataTable: listed.data_table?.key ?? null,
    },
    names,
    known,
  };
}

export interface LayoutEditorProps {
  projectId: string;
  projectName?: string | null;
  projectDescription?: string | null;
  saveTiming?: SaveTiming;
  // How long the question on closing holds its discarding button, as every
  // dialog of the page holds its accepting one.
  dialogHoldMs?: number;
}

export const DIALOG_HOLD_MS = 1000;

const SAVE_TEXT = { idle: 'Save', saving: 'Saving...', saved: 'Saved' } as const;

// The arrangement and the words being typed belong to one project's layout.
export function LayoutEditor(props: LayoutEditorProps) {
  return <ProjectLayoutEditor key={props.projectId} {...props} />;
}

function ProjectLayoutEditor({
  projectId,
  projectName,
  projectDescription,
  saveTiming,
  dialogHoldMs = DIALOG_HOLD_MS,
}: LayoutEditorProps) {
  const components = componentsApi.useGetComponentsQuery({ projectId });
  const { state: saveState, save, layout, failure } = useLayoutSave(projectId, saveTiming);
  const [open, setOpen] = useState(false);
  const [mode, setMode] = useState<'gui' | 'plaintext'>('gui');
  const [editing, setEditing] = useState<LayoutState | null>(null);
  const [asking, setAsking] = useState(false);

  const prompt = layout.data?.component?.prompt ?? '';
  const stored = useMemo(() => parseLayoutPrompt(prompt), [prompt]);
  const listed = useMemo(() => layoutComponentsOf(components.data), [components.data]);
  const loaded = components.data !== undefined && layout.data !== undefined;
  const storedMode = stored?.editMode === 'plaintext' ? 'plaintext' : 'gui';
  // The words of the prompt mode, kept here so that they outlive switching
  // modes and closing, and a graphical save can send them first.
  const words = usePromptDraft({
    prompt,
    projectId,
    componentKey: LAYOUT_KEY,
    toPrompt: (text) => wordsPrompt(text, prompt),
    fromPrompt: plaintextOf,
    saveFailure: 'Failed to update layout prompt:',
  });

  const initial = loaded
    ? initialLayoutState(stored, listed.components, { projectName, projectDescription }, listed.known)
    : null;
  // Components added while the editor is open are placed too.
  const arranged = editing ? placeEvery(editing, listed.components, listed.known) : initial;
  // The graphical form carries the words of the stored layout as they are
  // now, not as they were when the editor opened.
  const current = arranged && { ...arranged, plaintext: plaintextOf(prompt) };
  const latest = useRef(current);
  latest.current = current;
  // After a failed save the layout may be written but not applied: Save
  // stays offered.
  const changed = current !== null && (hasLayoutChanges(current, stored) || failure !== null);
  // What the user arranged since the opening and has not saved.
  const unsaved = editing !== null && initial !== null && !sameArrangement(arranged!, initial);

  const openOrClose = (next: boolean) => {
    if (!next) void words.flush();
    setOpen(next);
    setAsking(false);
    // Every opening starts from the stored form and its layout.
    setMode(storedMode);
    setEditing(null);
  };
  // Escape, a click outside and the button close the editor; an arrangement
  // not saved is not thrown away without asking.
  const onOpenChange = (next: boolean) => {
    if (!next && unsaved) setAsking(true);
    else openOrClose(next);
  };

  // The words still waiting go first, and the graphical form carries the
  // words on screen: the latest the user typed, also when their own save
  // failed (the graphical save then stores them).
  const saveGraphical = async () => {
    const shownWords = words.text;
    const saved = await save(async () => {
      await words.flush();
      return JSON.stringify(toStored({ ...latest.current!, plaintext: shownWords }));
    });
    if (saved) words.taken(shownWords);
  };

  const saveButton = (
    <Button disabled={saveState !== 'idle' || !changed} onClick={() => current && void saveGraphical()}>
      {SAVE_TEXT[saveState]}
    </Button>
  );

  return (
    // Modal, so that a click outside asks first instead of also reaching
    // what it was on (a navigation away would take the arrangement along).
    <Popover.Root open={open} onOpenChange={onOpenChange} modal>
      <Popover.Trigger>
        <Button variant="soft" aria-label="Open layout editor">
          Layout
        </Button>
      </Popover.Trigger>
      <Popover.Content
        width="760px"
        maxWidth="760px"
        maxHeight="80vh"
        className="layout-editor"
        aria-label="Layout Editor"
      >
        <Flex justify="between" align="start" gap="3" mb="3">
          <div>
            <Text as="div" size="4" weight="bold">
              Layout Editor
            </Text>
            <Text as="div" size="2" color="gray">
              {mode === 'gui'
                ? 'Drag cards to rearrange, resize with edge handles, or hide components from your app.'
                : 'Describe your layout in natural language.'}
            </Text>
          </div>
          <Flex gap="3" align="center">
            <Text size="2">Mode:</Text>
            <SegmentedControl.Root
              size="1"
              value={mode}
              onValueChange={(value) => setMode(value as 'gui' | 'plaintext')}
            >
              <SegmentedControl.Item value="gui">GUI</SegmentedControl.Item>
              <SegmentedControl.Item value="plaintext">Prompt</SegmentedControl.Item>
            </SegmentedControl.Root>
          </Flex>
        </Flex>
        {mode === 'plaintext' ? (
          layout.data?.component ? (
            <PromptEditor
              component={{ ...layout.data.component, type: 'layout' }}
              projectId={projectId}
              componentKey={LAYOUT_KEY}
              draft={words}
            />
          ) : (
            <Text size="2">Loading layout...</Text>
          )
        ) : current === null ? (
          <Text size="2">Loading layout...</Text>
        ) : (
          <Tabs.Root defaultValue="layout">
            <Flex justify="between" align="center">
              <Tabs.List size="1">
                <Tabs.Trigger value="layout">Layout</Tabs.Trigger>
                <Tabs.Trigger value="header">Header</Tabs.Trigger>
              </Tabs.List>
              <Flex gap="2" align="center">
                <Text size="2">Set all:</Text>
                <Button size="1" variant="soft" onClick={() => setEditing(setAllWidths(current, 6))}>
                  50%
                </Button>
                <Button size="1" variant="soft" onClick={() => setEditing(setAllWidths(current, 12))}>
                  100%
                </Button>
              </Flex>
            </Flex>
            <Tabs.Content value="layout">
              <GraphicalLayout state={current} names={listed.names} onChange={setEditing} />
            </Tabs.Content>
            <Tabs.Content value="header">
              <HeaderFields state={current} onChange={setEditing} />
            </Tabs.Content>
            <Flex justify="end" align="center" gap="3" mt="3">
              {failure !== null && saveState === 'idle' ? (
                <Text size="2" color="red" role="alert">
                  {failure}
                </Text>
              ) : null}
              {saveState === 'idle' && !changed ? (
                <Tooltip content="No changes to save">{saveButton}</Tooltip>
              ) : (
                saveButton
              )}
            </Flex>
          </Tabs.Root>
        )}
      </Popover.Content>
      <DiscardQuestion
        open={asking}
        holdMs={dialogHoldMs}
        onKeep={() => setAsking(false)}
        onDiscard={() => openOrClose(false)}
      />
    </Popover.Root>
  );
}

// Dismissing the question keeps editing. As every dialog of the page, it
// takes no key in its first moment and no repeat of a key held down (the
// Escape that asked, leaned on, would answer it and ask again, over and
// over), and its discard cannot be pressed in that moment: a key or click
// meant for the editor does not throw the arrangement away.
function DiscardQuestion({
  open,
  holdMs,
  onKeep,
  onDiscard,
}: {
  open: boolean;
  holdMs: number;
  onKeep: () => void;
  onDiscard: () => void;
}) {
  const [held, setHeld] = useState(true);
  useEffect(() => {
    setHeld(true);
    if (!open) return;
    const timer = setTimeout(() => setHeld(false), holdMs);
    return () => clearTimeout(timer);
  }, [open, holdMs]);
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && onKeep()}>
      <AlertDialog.Content
        maxWidth="440px"
        onEscapeKeyDown={(event) => {
          if (held || event.repeat) event.preventDefault();
        }}
        onKeyDownCapture={(event) => {
          if (!held && !event.repeat) return;
          event.preventDefault();
          event.stopPropagation();
        }}
      >
        <AlertDialog.Title>Unsaved layout changes</AlertDialog.Title>
        <AlertDialog.Description size="2">
          The layout has changes that are not saved. Keep editing to save them, or discard them.
        </AlertDialog.Description>
        <Flex gap="3" mt="4" justify="end">
          <AlertDialog.Cancel>
            <Button variant="soft" color="gray">
              Keep editing
            </Button>
          </AlertDialog.Cancel>
          <Button color="red" disabled={held} onClick={onDiscard}>
            Discard changes
          </Button>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}
