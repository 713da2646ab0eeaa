// Text edited in place: shown as text until clicked (or Enter or Space on
// it), then edited; Escape restores the stored value and leaving commits.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

export interface EditableTextProps {
  value: string;
  onCommit: (value: string) => void;
  multiline?: boolean;
  // Shown in place of the value while not editing.
  display?: string;
  // How the shown text is drawn (plain text unless given).
  render?: (text: string) => ReactNode;
  placeholder?: string;
  label: string;
  className?: string;
}

export function EditableText({
  value,
  onCommit,
  multiline = false,
  display,
  render = (text) => text,
  placeholder,
  label,
  className,
}: EditableTextProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(value);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!editing) setDraft(value);
  }, [value, editing]);
  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);

  const commit = () => {
    setEditing(false);
    if (draft !== value) onCommit(draft);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      setDraft(value);
      setEditing(false);
    } else if (event.key === 'Enter' && (multiline ? event.shiftKey : true)) {
      event.preventDefault();
      commit();
    }
  };

  if (editing) {
    const props = {
      ref: field,
      'aria-label': label,
      className: `editable-field ${className ?? ''}`,
      value: draft,
      placeholder,
      onChange: (event: { target: { value: string } }) => setDraft(event.target.value),
      onBlur: commit,
      onKeyDown,
    };
    return multiline ? <textarea rows={Math.max(2, draft.split('\n').length)} {...props} /> : <input {...props} />;
  }
  const shown = display ?? value;
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={`Edit ${label}`}
      className={`editable-text ${className ?? ''}`}
      data-empty={shown.trim() === '' || undefined}
      onClick={() => setEditing(true)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          setEditing(true);
        }
      }}
    >
      {shown.trim() === '' ? placeholder : render(shown)}
    </div>
  );
}
