// The outline of the app to generate, every text edited in place. It reads
// as the Markdown document it is: section headings above texts drawn as
// Markdown (raw HTML in them never parsed), edited as plain text.

import { Button, Flex, Heading, Skeleton } from '@radix-ui/themes';
import { EditableText } from './EditableText';
import { Markdown } from '../../ui/Markdown';
import { itemLabel, timeId, type OutlineItem, type ProjectOutline } from '../../ui/outline';

export interface OutlineEditorProps {
  outline: ProjectOutline;
  onChange: (outline: ProjectOutline) => void;
  generating: boolean;
  now?: () => number;
}

// A section's title, at the page's section size below the step's own title.
function Section({ title }: { title: string }) {
  return (
    <Heading as="h3" size="3" className="outline-section">
      {title}
    </Heading>
  );
}

const renderMarkdown = (text: string) => <Markdown className="outline-text">{text}</Markdown>;

function Placeholders({ rows }: { rows: number }) {
  return (
    <Flex direction="column" gap="2">
      {Array.from({ length: rows }, (_, i) => (
        <Skeleton key={i} height="20px" width={i % 2 ? '70%' : '90%'} />
      ))}
    </Flex>
  );
}

function ItemList({
  kind,
  items,
  onChange,
  generating,
  placeholderRows,
  now,
}: {
  kind: 'Chart' | 'Filter';
  items: OutlineItem[];
  onChange: (items: OutlineItem[]) => void;
  generating: boolean;
  placeholderRows: number;
  now: () => number;
}) {
  if (generating) return <Placeholders rows={placeholderRows} />;
  return (
    <div className="outline-items">
      <ol>
        {items.map((item, index) => (
          <li key={item.id} data-testid={`outline-${kind.toLowerCase()}`}>
            <span className="outline-number">{index + 1}.</span>
            <EditableText
              multiline
              label={`${kind} ${index + 1}`}
              value={item.initial_prompt}
              display={itemLabel(item)}
              render={renderMarkdown}
              placeholder={`Enter a ${kind} prompt...`}
              onCommit={(prompt) =>
                onChange(items.map((other) => (other.id === item.id ? { ...other, initial_prompt: prompt } : other)))
              }
            />
            <Button
              size="1"
              variant="ghost"
              color="red"
              onClick={() => onChange(items.filter((other) => other.id !== item.id))}
            >
              Remove
            </Button>
          </li>
        ))}
      </ol>
      <Button
        size="1"
        variant="soft"
        onClick={() =>
          onChange([
            ...items,
            {
              id: timeId(
                now(),
                items.map((i) => i.id),
              ),
              initial_prompt: '',
            },
          ])
        }
      >
        + Add {kind}
      </Button>
    </div>
  );
}

export function OutlineEditor({ outline, onChange, generating, now = Date.now }: OutlineEditorProps) {
  const set = (patch: Partial<ProjectOutline>) => onChange({ ...outline, ...patch });
  const text = (label: string, value: string, commit: (v: string) => void, multiline = false) =>
    generating ? (
      <Placeholders rows={multiline ? 2 : 1} />
    ) : (
      <EditableText
        label={label}
        value={value}
        onCommit={commit}
        multiline={multiline}
        render={renderMarkdown}
        placeholder="Click to edit"
      />
    );
  return (
    <div className="outline-editor" data-testid="outline-editor">
      <Section title="Title" />
      {text('Title', outline.project_name, (v) => set({ project_name: v }))}
      <Section title="Description" />
      {text('Description', outline.project_description, (v) => set({ project_description: v }), true)}
      <Section title="Charts" />
      <ItemList
        kind="Chart"
        items={outline.charts}
        onChange={(charts) => set({ charts })}
        generating={generating}
        placeholderRows={4}
        now={now}
      />
      <Section title="Global filters" />
      <ItemList
        kind="Filter"
        items={outline.global_filters}
        onChange={(global_filters) => set({ global_filters })}
        generating={generating}
        placeholderRows={3}
        now={now}
      />
      {outline.theme ? (
        <>
          <Section title="Theme" />
          {text('Theme', outline.theme.initial_prompt, (v) => set({ theme: { initial_prompt: v } }), true)}
        </>
      ) : null}
      {outline.other_details ? (
        <>
          <Section title="Other details" />
          {text('Other details', outline.other_details, (v) => set({ other_details: v }), true)}
        </>
      ) : null}
    </div>
  );
}
