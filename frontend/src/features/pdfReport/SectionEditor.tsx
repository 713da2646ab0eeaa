// The report's sections as an ordered list: each can be included or left
// out and opened for its settings; the movable ones can be dragged with the
// pointer or moved with the keyboard (Space to pick up, arrows, Space to
// drop). Fixed sections have no handle and stay where they are.

import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from '@dnd-kit/core';
import {
  arrayMove,
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { Button, Checkbox, Flex, IconButton, RadioGroup, Text, TextArea, TextField } from '@radix-ui/themes';
import { createNextState } from '@reduxjs/toolkit';
import { useEffect, useState, type ReactNode } from 'react';
import type { GridColumn } from './documentBuilder';
import { Field } from './Field';
import { FormattingEditor } from './FormattingEditor';
import { formatting, type DataTableConfig, type ReportOptions, type ReportSection } from './reportModel';

export interface SectionEditorProps {
  options: ReportOptions;
  // Applies a change to the options as they are when it is applied: an
  // answer of the service comes after the edits made while it was awaited.
  onChange: (change: (current: ReportOptions) => ReportOptions) => void;
  // The grid's columns of a data table; null when they cannot be read.
  loadColumns: (table: DataTableConfig) => Promise<GridColumn[] | null>;
  generateOverview: () => Promise<string | null>;
  remixParagraph: (current: string, context: string) => Promise<string | null>;
  pageTextColour: string;
}

export function sectionLabel(section: ReportSection): string {
  switch (section.type) {
    case 'titlepage':
      return 'Title Page';
    case 'table-of-content':
      return 'Table of Contents';
    case 'overview':
      return 'Overview';
    case 'chart':
      return section.config.name;
    case 'datatable':
      return section.config.title || 'Data Table';
  }
}

// Moves `activeId` to where `overId` is, among all sections.
export function moveSection(sections: ReportSection[], activeId: string, overId: string): ReportSection[] {
  const from = sections.findIndex((s) => s.id === activeId);
  const to = sections.findIndex((s) => s.id === overId);
  if (from < 0 || to < 0 || from === to || !sections[from]!.movable || !sections[to]!.movable) return sections;
  return arrayMove(sections, from, to);
}

export function SectionEditor(props: SectionEditorProps) {
  const { options, onChange } = props;
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const movable = options.sections.filter((s) => s.movable).map((s) => s.id);
  const edit = (id: string, change: (section: ReportSection) => void) =>
    onChange((current) =>
      createNextState(current, (draft) => {
        const section = draft.sections.find((s) => s.id === id);
        if (section) change(section as ReportSection);
      }),
    );
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    onChange((current) => ({
      ...current,
      sections: moveSection(current.sections, String(active.id), String(over.id)),
    }));
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={movable} strategy={verticalListSortingStrategy}>
        <Flex direction="column" gap="2" data-testid="report-sections">
          {options.sections.map((section) => (
            <SectionRow key={section.id} section={section} edit={(change) => edit(section.id, change)} {...props} />
          ))}
        </Flex>
      </SortableContext>
    </DndContext>
  );
}

type Edit = (change: (section: ReportSection) => void) => void;

function SectionRow(props: SectionEditorProps & { section: ReportSection; edit: Edit }) {
  const { section, edit } = props;
  const [open, setOpen] = useState(false);
  const label = sectionLabel(section);
  return (
    <div className="pdf-report-section" data-testid="report-section" data-section={section.id}>
      {section.movable ? (
        <MovableFrame id={section.id} label={label}>
          <SectionHeader section={section} label={label} open={open} setOpen={setOpen} edit={edit} />
        </MovableFrame>
      ) : (
        <Flex align="center" gap="1">
          {/* The handle's room, so that every row's check box lines up. */}
          <span className="pdf-report-handle" aria-hidden="true" />
          <SectionHeader section={section} label={label} open={open} setOpen={setOpen} edit={edit} />
        </Flex>
      )}
      {open ? (
        <Flex direction="column" gap="2" p="2">
          <SectionBody {...props} />
          {section.type !== 'table-of-content' ? (
            <Text as="label" size="1">
              <Flex gap="2" align="center">
                <Checkbox
                  checked={section.pageBreak}
                  onCheckedChange={(checked) => edit((s) => void (s.pageBreak = checked === true))}
                />
                Add page break after this content
              </Flex>
            </Text>
          ) : null}
        </Flex>
      ) : null}
    </div>
  );
}

function MovableFrame({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id,
  });
  return (
    <Flex
      ref={setNodeRef}
      align="center"
      gap="1"
      style={{ transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.6 : 1 }}
    >
      <IconButton
        ref={setActivatorNodeRef}
        size="1"
        variant="ghost"
        aria-label={`Reorder ${label}`}
        className="pdf-report-handle"
        data-testid="drag-handle"
        {...attributes}
        {...listeners}
      >
        ⠿
      </IconButton>
      {children}
    </Flex>
  );
}

function SectionHeader({
  section,
  label,
  open,
  setOpen,
  edit,
}: {
  section: ReportSection;
  label: string;
  open: boolean;
  setOpen: (open: boolean) => void;
  edit: Edit;
}) {
  return (
    <Flex align="center" gap="2" flexGrow="1">
      <Checkbox
        aria-label={`Include ${label}`}
        checked={section.include}
        onCheckedChange={(checked) => edit((s) => void (s.include = checked === true))}
      />
      <Text size="2" weight="medium" style={{ flexGrow: 1 }}>
        {label}
      </Text>
      <Button size="1" variant="ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? 'Collapse' : 'Expand'}
      </Button>
    </Flex>
  );
}

function number(text: string, fallback: number, min = 0): number {
  const value = Math.floor(Number(text));
  return Number.isFinite(value) ? Math.max(min, value) : fallback;
}

function SectionBody(props: SectionEditorProps & { section: ReportSection; edit: Edit }) {
  const { section, edit } = props;
  switch (section.type) {
    case 'titlepage': {
      const c = section.config;
      const cfg = (change: (config: typeof c) => void) =>
        edit((s) => s.type === 'titlepage' && change(s.config as typeof c));
      return (
        <Flex direction="column" gap="2">
          <Text as="label" size="1">
            <Flex gap="2">
              <Checkbox
                checked={c.includeLogo}
                onCheckedChange={(v) => cfg((x) => void (x.includeLogo = v === true))}
              />
              Include logo
            </Flex>
          </Text>
          <Text as="label" size="1">
            <Flex gap="2">
              <Checkbox
                checked={c.includeBackground}
                onCheckedChange={(v) => cfg((x) => void (x.includeBackground = v === true))}
              />
              Include background
            </Flex>
          </Text>
          {c.includeBackground ? (
            <Field label="Background color">
              <input
                type="color"
                value={c.backgroundColor}
                onChange={(e) => cfg((x) => void (x.backgroundColor = e.target.value))}
              />
            </Field>
          ) : null}
          <Field label="Title">
            <TextField.Root
              placeholder="Document title"
              value={c.title}
              onChange={(e) => cfg((x) => void (x.title = e.target.value))}
            />
          </Field>
          <FormattingEditor value={c.titleFormatting} onChange={(f) => cfg((x) => void (x.titleFormatting = f))} />
          <Field label="Description">
            <TextArea
              placeholder="Document description"
              value={c.description}
              onChange={(e) => cfg((x) => void (x.description = e.target.value))}
            />
          </Field>
          <FormattingEditor
            value={c.descriptionFormatting}
            onChange={(f) => cfg((x) => void (x.descriptionFormatting = f))}
          />
          <Text size="1" weight="bold">
            Tags
          </Text>
          {c.tags.map((tag, index) => (
            <Flex key={tag.id} gap="1" align="center">
              <TextField.Root
                size="1"
                placeholder="Label (e.g., Data Updated)"
                value={tag.label}
                onChange={(e) => cfg((x) => void (x.tags[index]!.label = e.target.value))}
              />
              <TextField.Root
                size="1"
                placeholder="Value"
                value={tag.value}
                onChange={(e) => cfg((x) => void (x.tags[index]!.value = e.target.value))}
              />
              <IconButton
                size="1"
                variant="ghost"
                aria-label="Move up"
                disabled={index === 0}
                onClick={() => cfg((x) => void x.tags.splice(index - 1, 2, x.tags[index]!, x.tags[index - 1]!))}
              >
                ↑
              </IconButton>
              <IconButton
                size="1"
                variant="ghost"
                aria-label="Move down"
                disabled={index === c.tags.length - 1}
                onClick={() => cfg((x) => void x.tags.splice(index, 2, x.tags[index + 1]!, x.tags[index]!))}
              >
                ↓
              </IconButton>
              <IconButton
                size="1"
                variant="ghost"
                aria-label="Remove"
                onClick={() => cfg((x) => void x.tags.splice(index, 1))}
              >
                ×
              </IconButton>
            </Flex>
          ))}
          <Button
            size="1"
            variant="soft"
            onClick={() => cfg((x) => void x.tags.push({ id: `tag-${Date.now()}`, label: '', value: '' }))}
          >
            Add Tag
          </Button>
        </Flex>
      );
    }
    case 'table-of-content': {
      const c = section.config;
      const cfg = (change: (config: typeof c) => void) =>
        edit((s) => s.type === 'table-of-content' && change(s.config as typeof c));
      return (
        <Flex direction="column" gap="2">
          <Field label="Label">
            <TextField.Root
              placeholder="Table of Contents"
              value={c.label}
              onChange={(e) => cfg((x) => void (x.label = e.target.value))}
            />
          </Field>
          <Field label="Content (one item per line)">
            <TextArea
              placeholder={'Charts\nData Cards\nData Table'}
              value={c.content}
              onChange={(e) => cfg((x) => void (x.content = e.target.value))}
            />
          </Field>
        </Flex>
      );
    }
    case 'overview':
      return <OverviewBody {...props} section={section} />;
    case 'chart': {
      const c = section.config;
      const cfg = (change: (config: typeof c) => void) =>
        edit((s) => s.type === 'chart' && change(s.config as typeof c));
      return (
        <Flex direction="column" gap="2">
          <Flex gap="2">
            <Field label="Width (px)">
              <TextField.Root
                type="number"
                value={String(c.width)}
                onChange={(e) => cfg((x) => void (x.width = number(e.target.value, x.width, 1)))}
              />
            </Field>
            <Field label="Height (px)">
              <TextField.Root
                type="number"
                value={String(c.height)}
                onChange={(e) => cfg((x) => void (x.height = number(e.target.value, x.height, 1)))}
              />
            </Field>
          </Flex>
          <Text as="label" size="1">
            <Flex gap="2">
              <Checkbox
                checked={c.includeDescription}
                onCheckedChange={(v) => cfg((x) => void (x.includeDescription = v === true))}
              />
              Include description
            </Flex>
          </Text>
          {c.includeDescription ? (
            <>
              <TextArea
                placeholder="Chart description (from Labels > Card description)"
                value={c.description}
                onChange={(e) => cfg((x) => void (x.description = e.target.value))}
              />
              <FormattingEditor
                value={c.descriptionFormatting}
                onChange={(f) => cfg((x) => void (x.descriptionFormatting = f))}
              />
            </>
          ) : null}
          {c.dataTable ? (
            <Flex direction="column" gap="2">
              <Text as="label" size="1" weight="bold">
                <Flex gap="2">
                  <Checkbox
                    checked={c.dataTable.include}
                    onCheckedChange={(v) => cfg((x) => void (x.dataTable!.include = v === true))}
                  />
                  Data Table
                </Flex>
              </Text>
              {c.dataTable.include ? (
                <TableSettings
                  table={c.dataTable}
                  loadColumns={props.loadColumns}
                  change={(f) => cfg((x) => f(x.dataTable!))}
                />
              ) : null}
            </Flex>
          ) : null}
        </Flex>
      );
    }
    case 'datatable':
      return (
        <TableSettings
          table={section.config}
          loadColumns={props.loadColumns}
          change={(f) => edit((s) => s.type === 'datatable' && f(s.config as DataTableConfig))}
        />
      );
  }
}

function OverviewBody(
  props: SectionEditorProps & { section: Extract<ReportSection, { type: 'overview' }>; edit: Edit },
) {
  const { section, edit } = props;
  const [generating, setGenerating] = useState(false);
  const [remixing, setRemixing] = useState<string | null>(null);
  const paragraphs = section.config.paragraphs;
  const cfg = (change: (config: typeof section.config) => void) =>
    edit((s) => s.type === 'overview' && change(s.config as typeof section.config));
  const add = (content: string, colour: string) =>
    cfg(
      (x) =>
        void x.paragraphs.push({
          id: `paragraph-${Date.now()}-${x.paragraphs.length}`,
          content,
          formatting: formatting('left', 12, colour),
        }),
    );
  const generate = async () => {
    setGenerating(true);
    const content = await props.generateOverview();
    setGenerating(false);
    if (content !== null) add(content, '#000000');
  };
  const remix = async (id: string) => {
    const current = paragraphs.find((p) => p.id === id)?.content ?? '';
    const context = paragraphs
      .filter((p) => p.id !== id)
      .map((p) => p.content)
      .join('\n\n');
    setRemixing(id);
    const content = await props.remixParagraph(current, context);
    setRemixing(null);
    // The paragraph may have been removed meanwhile.
    if (content === null) return;
    cfg((x) => {
      const paragraph = x.paragraphs.find((p) => p.id === id);
      if (paragraph) paragraph.content = content;
    });
  };
  return (
    <Flex direction="column" gap="2">
      {paragraphs.length === 0 ? (
        <Button size="1" variant="soft" disabled={generating} onClick={() => void generate()}>
          {generating ? 'Generating...' : 'Generate Content'}
        </Button>
      ) : null}
      {paragraphs.map((paragraph, index) => (
        <Flex key={paragraph.id} direction="column" gap="1">
          <Flex align="center" gap="2">
            <Text size="1" weight="bold" style={{ flexGrow: 1 }}>
              {`Content ${index + 1}`}
            </Text>
            <Button size="1" variant="ghost" disabled={remixing !== null} onClick={() => void remix(paragraph.id)}>
              {remixing === paragraph.id ? 'Remixing...' : 'Remix'}
            </Button>
            <IconButton
              size="1"
              variant="ghost"
              aria-label="Remove content"
              onClick={() => cfg((x) => void x.paragraphs.splice(index, 1))}
            >
              ×
            </IconButton>
          </Flex>
          <TextArea
            placeholder="Content text..."
            value={paragraph.content}
            onChange={(e) => cfg((x) => void (x.paragraphs[index]!.content = e.target.value))}
          />
          <FormattingEditor
            value={paragraph.formatting}
            onChange={(f) => cfg((x) => void (x.paragraphs[index]!.formatting = f))}
          />
        </Flex>
      ))}
      <Button size="1" variant="soft" onClick={() => add('', props.pageTextColour)}>
        Add Content
      </Button>
    </Flex>
  );
}

function TableSettings({
  table,
  loadColumns,
  change,
}: {
  table: DataTableConfig;
  loadColumns: SectionEditorProps['loadColumns'];
  change: (f: (table: DataTableConfig) => void) => void;
}) {
  const [columns, setColumns] = useState<GridColumn[] | null | 'loading'>('loading');
  const gridKey = table.componentKey ?? '';
  useEffect(() => {
    let live = true;
    setColumns('loading');
    loadColumns(table).then(
      (found) => live && setColumns(found),
      () => live && setColumns(null),
    );
    return () => {
      live = false;
    };
    // The grid is the same for the same component, whatever else changes.
  }, [gridKey, loadColumns]);
  // A table with no columns chosen yet takes all of them once they are known.
  useEffect(() => {
    if (Array.isArray(columns) && columns.length > 0 && table.columns.length === 0) {
      change((t) => void (t.columns = columns.map((c) => c.field)));
    }
  }, [columns]);
  return (
    <Flex direction="column" gap="2">
      <Field label="Title">
        <TextField.Root
          placeholder="Data table title (optional)"
          value={table.title}
          onChange={(e) => change((t) => void (t.title = e.target.value))}
        />
      </Field>
      <FormattingEditor value={table.titleFormatting} onChange={(f) => change((t) => void (t.titleFormatting = f))} />
      <Field label="Page orientation">
        <RadioGroup.Root
          value={table.orientation}
          onValueChange={(v) => change((t) => void (t.orientation = v === 'portrait' ? 'portrait' : 'landscape'))}
        >
          <RadioGroup.Item value="portrait">Portrait</RadioGroup.Item>
          <RadioGroup.Item value="landscape">Landscape</RadioGroup.Item>
        </RadioGroup.Root>
      </Field>
      <Flex gap="2">
        <Field label="Max rows">
          <TextField.Root
            type="number"
            value={String(table.maxRows)}
            onChange={(e) => change((t) => void (t.maxRows = number(e.target.value, t.maxRows, 1)))}
          />
        </Field>
        <Field label="Offset">
          <TextField.Root
            type="number"
            disabled={table.randomSample}
            value={String(table.offset)}
            onChange={(e) => change((t) => void (t.offset = number(e.target.value, t.offset)))}
          />
        </Field>
      </Flex>
      <Text as="label" size="1">
        <Flex gap="2">
          <Checkbox
            checked={table.randomSample}
            onCheckedChange={(v) =>
              change((t) => {
                t.randomSample = v === true;
                if (t.randomSample) t.offset = 0;
              })
            }
          />
          Random sample
        </Flex>
      </Text>
      <Text size="1" weight="bold">
        Columns to include
      </Text>
      {columns === 'loading' ? (
        <Text size="1">Loading columns...</Text>
      ) : (
        (columns ?? []).map((column) => (
          <Text as="label" size="1" key={column.field}>
            <Flex gap="2">
              <Checkbox
                checked={table.columns.includes(column.field)}
                onCheckedChange={(v) =>
                  change((t) => {
                    t.columns = v === true ? [...t.columns, column.field] : t.columns.filter((f) => f !== column.field);
                  })
                }
              />
              {column.headerName || column.field}
            </Flex>
          </Text>
        ))
      )}
    </Flex>
  );
}
